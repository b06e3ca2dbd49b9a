# SPDX-License-Identifier: MIT
"""End-to-end cases for pictures written by tools/fb_showpicture-prepare.

On each machine whose screen is known before it boots, the shipped demo
picture (cut to an odd size, so that the margins are uneven) is prepared for
that screen's size and format, once as it is and once with --full-screen on
a background colour, and shown. Besides the checks every case gets (screen
memory and screendump against the BMP file's bytes), the colours on the
screen must be the demo picture's own, laid over the background, to within
the rounding of the driver's fields: this catches a picture prepared in the
wrong format, a misplaced one, and transparency or dithering gone wrong.
"""

import os
import subprocess

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PREPARE = os.path.join(REPO, "tools", "fb_showpicture-prepare")
DEMO = os.path.join(REPO, "doc", "demo.png")
SIZE = (399, 239)

# The format each depth's driver (efifb, vesafb) reports: name and the red,
# green and blue fields as (offset, length).
FORMATS = {
    32: ("XRGB8888", (16, 8), (8, 8), (0, 8)),
    24: ("RGB888", (16, 8), (8, 8), (0, 8)),
    16: ("RGB565", (11, 5), (5, 6), (0, 5)),
}

# Case name: (options, background colour).
CASES = {
    "prepared-demo": ([], (0, 0, 0)),
    "prepared-full-screen": (["--full-screen", "--background", "#f0e0c0"], (240, 224, 192)),
}


def add_cases(boots, case_type):
    """Adds the cases to every machine of a known screen size and depth."""
    for boot in boots:
        if boot.screen and boot.screen[2] in FORMATS:
            for name in CASES:
                boot.cases.append(case_type(name, "prepare", SIZE[0], SIZE[1], boot.screen[2]))


def source():
    """The demo picture, cut to SIZE: (h, w, 4) RGBA."""
    from PIL import Image
    return np.asarray(Image.open(DEMO).convert("RGBA").crop((0, 0) + SIZE))


def make(path, case, screen):
    """Writes the BMP file of `case` for a screen of (X, Y, bpp)."""
    from PIL import Image
    png = os.path.splitext(path)[0] + ".png"
    Image.fromarray(source(), "RGBA").save(png)
    X, Y, bpp = screen
    cmd = [PREPARE, "--screen", "%dx%d" % (X, Y), "--format", FORMATS[bpp][0]]
    got = subprocess.run(cmd + CASES[case.name][0] + [png, path], capture_output=True, text=True)
    if got.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), got.stderr.strip()))


def check(case, info, shown):
    """None when `shown`, the (yres, xres, 3) colours on the screen, are the
    demo picture's; else what is wrong."""
    name, *fields = FORMATS[info["bpp"]]
    reported = tuple(info[c] for c in ("red", "green", "blue"))
    if reported != tuple(fields):
        return "the driver's fields %s are not those of %s, the picture's format" % (reported, name)
    options, background = CASES[case.name]
    rgba = source().astype(np.int64)
    alpha = rgba[:, :, 3:]
    picture = (rgba[:, :, :3] * alpha + np.array(background) * (255 - alpha) + 127) // 255
    X, Y = info["xres"], info["yres"]
    w, h = SIZE
    left, top = X - w - (X - w) // 2, (Y - h) // 2
    if "--full-screen" in options:
        want = np.empty((Y, X, 3), dtype=np.int64)
        want[:] = background
        want[top:top + h, left:left + w] = picture
        got = shown.astype(np.int64)
    else:
        want = picture
        got = shown[top:top + h, left:left + w].astype(np.int64)
    # A field of fewer than 8 bits holds one level in 2**length - 1; dithering
    # picks one of the two levels around a value.
    tolerance = np.array([255 / ((1 << length) - 1) + 1 if length < 8 else 1
                          for _, length in fields])
    diff = got - want
    bad = np.any(np.abs(diff) > tolerance, axis=2)
    if bad.any():
        ys, xs = np.nonzero(bad)
        y, x = int(ys[0]), int(xs[0])
        return "%d pixels differ from the demo picture, first at (%d,%d): %s, not %s" % (
            int(bad.sum()), x, y, tuple(got[y, x]), tuple(want[y, x]))
    mean = np.abs(diff.mean(axis=(0, 1)))
    if (mean > 1).any():
        return "colours are off by %s on average" % (tuple(mean.round(2)),)
    return None
