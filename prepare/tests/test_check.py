# SPDX-License-Identifier: MIT
"""fb_showpicture-prepare --check, --preview and --device, against files
written here byte by byte, and against the real program drawing on the
framebuffer stand-in. CTest passes the program's and the stand-in's paths in
FBSP_PROGRAM and FBSP_FAKE_FB; without them those tests are skipped.

The checker's verdict on files written byte by byte; the device's
fb_var_screeninfo records packed by hand; the program drawing each checked
file and each prepared picture, whose screen bytes must be the file's and
the preview's colours; the tool reading --device /dev/fb0 with the stand-in
preloaded; and the README's recipes as written."""

import os
import struct
import subprocess

import numpy as np
import pytest
from PIL import Image

from prepare_tool import TOOL, run, tool

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("FBSP_PROGRAM")
FAKE_FB = os.environ.get("FBSP_FAKE_FB")
needs_program = pytest.mark.skipif(
    not (PROGRAM and FAKE_FB and os.path.exists(PROGRAM) and os.path.exists(FAKE_FB)),
    reason="FBSP_PROGRAM and FBSP_FAKE_FB (set by CTest) name no built program and stand-in")

# Screen layouts as (bpp, red, green, blue) fields (offset, length), from
# drm_fourcc.h, written out here apart from the tool's table.
LAYOUTS = {
    "XRGB8888": (32, (16, 8), (8, 8), (0, 8)),
    "XBGR8888": (32, (0, 8), (8, 8), (16, 8)),
    "RGB888": (24, (16, 8), (8, 8), (0, 8)),
    "BGR888": (24, (0, 8), (8, 8), (16, 8)),
    "RGB565": (16, (11, 5), (5, 6), (0, 5)),
    "BGR565": (16, (0, 5), (5, 6), (11, 5)),
}


def bmp(rows, bits, compression=0, masks=None, height=None, offset=None, cut=0):
    """A BMP file of the given rows of pixel bytes (top row first, each a
    bytes object of width * bits / 8), stored bottom-up with rows padded."""
    w = len(rows[0]) * 8 // bits
    stride = (len(rows[0]) + 3) // 4 * 4
    data = b"".join(r.ljust(stride, b"\0") for r in rows[::-1])
    extra = struct.pack("<3I", *masks) if masks else b""
    offset = offset or 54 + len(extra)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, len(rows) if height is None else height, 1, bits,
                       compression, len(data), 0, 0, 0, 0)
    whole = (head + info + extra).ljust(offset, b"\0") + data
    return whole[:len(whole) - cut]


def px(*values, size):
    return b"".join(v.to_bytes(size, "little") for v in values)


# 4x2 pictures: a red, green, blue, white row over a black, grey one.
def rows24():
    return [bytes.fromhex("0000ff 00ff00 ff0000 ffffff"), bytes.fromhex("000000 808080") * 2]


def rows32():
    return [px(0xFF0000, 0xFF00, 0xFF, 0xFFFFFF, size=4), px(0, 0x808080, 0, 0x808080, size=4)]


def rows565():
    return [px(0xF800, 0x07E0, 0x001F, 0xFFFF, size=2), px(0, 0x8410, 0, 0x8410, size=2)]


def rows_bgr565():
    return [px(0x001F, 0x07E0, 0xF800, 0xFFFF, size=2), px(0, 0x8410, 0, 0x8410, size=2)]


BI_BITFIELDS = 3

