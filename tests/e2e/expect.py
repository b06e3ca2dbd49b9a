# SPDX-License-Identifier: MIT
"""What the screen must hold after the program ran, worked out from the BMP
file's bytes and the geometry and pixel format the driver reported, and the
comparison with what the machine showed.

The rule: the picture's pixels land centred and unscaled, the right margin
being (X - w) // 2 and the top margin (Y - h) // 2; its rows are stored bottom
up, each padded to 4 bytes; each pixel's bytes are copied as stored, screen
bytes beyond the picture pixel's own set to 255, picture bytes beyond the
screen pixel's dropped; a picture of under 8 bits a pixel leaves 255 in every
byte of its area. A picture wider or taller than the screen, or stored top
down (negative height), leaves the screen as it was.
"""

import struct
import zlib

import numpy as np


def parse_info(line):
    """The fields of an "@@INFO ..." report as a dict (numbers as int,
    "a/b" pairs as (offset, length))."""
    info = {}
    for item in line.split()[1:]:
        key, _, value = item.partition("=")
        if "/" in value:
            off, length = value.split("/")
            info[key] = (int(off), int(length))
        else:
            info[key] = int(value) if value.isdigit() else value
    return info


def bmp_header(data):
    """(offset of pixel data, width, height, bits per pixel) of a BMP file."""
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    (off_bits,) = struct.unpack_from("<I", data, 10)
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, 18)
    return off_bits, width, height, bits


def prefill(seed, length):
    """The screen memory as the init's `fill SEED` leaves it."""
    pattern = bytes((k + seed) % 256 for k in range(251))
    return np.frombuffer((pattern * (length // 251 + 1))[:length], dtype=np.uint8).copy()


def cleared(length):
    """The screen memory as the init's `clear` leaves it."""
    return np.zeros(length, dtype=np.uint8)


def expected_memory(bmp, info, before):
    """The first page of screen memory (line_length * yres bytes) after the
    program drew `bmp` on a screen described by `info` whose memory held
    `before`. Returns (memory, drawn) with drawn False when the screen must be
    left as it was."""
    X, Y, B = info["xres"], info["yres"], info["bpp"] // 8
    stride = info["line_length"]
    mem = before.copy().reshape(Y, stride)
    off_bits, w, h, bits = bmp_header(bmp)
    if h < 0 or w > X or h > Y:
        return mem.reshape(-1), False
    left = X - w - (X - w) // 2
    top = (Y - h) // 2
    area = mem[top:top + h, left * B:(left + w) * B].reshape(h, w, B)
    if bits < 8:
        area[:] = 255
        return mem.reshape(-1), True
    n = bits // 8
    row_bytes = (w * bits + 31) // 32 * 4
    for r in range(h):  # r-th stored row is screen row top + h - 1 - r
        start = off_bits + r * row_bytes
        pixels = np.frombuffer(bmp[start:start + w * n], dtype=np.uint8).reshape(w, n)
        screen_row = area[h - 1 - r]
        keep = min(n, B)
        screen_row[:, :keep] = pixels[:, :keep]
        screen_row[:, keep:] = 255
    return mem.reshape(-1), True


def to_rgb(mem, info):
    """The colours a display scanning out `mem` shows, by the pixel format the
    driver reported: an (yres, xres, 3) array of 8-bit channels, a channel of
    fewer bits widened by repeating its top bits."""
    X, Y, B = info["xres"], info["yres"], info["bpp"] // 8
    pixels = mem.reshape(Y, info["line_length"])[:, :X * B].reshape(Y, X, B).astype(np.uint32)
    value = np.zeros((Y, X), dtype=np.uint32)
    for k in range(B):
        value |= pixels[:, :, k] << np.uint32(8 * k)
    rgb = np.zeros((Y, X, 3), dtype=np.uint8)
    for i, name in enumerate(("red", "green", "blue")):
        off, length = info[name]
        c = (value >> np.uint32(off)) & np.uint32((1 << length) - 1)
        if length < 8:
            c = (c << np.uint32(8 - length)) | (c >> np.uint32(2 * length - 8))
        rgb[:, :, i] = c.astype(np.uint8)
    return rgb


def read_ppm(path):
    """A screendump (QEMU writes PPM) as an (height, width, 3) array."""
    from PIL import Image
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def compare_screen(expected_rgb, shown, cell=None):
    """None when equal, else a description of the difference. With `cell`
    (x, y, width, height), the box where the console's cursor is drawn, the
    pixels inside it are not compared, but some of them must differ: the
    cursor, or the blank it leaves when it blinks off."""
    if shown.shape != expected_rgb.shape:
        return "screendump is %dx%d, screen is %dx%d" % (
            shown.shape[1], shown.shape[0], expected_rgb.shape[1], expected_rgb.shape[0])
    bad = np.any(shown != expected_rgb, axis=2)
    if cell is not None:
        x, y, w, h = cell
        if not bad[y:y + h, x:x + w].any():
            return "the console drew nothing in its cursor's cell at (%d,%d), %dx%d" % cell
        bad[y:y + h, x:x + w] = False
    count = int(bad.sum())
    if count == 0:
        return None
    ys, xs = np.nonzero(bad)
    y, x = int(ys[0]), int(xs[0])
    return "%d of %d pixels differ, first at (%d,%d): shown %s, expected %s; rows %d..%d" % (
        count, bad.size, x, y, tuple(shown[y, x]), tuple(expected_rgb[y, x]),
        int(ys.min()), int(ys.max()))


def compare_memory(expected_mem, info, crc_line, rows_line, skip_rows=()):
    """Compares the CRC-32 reports of the init's `crc` with the expectation,
    leaving out the rows in `skip_rows`. None when equal, else a description
    of the difference."""
    crc, length = crc_line.split()[1:3]
    if int(length) != expected_mem.size:
        return "read back %s bytes, expected %d" % (length, expected_mem.size)
    if not skip_rows and int(crc, 16) == zlib.crc32(expected_mem.tobytes()):
        return None
    stride = info["line_length"]
    rows = rows_line.split()[1:]
    bad = [y for y, got in enumerate(rows) if y not in skip_rows and
           int(got, 16) != zlib.crc32(expected_mem[y * stride:(y + 1) * stride].tobytes())]
    if not bad:
        return None
    return "screen memory differs in %d rows, first %s" % (len(bad), bad[:5])
