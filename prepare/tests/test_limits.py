# SPDX-License-Identifier: MIT
"""fb_showpicture-prepare under a limit on its memory, on pictures and
screens too large for it, and on files that are not regular files: run as
the command, each refused with one line and exit status 1 instead of a
traceback, a hang or all the machine's memory.

The limit is 600 MB of address space (RLIMIT_AS). Made within it: a
6000x6000 JPEG (decoded at the scale it is shown) and a 7680x4320 screen's
file. Refused, each within a timeout: screens beyond 16384 pixels a side or
beyond the memory, a picture of more than 64 times the screen's pixels, PNG
and JPEG headers claiming 144 million to 10 billion pixels, zeros and
truncated files, a FIFO or a folder as the picture, FIFOs as --check's and
--fbset's file, and a FIFO, a regular file and /dev/null as the device; a
closed pipe for the file is one line too."""

import os
import resource
import struct
import subprocess
import zlib

import pytest
from PIL import Image

from prepare_tool import TOOL, run

RED, BLUE = (255, 0, 0), (0, 0, 255)
# What a board with 1 GB of memory might leave it. Python, numpy and Pillow
# take some 60 MB of address space before any picture.
LIMIT = 600 << 20


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def command(*args):
    """The tool as a user runs it, within LIMIT; a run that waits for
    something fails the test instead of hanging it."""
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60,
                          preexec_fn=limited)


