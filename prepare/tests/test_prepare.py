# SPDX-License-Identifier: MIT
"""fb_showpicture-prepare's output, options and refusals. Every expected
byte below is worked out by hand from the format's definition.

Every layout's pixel bytes and headers, row order and padding, fitting to
the screen, placement on the screen-sized background, rotation (and a
camera's orientation), transparency, dithering, fbset's output, pipes,
refusals that leave nothing behind, and the man page's lint and options."""

import os
import struct
import subprocess

import numpy as np
import pytest
from PIL import Image

from prepare_tool import run

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
WHITE, BLACK, MID = (255, 255, 255), (0, 0, 0), (132, 130, 66)


def picture(tmp_path, rows, mode="RGB", name="in.png"):
    """A PNG of the given rows of pixels, top row first."""
    path = tmp_path / name
    Image.fromarray(np.array(rows, dtype=np.uint8), mode).save(path)
    return str(path)


def prepare(tmp_path, source, *args):
    out = tmp_path / "out.bmp"
    got = run(*args, source, str(out))
    assert got.returncode == 0, got.stderr.decode()
    assert got.stdout == b"" and got.stderr == b""
    return out.read_bytes()


def header(bmp):
    """The fields fb_showpicture and other readers go by."""
    magic, size, _, _, offset = struct.unpack_from("<2sIHHI", bmp, 0)
    info, w, h, planes, bits, compression, image = struct.unpack_from("<IiiHHII", bmp, 14)
    assert (magic, size, planes) == (b"BM", len(bmp), 1)
    return dict(offset=offset, info=info, w=w, h=h, bits=bits, compression=compression,
                image=image)


def rows_of(bmp):
    """The stored rows, bottom first, each with its padding."""
    head = header(bmp)
    stride = len(bmp[head["offset"]:]) // head["h"]
    data = bmp[head["offset"]:]
    return [data[r * stride:(r + 1) * stride] for r in range(head["h"])]


# A 3x2 picture: stored bottom-up, its rows are white black mid, then red green
# blue. Three pixels make rows that need padding at every depth but 32 bits.
TOP_BOTTOM = [[RED, GREEN, BLUE], [WHITE, BLACK, MID]]


@pytest.mark.parametrize("fmt, bottom_row, top_row", [
    # B G R, then the padding byte set (like the bytes fb_showpicture fills).
    ("XRGB8888", "ffffffff 000000ff 428284ff", "0000ffff 00ff00ff ff0000ff"),
    ("ARGB8888", "ffffffff 000000ff 428284ff", "0000ffff 00ff00ff ff0000ff"),
    ("XBGR8888", "ffffffff 000000ff 848242ff",
     "ff0000ff 00ff00ff 0000ffff"),
    ("RGBX8888", "ffffffff ff000000 ff428284", "ff0000ff ff00ff00 ffff0000"),
    ("BGRX8888", "ffffffff ff000000 ff848242", "ffff0000 ff00ff00 ff0000ff"),
    ("RGB888", "ffffff 000000 428284 000000", "0000ff 00ff00 ff0000 000000"),
    ("BGR888", "ffffff 000000 848242 000000", "ff0000 00ff00 0000ff 000000"),
    # 132,130,66 -> 16,32,8 of 31,63,31: 0x8408.
    ("RGB565", "ffff 0000 0884 0000", "00f8 e007 1f00 0000"),
    ("16:5/11,6/5,5/0", "ffff 0000 0884 0000", "00f8 e007 1f00 0000"),
    ("BGR565", "ffff 0000 1044 0000", "1f00 e007 00f8 0000"),
    # 16,16,8 of 31 each and the top bit set: 0xc208.
    ("XRGB1555", "ffff 0080 08c2 0000", "00fc e083 1f80 0000"),
    # 530, 522, 265 of 1023 and the top two bits set: 0xe1282909.
    ("XRGB2101010", "ffffffff 000000c0 092928e1", "0000f0ff 00fc0fc0 ff0300c0"),
])
def test_pixels_are_the_screens_values_in_stored_order(tmp_path, fmt, bottom_row, top_row):
    bmp = prepare(tmp_path, picture(tmp_path, TOP_BOTTOM), "--screen", "3x2",
                  "--format", fmt, "--no-dither")
    head = header(bmp)
    assert (head["w"], head["h"]) == (3, 2)
    assert rows_of(bmp) == [bytes.fromhex(bottom_row), bytes.fromhex(top_row)]
    assert head["image"] == len(bmp) - head["offset"]