# name: (file, screen layout, screen size, exit status, words the check says)
CASES = {
    "24-bit on 32": (bmp(rows24(), 24), "XRGB8888", (4, 2), 0, "shows right"),
    "32-bit on 24": (bmp(rows32(), 32), "RGB888", (4, 2), 0, "shows right"),
    "RGB565 on RGB565": (bmp(rows565(), 16, BI_BITFIELDS, (0xF800, 0x07E0, 0x1F)), "RGB565",
                         (4, 2), 0, "shows right"),
    "BGR565 on BGR565": (bmp(rows_bgr565(), 16, BI_BITFIELDS, (0x1F, 0x07E0, 0xF800)),
                         "BGR565", (4, 2), 0, "shows right"),
    "smaller": (bmp(rows24(), 24), "XRGB8888", (7, 5), 0,
                "4x2, smaller than the 7x5 screen: what the screen showed before stays"),
    "RGB565 on 32": (bmp(rows565(), 16, BI_BITFIELDS, (0xF800, 0x07E0, 0x1F)), "XRGB8888",
                     (4, 2), 1, "RGB565 (16 bits) and the screen's are XRGB8888 (32 bits)"),
    "24-bit on 16": (bmp(rows24(), 24), "RGB565", (4, 2), 1,
                     "RGB888 (24 bits) and the screen's are RGB565"),
    "RGB565 on BGR565": (bmp(rows565(), 16, BI_BITFIELDS, (0xF800, 0x07E0, 0x1F)), "BGR565",
                         (4, 2), 1, "RGB565 (16 bits) and the screen's are BGR565"),
    "555 on RGB565": (bmp(rows565(), 16), "RGB565", (4, 2), 1, "are XRGB1555 (16 bits)"),
    "XBGR on XRGB": (bmp(rows32(), 32, BI_BITFIELDS, (0xFF, 0xFF00, 0xFF0000)), "XRGB8888",
                     (4, 2), 1, "XBGR8888 (32 bits) and the screen's are XRGB8888"),
    "top-down": (bmp(rows24(), 24, height=-2), "XRGB8888", (4, 2), 1, "stored top-down"),
    "too wide": (bmp(rows24(), 24), "XRGB8888", (3, 2), 1,
                 "4x2, larger than the 3x2 screen: the program draws nothing"),
    "compressed": (bmp([bytes([1, 2, 3, 4])] * 2, 8, compression=1), "XRGB8888", (4, 2), 1,
                   "compressed (RLE8)"),
    "palette": (bmp([bytes([1, 2, 3, 4])] * 2, 8), "XRGB8888", (4, 2), 1,
                "8 bits a pixel, palette indexes"),
    "4-bit": (bmp([bytes([0x12, 0x34])] * 2, 4), "XRGB8888", (4, 2), 1, "4 bits a pixel"),
    "short": (bmp(rows24(), 24, offset=60, cut=3), "XRGB8888", (4, 2), 1,
              "ends 3 bytes early: the rest is drawn as zero bytes"),
    "not a BMP": (b"\x89PNG\r\n\x1a\n" + bytes(60), "XRGB8888", (4, 2), 1, "not a BMP file"),
}


def check(tmp_path, data, layout, size, *more):
    path = tmp_path / "pic.bmp"
    path.write_bytes(data)
    return run("--screen", "%dx%d" % size, "--format", layout, "--check", str(path), *more,
               text=True)


@pytest.mark.parametrize("name", CASES)
def test_the_check_says_how_the_program_shows_a_file(tmp_path, name):
    data, layout, size, status, words = CASES[name]
    got = check(tmp_path, data, layout, size)
    assert (got.returncode, got.stderr) == (status, "")
    first = "shows right on" if status == 0 else "will not show right on"
    assert got.stdout.startswith("%s: %s the %dx%d %s screen" % (
        tmp_path / "pic.bmp", first, size[0], size[1], layout))
    assert words in " ".join(got.stdout.split())