def png_claiming(path, width, height):
    """A PNG whose header claims width x height pixels and whose data ends
    after one row: the header of a decompression bomb, in a few bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                     chunk(b"IDAT", zlib.compress(bytes(1 + 3 * width))) + chunk(b"IEND", b""))
    return str(path)


def jpeg_claiming(path, width, height):
    """A small JPEG with its frame header (SOF0) changed to claim width x
    height pixels."""
    Image.new("RGB", (16, 16), RED).save(path, "JPEG")
    data = bytearray(path.read_bytes())
    sof = data.index(b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", height, width)
    path.write_bytes(bytes(data))
    return str(path)


def cut(path, kind, keep):
    """A picture of noise, which compresses badly, cut to `keep` of its bytes."""
    Image.frombytes("RGB", (64, 64), os.urandom(64 * 64 * 3)).save(path, kind)
    path.write_bytes(path.read_bytes()[:int(path.stat().st_size * keep)])
    return str(path)


def fifo(path):
    os.mkfifo(path)
    return str(path)


def regular(path):
    path.write_bytes(bytes(160))
    return str(path)


def small(path):
    Image.new("RGB", (4, 4), RED).save(path)
    return str(path)


# name: (the arguments, made in a folder, before the output file; the words
# of the one line on standard error)
FAILURES = {
    "screen wider than any framebuffer": (
        lambda d: ["--screen", "16385x480", small(d / "in.png")], "larger than any framebuffer"),
    "screen of 65535x65535": (
        lambda d: ["--screen", "65535x65535", small(d / "in.png")], "larger than any framebuffer"),
    # Each side within bounds; too large for the memory it is given.
    "screen of 16384x16384": (
        lambda d: ["--screen", "16384x16384", small(d / "in.png")], "out of memory"),
    # Above Pillow's own warning limit of 89 megapixels, below its error's.
    "PNG of 144 megapixels": (
        lambda d: ["--screen", "800x480", png_claiming(d / "in.png", 12000, 12000)],
        "12000x12000 pixels, more than 64 times the 800x480 screen's"),
    "PNG of 10 gigapixels": (
        lambda d: ["--screen", "800x480", png_claiming(d / "in.png", 100000, 100000)],
        "more than 64 times"),
    # Decoded at an eighth each way, still 8188x8188 on a screen of 64 pixels.
    "JPEG of 4 gigapixels": (
        lambda d: ["--screen", "8x8", jpeg_claiming(d / "in.jpg", 65500, 65500)],
        "8188x8188 pixels, more than 64 times the 8x8 screen's"),
    "zeros as the picture": (
        lambda d: ["--screen", "800x480", regular(d / "in.png")],
        "in.png: it is no picture that Pillow reads"),
    "truncated JPEG": (
        lambda d: ["--screen", "800x480", cut(d / "in.jpg", "JPEG", 0.5)], "truncated"),
    "truncated PNG": (
        lambda d: ["--screen", "800x480", cut(d / "in.png", "PNG", 0.5)], "truncated"),
    "FIFO as the picture": (
        lambda d: ["--screen", "800x480", fifo(d / "in.png")], "is a FIFO, not a regular file"),
    "folder as the picture": (
        lambda d: ["--screen", "800x480", str(d)], "is a folder, not a regular file"),
    "FIFO to check": (
        lambda d: ["--screen", "800x480", "--check", fifo(d / "in.bmp")],
        "is a FIFO, not a regular file"),
    "FIFO as fbset's output": (
        lambda d: ["--fbset", fifo(d / "fbset.txt"), small(d / "in.png")],
        "is a FIFO, not a regular file"),
    "FIFO as the device": (
        lambda d: ["--device", fifo(d / "fb0"), small(d / "in.png")],
        "is a FIFO, not a framebuffer"),
    "file as the device": (
        lambda d: ["--device", regular(d / "fb0"), small(d / "in.png")],
        "is a regular file, not a framebuffer"),
    "character device that is no framebuffer": (
        lambda d: ["--device", "/dev/null", small(d / "in.png")], "is not a framebuffer"),
}


@pytest.mark.parametrize("name", FAILURES)
def test_each_failure_is_one_line_and_status_1(tmp_path, name):
    arguments, words = FAILURES[name]
    args = arguments(tmp_path)
    if "--check" not in args:
        args.append(str(tmp_path / "out.bmp"))
    got = command(*args)
    assert (got.returncode, got.stdout) == (1, ""), got.stderr
    assert got.stderr.startswith("fb_showpicture-prepare: ") and got.stderr.count("\n") == 1, \
        got.stderr
    assert words in got.stderr
    assert not (tmp_path / "out.bmp").exists()


def test_a_large_photo_is_decoded_at_the_size_it_is_shown(tmp_path):
    # 6000x6000, red on the left and blue on the right: decoded whole, it
    # takes over 700 MB here; at an eighth each way, 750x750, a few.
    photo = tmp_path / "photo.jpg"
    im = Image.new("RGB", (6000, 6000), RED)
    im.paste(BLUE, (3000, 0, 6000, 6000))
    im.save(photo, quality=90)
    del im
    got = command("--screen", "800x480", "--format", "RGB888", str(photo),
                  str(tmp_path / "out.bmp"))
    assert (got.returncode, got.stderr) == (0, "")
    with Image.open(tmp_path / "out.bmp") as shown:
        assert shown.size == (800, 480)
        # 480x480 in the middle, 160 pixels of black either side.
        for x, colour in [(150, (0, 0, 0)), (170, RED), (390, RED), (410, BLUE), (630, BLUE),
                          (650, (0, 0, 0))]:
            assert max(abs(a - b) for a, b in zip(shown.getpixel((x, 240)), colour)) <= 8, x


def test_an_8k_screens_file_is_made_within_the_limit(tmp_path):
    # 7680x4320 at 32 bits: a file of 133 MB, which took 780 MB to make when
    # the pixel values of the whole screen were worked out at once.
    out = tmp_path / "out.bmp"
    got = command("--screen", "7680x4320", small(tmp_path / "in.png"), str(out))
    assert (got.returncode, got.stderr) == (0, "")
    with open(out, "rb") as bmp:
        offset, w, h = struct.unpack("<10xI4xii", bmp.read(26))
        assert (w, h, out.stat().st_size) == (7680, 4320, offset + 7680 * 4320 * 4)
        # The 4x4 picture's top left pixel, at 3838, 2158 (row 2161 from the
        # bottom), and the one left of it.
        bmp.seek(offset + (2161 * 7680 + 3837) * 4)
        assert bmp.read(8) == bytes.fromhex("000000ff 0000ffff")


@pytest.mark.parametrize("size, screens, status", [
    ((80, 80), "10x10", 0),          # 64 times the screen's pixels
    ((81, 80), "10x10", 1),
    ((81, 80), "10x10,20x20", 0),    # a set: decoded once, for its largest screen
    ((10, 640), "10x10", 0),         # the screen's pixels, not the few it is fitted to
])
def test_the_picture_has_at_most_64_times_the_screens_pixels(tmp_path, size, screens, status):
    source = tmp_path / "in.png"
    Image.new("RGB", size, RED).save(source)
    out = tmp_path / "out"
    out.mkdir()
    got = run("--screen", screens, str(source), str(out) + "/", text=True)
    assert got.returncode == status, got.stderr
    assert ("more than 64 times" in got.stderr) == bool(status)
    assert len(os.listdir(out)) == (0 if status else len(screens.split(",")))


def test_a_closed_pipe_for_the_file_is_one_line(tmp_path):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        got = subprocess.run([TOOL, "--screen", "8x8", small(tmp_path / "in.png"), "-"],
                             stdout=writer, stderr=subprocess.PIPE, text=True, timeout=60)
    finally:
        os.close(writer)
    assert (got.returncode, got.stderr) == (1, "fb_showpicture-prepare: Broken pipe\n")