@pytest.mark.parametrize("fmt, bits, info, offset, compression, masks", [
    ("RGB888", 24, 40, 54, 0, None),
    # A 24-bit file without masks stores blue, green, red: BGR888 needs them.
    ("BGR888", 24, 108, 122, 3, (0xFF, 0xFF00, 0xFF0000, 0)),
    ("RGB565", 16, 108, 122, 3, (0xF800, 0x07E0, 0x001F, 0)),
    ("XRGB8888", 32, 108, 122, 3, (0xFF0000, 0xFF00, 0xFF, 0)),
    ("ARGB8888", 32, 108, 122, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    ("XBGR8888", 32, 108, 122, 3, (0xFF, 0xFF00, 0xFF0000, 0)),
])
def test_header_describes_the_pixels(tmp_path, fmt, bits, info, offset, compression, masks):
    bmp = prepare(tmp_path, picture(tmp_path, TOP_BOTTOM), "--screen", "10x10", "--format", fmt)
    head = header(bmp)
    assert (head["bits"], head["info"], head["offset"], head["compression"]) == (
        bits, info, offset, compression)
    if masks:
        assert struct.unpack_from("<4I", bmp, 54) == masks


@pytest.mark.parametrize("fmt", ["XRGB8888", "ARGB8888", "RGBX8888", "RGB888"])
def test_other_readers_see_the_same_colours(tmp_path, fmt):
    bmp = prepare(tmp_path, picture(tmp_path, TOP_BOTTOM), "--screen", "3x2", "--format", fmt,
                  "--no-dither")
    (tmp_path / "out.bmp").write_bytes(bmp)
    seen = np.asarray(Image.open(tmp_path / "out.bmp").convert("RGB"))
    want = np.array(TOP_BOTTOM)
    assert (seen == want).all()


@pytest.mark.parametrize("size, screen, options, result", [
    ((400, 100), "200x200", [], (200, 50)),
    ((100, 400), "200x200", [], (50, 200)),
    ((333, 207), "200x100", [], (161, 100)),   # 333 * 100 / 207 = 160.9
    ((1000, 1), "10x10", [], (10, 1)),          # never less than a pixel
    ((100, 50), "200x200", [], (100, 50)),      # smaller pictures stay as they are
    ((100, 50), "200x200", ["--enlarge"], (200, 100)),
    ((200, 200), "200x200", [], (200, 200)),
    # Turned a quarter, 40x20 becomes 20x40, and fits a 20x20 panel as 10x20.
    ((40, 20), "20x20", ["--rotate", "90"], (10, 20)),
    ((40, 20), "20x20", ["--rotate", "180"], (20, 10)),
])
def test_the_picture_is_sized_to_the_screen(tmp_path, size, screen, options, result):
    source = tmp_path / "in.png"
    Image.new("RGB", size, MID).save(source)
    bmp = prepare(tmp_path, str(source), "--screen", screen, "--keep-size", *options,
                  "--format", "RGB888")
    head = header(bmp)
    assert (head["w"], head["h"]) == result
    # A flat picture stays flat however it was resampled.
    assert set(bmp[head["offset"]:head["offset"] + 3 * result[0]]) <= set(bytes([66, 130, 132]))


def test_a_camera_picture_is_turned_upright(tmp_path):
    # Stored 3 wide and 1 high, red on the left; EXIF orientation 6 says the
    # camera was turned: upright it is 1 wide and 3 high, red at the top.
    source = tmp_path / "in.png"
    im = Image.fromarray(np.array([[RED, BLACK, BLACK]], dtype=np.uint8))
    exif = Image.Exif()
    exif[0x0112] = 6
    im.save(source, exif=exif)
    bmp = prepare(tmp_path, str(source), "--screen", "10x10", "--format", "RGB888",
                  "--keep-size")
    assert (header(bmp)["w"], header(bmp)["h"]) == (1, 3)
    assert rows_of(bmp)[2][:3] == bytes.fromhex("0000ff")  # the top row, stored last


# The 3x2 picture above as it must be stored for each turn, top row first:
# turned clockwise a quarter, its left column (red over white) becomes the
# top row, read from the bottom up.
ROTATED = {
    90: ("2x3", [[WHITE, RED], [BLACK, GREEN], [MID, BLUE]]),
    180: ("3x2", [[MID, BLACK, WHITE], [BLUE, GREEN, RED]]),
    270: ("2x3", [[BLUE, MID], [GREEN, BLACK], [RED, WHITE]]),
}


@pytest.mark.parametrize("turn", sorted(ROTATED))
def test_rotate_turns_the_picture_clockwise(tmp_path, turn):
    screen, rows = ROTATED[turn]
    bmp = prepare(tmp_path, picture(tmp_path, TOP_BOTTOM), "--screen", screen, "--format",
                  "RGB888", "--rotate", str(turn))
    w = len(rows[0])
    want = [b"".join(bytes(p[::-1]) for p in row).ljust((3 * w + 3) // 4 * 4, b"\0")
            for row in rows[::-1]]
    assert rows_of(bmp) == want


def test_the_picture_is_centred_on_a_screen_of_background(tmp_path):
    # 3x1 red on an 8x4 blue screen: fb_showpicture's margins are (8-3)//2 = 2
    # on the right, so 3 on the left, and (4-1)//2 = 1 at the top.
    bmp = prepare(tmp_path, picture(tmp_path, [[RED] * 3]), "--screen", "8x4", "--format",
                  "RGB888", "--background", "#0000ff")
    head = header(bmp)
    assert (head["w"], head["h"]) == (8, 4)
    blue, red = bytes.fromhex("ff0000"), bytes.fromhex("0000ff")
    plain = blue * 8
    drawn = blue * 3 + red * 3 + blue * 2
    # Bottom-up: screen rows 3, 2, 1 (the picture's), 0.
    assert rows_of(bmp) == [plain, plain, drawn, plain]


@pytest.mark.parametrize("mode, rows", [
    ("RGBA", [[(0, 255, 0, 0), (255, 0, 0, 128), (10, 20, 30, 255)]]),
    ("LA", [[(200, 0), (255, 128), (20, 255)]]),
])
def test_transparency_is_flattened_onto_the_background(tmp_path, mode, rows):
    bmp = prepare(tmp_path, picture(tmp_path, rows, mode), "--screen", "3x1", "--format",
                  "RGB888", "--background", "#0000ff")
    got = np.frombuffer(rows_of(bmp)[0][:9], dtype=np.uint8).reshape(3, 3)[:, ::-1]
    if mode == "RGBA":
        want = [(0, 0, 255), (128, 0, 127), (10, 20, 30)]
    else:
        want = [(0, 0, 255), (128, 128, 255), (20, 20, 20)]
    assert np.abs(got.astype(int) - np.array(want)).max() <= 1


def test_a_palette_picture_keeps_its_transparent_index(tmp_path):
    source = tmp_path / "in.png"
    im = Image.new("P", (2, 1))
    im.putpalette([255, 0, 0, 0, 255, 0])
    im.putpixel((1, 0), 1)
    im.save(source, transparency=1)
    bmp = prepare(tmp_path, str(source), "--screen", "2x1", "--format", "RGB888",
                  "--background", "white")
    assert rows_of(bmp)[0] == bytes.fromhex("0000ff ffffff 0000")


@pytest.mark.parametrize("name, stored", [
    ("in.png", "<u2"),
    ("in.tif", ">u2"),  # a big-endian TIFF: Pillow's mode I;16B
])
def test_sixteen_bit_grey_is_scaled_not_clipped(tmp_path, name, stored):
    source = tmp_path / name
    values = np.array([[0, 40000, 65535]], dtype=stored)
    Image.frombytes("I;16B" if stored[0] == ">" else "I;16", (3, 1), values.tobytes()).save(source)
    got = np.frombuffer(rows_of(prepare(tmp_path, str(source), "--screen", "3x1", "--format",
                                        "RGB888"))[0][:9], dtype=np.uint8)
    # 40000 of 65535 is 155.6 of 255.
    assert got[:3].tolist() == [0] * 3 and got[6:].tolist() == [255] * 3
    assert set(got[3:6].tolist()) <= {155, 156}


def test_picture_and_file_can_be_piped(tmp_path):
    source = picture(tmp_path, TOP_BOTTOM)
    given = prepare(tmp_path, source, "--screen", "3x2")
    got = run("--screen", "3x2", "-", "-", stdin=open(source, "rb").read(), command=True)
    assert (got.returncode, got.stdout) == (0, given)


def red_levels(bmp):
    """The red field of every pixel of an RGB565 file."""
    head = header(bmp)
    data = np.frombuffer(bmp[head["offset"]:], dtype="<u2").reshape(head["h"], -1)
    return data[:, :head["w"]] >> 11


def test_dithering_keeps_the_mean_of_a_colour_between_levels(tmp_path):
    # Grey 100 lies between the 5-bit levels 12 (99) and 13 (107).
    source = picture(tmp_path, np.full((32, 32, 3), 100))
    levels = red_levels(prepare(tmp_path, source, "--screen", "32x32", "--format", "RGB565"))
    assert set(np.unique(levels)) == {12, 13}
    # One pixel in eight at 107 makes 100 on average, in every 8x8 tile.
    assert (levels == 13).sum() == 32 * 32 // 8
    rounded = red_levels(prepare(tmp_path, source, "--screen", "32x32", "--format", "RGB565",
                                 "--no-dither"))
    assert (rounded == 12).all()


@pytest.mark.parametrize("fmt, colour", [
    ("RGB565", (99, 101, 99)),     # levels 12 of 31, 25 of 63, 12 of 31
    ("RGB565", (255, 255, 255)),
    ("BGR565", (8, 12, 33)),       # levels 1 of 31, 3 of 63, 4 of 31, widened bit by bit
    ("XRGB8888", (100, 1, 254)),
])
def test_dithering_leaves_exact_colours_alone(tmp_path, fmt, colour):
    source = picture(tmp_path, np.full((16, 16, 3), colour))
    plain = prepare(tmp_path, source, "--screen", "16x16", "--format", fmt, "--no-dither")
    assert prepare(tmp_path, source, "--screen", "16x16", "--format", fmt) == plain


FBSET = b"""
mode "800x480"
    geometry 800 480 800 960 16
    timings 0 0 0 0 0 0 0
    accel false
    rgba 5/11,6/5,5/0,0/0
endmode

Frame buffer device information:
    Name        : simple
    LineLength  : 1600
"""


def test_screen_and_format_come_from_fbset_output(tmp_path):
    source = picture(tmp_path, np.full((600, 1000, 3), 100))
    out = tmp_path / "fbset.bmp"
    got = run("--fbset", "-", source, str(out), stdin=FBSET)
    assert got.returncode == 0, got.stderr
    given = prepare(tmp_path, source, "--screen", "800x480", "--format", "RGB565")
    assert out.read_bytes() == given
    head = header(given)
    assert (head["w"], head["h"], head["bits"]) == (800, 480, 16)


GEOMETRY = b"geometry 800 480 800 480 16\n"


@pytest.mark.parametrize("args, fbset, message", [
    (["--screen", "800x480", "--format", "YUYV"], None, b"unknown format 'YUYV'"),
    (["--screen", "800x480", "--format", "12:4/8,4/4,4/0"], None, b"only screens of 16, 24 or 32"),
    # 8-bit framebuffers look their values up in a palette.
    (["--screen", "800x480", "--format", "8:3/5,3/2,2/0"], None, b"only screens of 16, 24 or 32"),
    (["--screen", "800x480", "--format", "16:5/11,6/6,5/0"], None, b"fields overlap"),
    (["--screen", "800x480", "--format", "16:5/12,6/5,5/0"], None, b"beyond 16 bits"),
    (["--screen", "800x0"], None, b"a screen of 800x0 has no pixels"),
    (["--screen", "800"], None, b"is not WIDTHxHEIGHT"),
    (["--screen", "70000x480"], None, b"larger than any framebuffer"),
    (["--screen", "800x480", "--background", "nocolour"], None, b"unknown colour 'nocolour'"),
    (["--fbset", "-"], GEOMETRY, b"no 'rgba' line"),
    (["--fbset", "-"], GEOMETRY + b"rgba 5,6,5,0\n", b"bit fields '5,6,5,0' are not LENGTH/OFFSET"),
    # What fbset says of a screen with a palette.
    (["--fbset", "-"], GEOMETRY + b"rgba 8/0,8/0,8/0,0/0\n", b"fields overlap"),
])
def test_bad_settings_are_refused(tmp_path, args, fbset, message):
    source = picture(tmp_path, TOP_BOTTOM)
    got = run(*args, source, str(tmp_path / "out.bmp"), stdin=fbset)
    assert (got.returncode, got.stdout) == (1, b"")
    assert message in got.stderr
    assert not (tmp_path / "out.bmp").exists()


@pytest.mark.parametrize("content", [b"", b"\x89PNG\r\n\x1a\n truncated", b"not a picture"])
def test_unreadable_pictures_are_refused(tmp_path, content):
    source = tmp_path / "in.png"
    source.write_bytes(content)
    got = run("--screen", "800x480", str(source), str(tmp_path / "out.bmp"))
    assert got.returncode == 1
    assert got.stderr.startswith(b"fb_showpicture-prepare: cannot read ")
    assert not (tmp_path / "out.bmp").exists()


def test_without_a_screen_size_it_says_how_to_give_one(tmp_path):
    got = run(picture(tmp_path, TOP_BOTTOM), str(tmp_path / "out.bmp"), command=True)
    assert got.returncode == 2
    assert b"--screen WxH, --device /dev/fbN, --fbset FILE" in got.stderr


MAN_PAGE = os.path.join(os.path.dirname(__file__), "..", "fb_showpicture-prepare.1")


@pytest.mark.parametrize("lint", [["mandoc", "-T", "lint", "-W", "style"],
                                  ["groff", "-ww", "-z", "-man"]])
def test_man_page_is_clean(lint):
    got = subprocess.run(lint + [MAN_PAGE], capture_output=True, text=True)
    assert (got.returncode, got.stdout, got.stderr) == (0, "", "")


def test_man_page_names_every_option_and_format():
    import re
    page = open(MAN_PAGE).read().replace("\\-", "-")
    documented = set(re.findall(r"^\.TP\n[^\n]*?(--[a-z-]+)", page, re.M))
    offered = set(re.findall(r"(--[a-z-]+)", run("--help").stdout.decode()))
    assert documented == offered
    formats = re.search(r"unknown format 'x': give a name \(([^)]*)\)",
                        run("--screen", "1x1", "--format", "x", "-", "-").stderr.decode())
    for name in formats.group(1).split(", "):
        assert re.search(r"^\.BR? %s\b" % name, page, re.M), name


def test_a_file_that_cannot_be_written_leaves_nothing_behind(tmp_path):
    # The output's name is taken by a directory: the file is written in full
    # beside it and cannot be renamed there.
    (tmp_path / "out.bmp").mkdir()
    got = run("--screen", "3x2", "--preview", str(tmp_path / "p.png"),
              picture(tmp_path, TOP_BOTTOM), str(tmp_path / "out.bmp"))
    assert got.returncode == 1
    assert got.stderr == b"fb_showpicture-prepare: cannot write %s: Is a directory\n" % (
        bytes(tmp_path / "out.bmp"))
    assert sorted(os.listdir(tmp_path)) == ["in.png", "out.bmp"]
    assert os.listdir(tmp_path / "out.bmp") == []
