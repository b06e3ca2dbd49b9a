# SPDX-License-Identifier: MIT
"""Test pictures, written at test time by two independent BMP writers:
ImageMagick's convert and Python's Pillow. Every picture is seeded noise, so
that any misplaced, reordered or dropped byte shows."""

import os
import shutil
import subprocess

CONVERT = "/usr/bin/convert"  # ImageMagick's; a `convert` elsewhere on PATH may be another tool


class Unavailable(Exception):
    pass


def check():
    """Raises Unavailable unless both writers are installed."""
    if not os.access(CONVERT, os.X_OK) or shutil.which(CONVERT) is None:
        raise Unavailable("ImageMagick's " + CONVERT + " is not installed (imagemagick)")
    try:
        import PIL  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        raise Unavailable("python3-pil or python3-numpy is not installed: %s" % e)


def pillow(path, w, h, bits, seed):
    """A 24-bit (RGB) or 32-bit (RGBA) BMP with a 40-byte header."""
    import numpy as np
    from PIL import Image
    channels = {24: 3, 32: 4}[bits]
    noise = np.random.default_rng(seed).integers(0, 256, (h, w, channels), dtype=np.uint8)
    Image.fromarray(noise, "RGB" if channels == 3 else "RGBA").save(path, "BMP")


def magick(path, w, h, bits, seed):
    """24-bit: a classic BMP (40-byte header); 32-bit: ImageMagick's default
    BMP with a 124-byte header, bit fields and alpha; 16-bit: RGB565."""
    cmd = [CONVERT, "-size", "%dx%d" % (w, h), "-seed", str(seed), "xc:gray", "+noise", "Random"]
    if bits == 24:
        cmd += ["-type", "TrueColor", "BMP3:" + path]
    elif bits == 32:
        cmd += ["-alpha", "set", "-channel", "A", "-seed", str(seed + 1), "+noise", "Random",
                "+channel", "-type", "TrueColorAlpha", "BMP:" + path]
    elif bits == 16:
        cmd += ["-define", "bmp:subtype=RGB565", "BMP:" + path]
    else:
        raise ValueError("no %d-bit ImageMagick picture" % bits)
    subprocess.run(cmd, check=True)


def top_down(path, w, h, seed):
    """A 24-bit Pillow picture whose header says its rows are stored top
    down (negative height)."""
    pillow(path, w, h, 24, seed)
    with open(path, "r+b") as f:
        f.seek(22)
        f.write((-h).to_bytes(4, "little", signed=True))


def make(path, writer, w, h, bits, seed):
    if writer == "pillow":
        pillow(path, w, h, bits, seed)
    elif writer == "magick":
        magick(path, w, h, bits, seed)
    elif writer == "topdown":
        top_down(path, w, h, seed)
    else:
        raise ValueError(writer)
