# SPDX-License-Identifier: MIT
"""End-to-end cases for pictures written by prepare/fb_showpicture-prepare.

On each machine whose screen is known before it boots, the shipped demo
picture (transparency, soft edges, gradients, cut to an odd size so that the
margins are uneven) is prepared for the screen the driver reports (its size,
depth and bit fields, checked against the report when the machine has run),
once with the defaults (the whole screen, on black) and once at its own size,
turned a quarter for a panel on its side, on a background colour. The tool
also writes its --preview of each file. Besides the checks every case gets
(screen memory and screendump against the BMP file's bytes), the screendump
must equal the preview in every pixel the preview says the picture covers,
and show the demo picture's own colours laid over the background, to within
the rounding of the driver's fields: this catches a picture prepared in the
wrong layout, a misplaced or wrongly turned one, a preview that decodes
otherwise than the display, and transparency or dithering gone wrong.
"""

import os
import subprocess

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PREPARE = os.path.join(REPO, "prepare", "fb_showpicture-prepare")
DEMO = os.path.join(REPO, "doc", "demo.png")
SIZE = (399, 239)

# The layout each depth's driver (efifb, vesafb) reports: name and the red,
# green and blue fields as (offset, length).
FORMATS = {
    32: ("XRGB8888", (16, 8), (8, 8), (0, 8)),
    24: ("RGB888", (16, 8), (8, 8), (0, 8)),
    16: ("RGB565", (11, 5), (5, 6), (0, 5)),
}

# Case name: (options, background colour, quarter turns clockwise).
CASES = {
    "prepared-demo": ([], (0, 0, 0), 0),
    "prepared-keep-size-rotated": (["--keep-size", "--background", "#f0e0c0", "--rotate", "90"],
                                   (240, 224, 192), 1),
}


def add_cases(boots, case_type):
    """Adds the cases to every machine of a known screen size and depth. A
    machine booted both ways shares its list of cases: add them once."""
    for boot in boots:
        if boot.screen and boot.screen[2] in FORMATS:
            for name in [n for n in CASES if n not in {c.name for c in boot.cases}]:
                boot.cases.append(case_type(name, "prepare", SIZE[0], SIZE[1], boot.screen[2]))


def source():
    """The demo picture, cut to SIZE: (h, w, 4) RGBA."""
    from PIL import Image
    return np.asarray(Image.open(DEMO).convert("RGBA").crop((0, 0) + SIZE))


def preview_path(path):
    return os.path.splitext(path)[0] + ".preview.png"


def make(path, case, screen):
    """Writes the BMP file of `case` for a screen of (X, Y, bpp), and the
    tool's preview of it."""
    from PIL import Image
    png = os.path.splitext(path)[0] + ".png"
    Image.fromarray(source(), "RGBA").save(png)
    X, Y, bpp = screen
    cmd = [PREPARE, "--screen", "%dx%d" % (X, Y), "--format", FORMATS[bpp][0]]
    cmd += CASES[case.name][0] + ["--preview", preview_path(path), png, path]
    got = subprocess.run(cmd, capture_output=True, text=True)
    if got.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), got.stderr.strip()))


def check(case, info, shown, path):
    """None when `shown`, the (yres, xres, 3) colours on the screen, are the
    preview's and the demo picture's; else what is wrong."""
    from PIL import Image
    name, *fields = FORMATS[info["bpp"]]
    reported = tuple(info[c] for c in ("red", "green", "blue"))
    if reported != tuple(fields):
        return "the driver's fields %s are not those of %s, the picture's format" % (reported, name)
    preview = np.asarray(Image.open(preview_path(path)))
    if preview.shape[:2] != shown.shape[:2]:
        return "the preview is %dx%d, the screen %dx%d" % (
            preview.shape[1], preview.shape[0], shown.shape[1], shown.shape[0])
    covered = preview[:, :, 3] == 255
    differ = covered & np.any(preview[:, :, :3] != shown, axis=2)
    if differ.any():
        ys, xs = np.nonzero(differ)
        y, x = int(ys[0]), int(xs[0])
        return "%d pixels differ from the preview, first at (%d,%d): %s, not %s" % (
            int(differ.sum()), x, y, tuple(shown[y, x]), tuple(preview[y, x, :3]))
    options, background, turns = CASES[case.name]
    rgba = np.rot90(source().astype(np.int64), k=-turns)
    alpha = rgba[:, :, 3:]
    picture = (rgba[:, :, :3] * alpha + np.array(background) * (255 - alpha) + 127) // 255
    X, Y = info["xres"], info["yres"]
    h, w = picture.shape[:2]
    left, top = X - w - (X - w) // 2, (Y - h) // 2
    if "--keep-size" in options:
        want = picture
        got = shown[top:top + h, left:left + w].astype(np.int64)
        if covered.sum() != w * h or not covered[top:top + h, left:left + w].all():
            return "the preview covers %d pixels, not the %dx%d picture" % (covered.sum(), w, h)
    else:
        want = np.empty((Y, X, 3), dtype=np.int64)
        want[:] = background
        want[top:top + h, left:left + w] = picture
        got = shown.astype(np.int64)
        if not covered.all():
            return "the preview leaves %d pixels uncovered" % (~covered).sum()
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
