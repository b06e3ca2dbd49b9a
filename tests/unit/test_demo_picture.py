# SPDX-License-Identifier: MIT
"""The shipped demo picture is the one its script draws, and has what the
demo is there to show: transparency, soft edges and a gradient."""

import os
import subprocess

import numpy as np
from PIL import Image

REPO = os.path.join(os.path.dirname(__file__), "..", "..")


def test_shipped_picture_is_what_the_script_draws(tmp_path):
    out = tmp_path / "demo.png"
    subprocess.run([os.path.join(REPO, "tools", "draw-demo-picture"), str(out)], check=True)
    drawn = np.asarray(Image.open(out))
    shipped = np.asarray(Image.open(os.path.join(REPO, "doc", "demo.png")))
    assert drawn.shape == shipped.shape == (240, 400, 4)
    assert (drawn == shipped).all()
    alpha = shipped[:, :, 3]
    assert (alpha == 0).any() and (alpha == 255).any()
    assert ((alpha > 0) & (alpha < 255)).sum() > 1000  # the shadow and the antialiased edges
    ramp = shipped[160, 34:358, :3].astype(int)  # the grey ramp, black to white
    assert (ramp[0] == 0).all() and (ramp[-1] == 255).all()
    assert (ramp[:, :1] == ramp).all() and (np.diff(ramp[:, 0]) >= 0).all()
