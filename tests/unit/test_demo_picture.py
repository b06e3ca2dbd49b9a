# SPDX-License-Identifier: MIT
"""The demo picture has what the demo is there to show - transparency, soft
edges, a gradient, a logo and text at their places - both as shipped in
doc/demo.png and as tools/draw-demo-picture draws it now, and the two are
the same picture. Text and resampling may differ by a pixel or a level from
one Pillow or FreeType to the next, so what is checked is where things are
and what they are like, not the bytes of one rendering."""

import os
import subprocess

import numpy as np
import pytest
from PIL import Image

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
W, H = 400, 240
CARD = (10, 8, 382, 222)            # left, top, right, bottom; corners of radius 28
SHADOW = (18, 16, 390, 230)         # the card's, 8 pixels right and down, blurred by 6
LOGO = (34, 38, 134, 120)           # the screen with its stand
RAMP = (34, 148, 358, 184)          # the grey ramp, exactly (right and bottom excluded)
# Where the light pixels of the text lie as drawn here (right and bottom
# excluded), and how far another rendering may move each edge: across, down.
TITLE = (152, 51, 357, 75)          # "fb_showpicture", 24 pixels high
SUBTITLE = (154, 85, 303, 99)       # "boot splash demo", 15 pixels high
SLACK = (6, 4)


def load(path):
    image = Image.open(path)
    assert (image.mode, image.size) == ("RGBA", (W, H))
    return np.asarray(image).astype(int)


@pytest.fixture(scope="module")
def shipped():
    return load(os.path.join(REPO, "doc", "demo.png"))


@pytest.fixture(scope="module")
def drawn(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("demo") / "demo.png")
    subprocess.run([os.path.join(REPO, "tools", "draw-demo-picture"), path], check=True)
    return load(path)


@pytest.fixture(params=["shipped", "drawn"])
def picture(request):
    return request.getfixturevalue(request.param)


def beyond(box, radius):
    """How far each pixel's centre lies outside a rounded rectangle, in
    pixels (negative inside)."""
    y, x = np.mgrid[0:H, 0:W] + 0.5
    left, top, right, bottom = box
    # From the rectangle the corners' centres span, less the radius.
    dx = np.maximum(np.maximum(left + radius - x, x - (right - radius)), 0)
    dy = np.maximum(np.maximum(top + radius - y, y - (bottom - radius)), 0)
    inner_x = np.minimum(x - left, right - x)
    inner_y = np.minimum(y - top, bottom - y)
    inside = -np.minimum(inner_x, inner_y)
    return np.where((dx > 0) | (dy > 0), np.hypot(dx, dy) - radius, inside)


def area(box, grow=(0, 0)):
    left, top, right, bottom = box
    mask = np.zeros((H, W), dtype=bool)
    mask[top - grow[1]:bottom + grow[1], left - grow[0]:right + grow[0]] = True
    return mask


def gradient():
    """The card's colours: deep blue at the top left to teal at the bottom right."""
    y, x = np.mgrid[0:H, 0:W]
    t = (x / W * 0.6 + y / H * 0.4)[..., None]
    return np.array([24, 40, 150]) + np.array([-24, 140, 10]) * t


def test_the_card_is_opaque_on_a_transparent_canvas_with_a_soft_shadow(picture):
    alpha, rgb = picture[:, :, 3], picture[:, :, :3]
    card, shadow = beyond(CARD, 28), beyond(SHADOW, 28)
    # Far from both, in the four corners of the canvas: nothing at all.
    clear = (card > 3) & (shadow > 18)
    assert clear[:20, :20].any() and clear[:20, -20:].any()
    assert clear[-20:, :20].any() and clear[-20:, -20:].any()
    assert (alpha[clear] == 0).all()
    # The card is opaque but for its half-transparent subtitle.
    assert (alpha[(card < -4) & ~area(SUBTITLE, SLACK)] == 255).all()
    assert (alpha[area(SUBTITLE, SLACK)] >= 190).all()
    # Its rounded corners are smoothed: on the arcs, alpha between 0 and 255.
    y, x = np.mgrid[0:H, 0:W]
    corners = (np.abs(card) < 0.5) & ((x < CARD[0] + 20) | (x > CARD[2] - 20)) & (
        (y < CARD[1] + 20) | (y > CARD[3] - 20))
    soft = (alpha > 0) & (alpha < 255)
    assert corners.sum() > 40 and soft[corners].mean() > 0.8
    # Around it, the shadow: black, a little under half opaque, fading out.
    outside = (card > 4) & (alpha > 0)
    assert outside.sum() > 5000
    assert (rgb[outside] <= 8).all()
    assert 60 <= alpha[card > 4].max() <= 110
    for fade in (alpha[115, CARD[2] + 4:], alpha[CARD[3] + 4:, 200]):
        assert fade[0] >= 60 and fade[-1] <= 15 and (np.diff(fade) <= 0).all()