def decode(memory, layout, size):
    """The colours a screen of `layout` shows for its memory, each field
    widened to 8 bits by repeating its bits."""
    bpp, *fields = LAYOUTS[layout]
    X, Y = size
    value = np.zeros(X * Y, dtype=np.int64)
    raw = np.frombuffer(memory, dtype=np.uint8).reshape(-1, bpp // 8).astype(np.int64)
    for k in range(bpp // 8):
        value |= raw[:, k] << (8 * k)
    rgb = []
    for offset, length in fields:
        c = (value >> offset) & ((1 << length) - 1)
        wide, bits = 0, 0
        while bits < 8:
            wide, bits = (wide << length) | c, bits + length
        rgb.append(wide >> (bits - 8))
    return np.stack(rgb, axis=1).reshape(Y, X, 3)


def show(tmp_path, data, layout, size):
    """The screen memory after the program drew `data` on the stand-in."""
    path, dump = tmp_path / "shown.bmp", tmp_path / "screen.dump"
    path.write_bytes(data)
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_FB_")}
    env.update(LD_PRELOAD=FAKE_FB, FAKE_FB_DUMP=str(dump), FAKE_FB_FILL="0x5a",
               FAKE_FB_GEOMETRY="%dx%dx%d" % (size + (LAYOUTS[layout][0],)))
    got = subprocess.run([PROGRAM, str(path)], env=env, capture_output=True, text=True)
    assert got.returncode == 0, got.stdout
    return dump.read_bytes()


@needs_program
@pytest.mark.parametrize("name", CASES)
def test_the_preview_is_what_the_program_draws(tmp_path, name):
    data, layout, size, _, _ = CASES[name]
    got = check(tmp_path, data, layout, size, "--preview", str(tmp_path / "preview.png"))
    assert got.stderr == ""
    preview = np.asarray(Image.open(tmp_path / "preview.png"))
    assert preview.shape == (size[1], size[0], 4)
    memory = show(tmp_path, data, layout, size)
    drawn = preview[:, :, 3] == 255
    assert set(np.unique(preview[:, :, 3])) <= {0, 255}
    # Pixels the preview leaves transparent are those the program leaves alone.
    untouched = np.all(np.frombuffer(memory, dtype=np.uint8).reshape(
        size[1], size[0], -1) == 0x5A, axis=2)
    assert (untouched == ~drawn).all()
    assert (decode(memory, layout, size)[drawn] == preview[:, :, :3][drawn]).all()


def prepared(tmp_path, layout, size, *options):
    source = tmp_path / "in.png"
    # A gradient with soft transparency, so that dithering and alpha both show.
    y, x = np.mgrid[0:size[1] - 1, 0:size[0] - 2]
    rgba = np.stack([x * 255 // x.max(), y * 255 // y.max(), 255 - x * 7 % 256,
                     (x + y) * 255 // (x + y).max()], axis=2).astype(np.uint8)
    Image.fromarray(rgba, "RGBA").save(source)
    out = tmp_path / "out.bmp"
    got = run("--screen", "%dx%d" % size, "--format", layout, *options, str(source), str(out),
              "--preview", str(tmp_path / "prepared.png"), text=True)
    assert (got.returncode, got.stderr) == (0, "")
    return out.read_bytes()


@needs_program
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("options", [[], ["--keep-size", "--background", "#336699"]])
def test_a_prepared_picture_round_trips_through_the_program(tmp_path, layout, options):
    size = (13, 7)
    data = prepared(tmp_path, layout, size, *options)
    memory = show(tmp_path, data, layout, size)
    B = LAYOUTS[layout][0] // 8
    offset, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    stride = (w * B + 3) // 4 * 4
    # The file's rows, top row first, are the screen's bytes at their place.
    screen = np.frombuffer(memory, dtype=np.uint8).reshape(size[1], size[0] * B)
    left, top = size[0] - w - (size[0] - w) // 2, (size[1] - h) // 2
    for r in range(h):
        stored = data[offset + (h - 1 - r) * stride:][:w * B]
        assert screen[top + r, left * B:(left + w) * B].tobytes() == stored
    preview = np.asarray(Image.open(tmp_path / "prepared.png"))
    drawn = preview[:, :, 3] == 255
    assert drawn.sum() == w * h
    assert (decode(memory, layout, size)[drawn] == preview[:, :, :3][drawn]).all()
    # And the check agrees that it shows right.
    got = check(tmp_path, data, layout, size)
    assert got.returncode == 0, got.stdout


def var(xres, yres, bpp, red, green, blue, transp=(0, 0), virtual=None, grayscale=0):
    """A struct fb_var_screeninfo (linux/fb.h) as FBIOGET_VSCREENINFO fills it."""
    words = [0] * 40
    xv, yv = virtual or (xres, yres)
    words[:8] = [xres, yres, xv, yv, 0, 0, bpp, grayscale]
    for i, (offset, length) in enumerate((red, green, blue, transp)):
        words[8 + 3 * i:10 + 3 * i] = [offset, length]
    return struct.pack("=40I", *words)


@pytest.mark.parametrize("record, size, layout", [
    # A double-buffered 1280x800 panel: the visible size, not the virtual one.
    (var(1280, 800, 16, (11, 5), (5, 6), (0, 5), virtual=(1280, 1600)), (1280, 800), "RGB565"),
    (var(800, 480, 16, (0, 5), (5, 6), (11, 5)), (800, 480), "BGR565"),
    (var(1024, 768, 24, (16, 8), (8, 8), (0, 8)), (1024, 768), "RGB888"),
    (var(800, 600, 32, (16, 8), (8, 8), (0, 8), (24, 8)), (800, 600), "XRGB8888"),
    (var(720, 1280, 32, (24, 8), (16, 8), (8, 8)), (720, 1280), "RGBX8888"),
])
def test_the_devices_record_gives_the_visible_size_and_layout(record, size, layout):
    got_size, fmt = tool.decode_var(record)
    assert (got_size, fmt[:4]) == (size, LAYOUTS.get(layout, tool.FORMATS[layout])[:4])
    assert tool.name_of(fmt) == layout


@pytest.mark.parametrize("record, words", [
    # What an 8-bit palette screen reports: every field 8 bits at 0.
    (var(640, 480, 8, (0, 8), (0, 8), (0, 8)), "only screens of 16, 24 or 32 bits"),
    (var(640, 480, 8, (0, 0), (0, 0), (0, 0), grayscale=1), "grey-scale"),
    (var(0, 0, 32, (16, 8), (8, 8), (0, 8)), "has no pixels"),
])
def test_a_device_it_cannot_prepare_for_is_refused(record, words):
    with pytest.raises(tool.Refused, match=words):
        tool.decode_var(record)


def device_run(tmp_path, geometry, *args):
    """The tool with the stand-in answering /dev/fb0 in its place."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_FB_")}
    # A descriptor the interpreter does not hold already; a sanitized stand-in
    # loads its runtime late, which the interpreter does not mind.
    env.update(LD_PRELOAD=FAKE_FB, FAKE_FB_GEOMETRY=geometry, FAKE_FB_FD="97",
               ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
    return subprocess.run(["/usr/bin/python3", TOOL, "--device", "/dev/fb0", *args],
                          env=env, capture_output=True, text=True)


@needs_program
def test_device_reads_the_screen_of_the_device(tmp_path):
    source = tmp_path / "in.png"
    Image.new("RGB", (5, 3), (10, 20, 30)).save(source)
    # The stand-in reports 32 bits, red 16/8, green 8/8, blue 0/8, transp 24/8,
    # and a virtual height of twice the visible one.
    got = device_run(tmp_path, "9x4x32", str(source), str(tmp_path / "device.bmp"))
    assert (got.returncode, got.stderr) == (0, "")
    given = run("--screen", "9x4", "--format", "ARGB8888", str(source),
                str(tmp_path / "given.bmp"))
    assert given.returncode == 0
    assert (tmp_path / "device.bmp").read_bytes() == (tmp_path / "given.bmp").read_bytes()
    got = device_run(tmp_path, "9x4x32", "--check", str(tmp_path / "device.bmp"))
    assert got.returncode == 0
    assert got.stdout.endswith("shows right on the 9x4 XRGB8888 screen\n")
    # Its 16-bit screens keep those fields, which do not fit in 16 bits.
    got = device_run(tmp_path, "9x4x16", str(source), str(tmp_path / "bad.bmp"))
    assert got.returncode == 1
    assert "fields overlap or lie beyond 16 bits" in got.stderr
    assert not (tmp_path / "bad.bmp").exists()


def test_device_that_cannot_be_read_is_refused(tmp_path):
    got = run("--device", str(tmp_path / "fb9"), "--check", "x.bmp", text=True, command=True)
    assert got.returncode == 1
    assert got.stderr.startswith("fb_showpicture-prepare: cannot read the screen settings of ")


README = os.path.join(HERE, "..", "..", "README.md")


def readme_recipes():
    """The README's ImageMagick commands and its Pillow recipe, as written."""
    import re
    text = open(README).read()
    commands = re.findall(r"^(convert logo\.png .*?)(?:\s+#[^\n]*)?$",
                          text.replace("\\\n", " "), re.M)
    python = re.findall(r"```python\n(.*?)```", text, re.S)
    return [("convert", c) for c in commands] + [("python", p) for p in python]


def test_the_readme_has_its_recipes():
    assert [kind for kind, _ in readme_recipes()] == ["convert", "convert", "python"]


@pytest.mark.skipif(not os.path.exists("/usr/bin/convert"), reason="ImageMagick is not installed")
@pytest.mark.parametrize("kind, recipe", readme_recipes())
def test_the_readmes_recipes_make_files_that_show_right(tmp_path, kind, recipe):
    # A logo of few colours (which ImageMagick would store with a palette),
    # on a transparent magenta that must not show, with a half-transparent
    # red bar.
    logo = np.zeros((40, 64, 4), dtype=np.uint8)
    logo[:] = (255, 0, 255, 0)
    logo[5:15, 5:60] = (255, 255, 255, 255)
    logo[20:30, 5:60] = (255, 0, 0, 128)
    Image.fromarray(logo, "RGBA").save(tmp_path / "logo.png")
    if kind == "convert":
        got = subprocess.run(["/bin/sh", "-c", recipe.replace("convert ", "/usr/bin/convert ", 1)],
                             cwd=tmp_path, capture_output=True, text=True)
    else:
        got = subprocess.run(["/usr/bin/python3", "-c", recipe], cwd=tmp_path,
                             capture_output=True, text=True)
    assert got.returncode == 0, got.stderr
    layouts = ["RGB565"] if "RGB565" in recipe else ["XRGB8888", "RGB888"]
    for layout in layouts:
        got = check(tmp_path, (tmp_path / "logo.bmp").read_bytes(), layout, (800, 480),
                    "--preview", str(tmp_path / "shown.png"))
        assert got.returncode == 0, got.stdout
        assert got.stdout.count("\n") == 1  # shows right, and covers the screen
        shown = np.asarray(Image.open(tmp_path / "shown.png")).astype(int)
        # The logo is centred: it starts at x = 368, y = 220.
        assert shown[220, 368, :3].tolist() == [0, 0, 0]  # not the hidden magenta
        assert shown[230, 400, :3].tolist() == [255, 255, 255]
        # Half red over black, to within a step of 5 bits (ImageMagick truncates).
        assert abs(shown[245, 400, :3] - (128, 0, 0)).max() <= 8