def test_the_ramp_runs_from_black_to_white_by_every_grey(picture):
    left, top, right, bottom = RAMP
    ramp = picture[top:bottom, left:right]
    assert (ramp[:, :, 3] == 255).all()
    grey = ramp[0, :, 0]
    assert (ramp[:, :, :3] == grey[None, :, None]).all()  # every row, every channel
    assert (grey[0], grey[-1]) == (0, 255)
    assert set(np.diff(grey)) == {0, 1}
    assert len(set(grey)) == 256


def light(picture):
    """Pixels far lighter than the card (whose red never exceeds 24)."""
    return picture[:, :, 0] > 128


# At least two thirds of the strokes a row crosses in the text as drawn (24, 27).
@pytest.mark.parametrize("box, strokes", [(TITLE, 16), (SUBTITLE, 18)])
def test_the_text_is_in_its_place(picture, box, strokes):
    near = area(box, SLACK)
    text = light(picture) & near
    assert text.any()
    rows, columns = np.flatnonzero(text.any(axis=1)), np.flatnonzero(text.any(axis=0))
    found = (columns[0], rows[0], columns[-1] + 1, rows[-1] + 1)
    assert (np.abs(np.subtract(found, box)) <= SLACK + SLACK).all(), found  # l, t, r, b
    # Light strokes with dark gaps between them, as letters have.
    left, top, right, bottom = box
    assert 0.1 < text[top:bottom, left:right].mean() < 0.5
    assert np.abs(np.diff(text.astype(int), axis=1)).sum(axis=1).max() >= 2 * strokes
    core = picture[text]
    assert (core[:, :3].min(axis=1) >= 100).all()  # white, not coloured
    assert core[:, :3].max() == 255


@pytest.mark.parametrize("x, y, colour", [
    (104, 60, (255, 210, 60)),     # the sun
    (36, 79, (255, 255, 255)),     # the screen's frame, left, right, top and bottom
    (132, 79, (255, 255, 255)),
    (84, 40, (255, 255, 255)),
    (84, 106, (255, 255, 255)),
    (84, 114, (255, 255, 255)),    # its stand
])
def test_the_logo_is_in_its_place(picture, x, y, colour):
    assert np.abs(picture[y, x, :3] - colour).max() <= 3


def test_the_rest_of_the_card_is_its_gradient(picture):
    background = (beyond(CARD, 28) < -4) & ~area(LOGO, (3, 3)) & ~area(TITLE, SLACK) \
        & ~area(SUBTITLE, SLACK) & ~area(RAMP)
    # Inside the screen of the logo, above its hills and away from the sun.
    background[46:58, 42:80] = True
    assert np.abs(picture[background][:, :3] - gradient()[background]).max() <= 2


def test_the_shipped_picture_is_the_one_drawn_now(shipped, drawn):
    # Alike in every 16x16 block outside the text (another blur or resampling
    # moves a block by a few levels, a changed colour or shape by tens), and
    # with as much white text, to within 15 % (another weight or colour of the
    # text, or none, differs by a third or more).
    text = area(TITLE, SLACK) | area(SUBTITLE, SLACK)

    def blocks(picture):
        return np.where(text[..., None], 0, picture).reshape(H // 16, 16, W // 16, 16, 4).mean(
            axis=(1, 3))

    assert np.abs(blocks(drawn) - blocks(shipped)).max() <= 12
    for box in TITLE, SUBTITLE:
        white = [((p[:, :, :3].min(axis=2) > 128) & area(box, SLACK)).sum()
                 for p in (drawn, shipped)]
        assert abs(white[0] - white[1]) <= 0.15 * white[1]
