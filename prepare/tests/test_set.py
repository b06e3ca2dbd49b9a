# SPDX-License-Identifier: MIT
"""fb_showpicture-prepare writing a set: one file a screen size, named as the
boot splash looks for them (splash-WIDTHxHEIGHT.bmp beside splash.bmp)."""

import os
import struct

import numpy as np
import pytest
from PIL import Image

from prepare_tool import run


@pytest.fixture
def logo(tmp_path):
    """A 40x30 picture with a gradient, so that each size's file differs in
    its pixels and not only in its size."""
    x = np.arange(40, dtype=np.uint8)[None, :].repeat(30, 0)
    y = np.arange(30, dtype=np.uint8)[:, None].repeat(40, 1)
    path = tmp_path / "logo.png"
    Image.fromarray(np.dstack([x * 6, y * 8, 255 - x * 6]), "RGB").save(path)
    return str(path)


def size_of(path):
    return struct.unpack_from("<ii", open(path, "rb").read(), 18)


@pytest.mark.parametrize("screens, name, files", [
    # Repeated and comma-separated, in any mix; a size smaller than the
    # picture (shrunk) and larger ones (centred on the background).
    (["--screen", "64x48,32x24", "--screen", "100x40"], [],
     ["splash-32x24.bmp", "splash-64x48.bmp", "splash-100x40.bmp"]),
    (["--screen", "64x48", "--screen", "32x24"], ["--name", "logo"],
     ["logo-32x24.bmp", "logo-64x48.bmp"]),
    # One size and a folder's name ending in "/": the file for that size,
    # named the same way.
    (["--screen", "64x48"], [], ["splash-64x48.bmp"]),
])
def test_a_set_is_one_file_a_size_each_as_written_alone(tmp_path, logo, screens, name, files):
    out = tmp_path / "set"
    out.mkdir()
    got = run(*screens, "--format", "RGB565", *name, logo, str(out) + "/")
    assert (got.returncode, got.stdout, got.stderr) == (0, b"", b"")
    assert sorted(os.listdir(out)) == sorted(files)
    for file in files:
        w, h = (int(n) for n in file.rsplit("-", 1)[1][:-4].split("x"))
        single = tmp_path / "single.bmp"
        assert run("--screen", "%dx%d" % (w, h), "--format", "RGB565", logo,
                   str(single)).returncode == 0
        assert (out / file).read_bytes() == single.read_bytes(), file
        assert size_of(out / file) == (w, h)
        checked = run("--screen", "%dx%d" % (w, h), "--format", "RGB565", "--check",
                      str(out / file), text=True)
        assert (checked.returncode, checked.stdout) == (
            0, "%s: shows right on the %dx%d RGB565 screen\n" % (out / file, w, h))


def test_each_file_of_a_set_is_for_its_size_only(tmp_path, logo):
    """The larger screen's file is refused on the smaller screen, and the
    smaller one's is drawn there without covering the larger screen."""
    out = tmp_path / "set"
    out.mkdir()
    assert run("--screen", "64x48,32x24", logo, str(out)).returncode == 0
    big = run("--screen", "32x24", "--check", str(out / "splash-64x48.bmp"), text=True)
    assert big.returncode == 1 and "larger than the 32x24 screen" in big.stdout
    small = run("--screen", "64x48", "--check", str(out / "splash-32x24.bmp"), text=True)
    assert small.returncode == 0 and "smaller than the 64x48 screen" in small.stdout


@pytest.mark.parametrize("args, status, words", [
    (["--screen", "64x48,32x24", "IN", "OUT/x.bmp"], 1, "is not a folder"),
    (["--screen", "64x48", "--name", "logo", "IN", "OUT/x.bmp"], 1, "is not a folder"),
    (["--screen", "64x48", "IN", "OUT/none/"], 1, "is not a folder"),
    (["--screen", "64x48,64x48", "IN", "OUT"], 1, "64x48 is given twice"),
    (["--screen", "64x48", "--screen", "64x4", "--screen", "64", "IN", "OUT"], 1,
     "'64' is not WIDTHxHEIGHT"),
    (["--screen", "64x48,32x24", "--check", "OUT/x.bmp"], 2, "go with one screen size"),
    (["--screen", "64x48,32x24", "--preview", "OUT/p.png", "IN", "OUT"], 2,
     "go with one screen size"),
])
def test_refusals_write_nothing(tmp_path, logo, args, status, words):
    out = tmp_path / "set"
    out.mkdir()
    args = [logo if a == "IN" else a.replace("OUT", str(out)) for a in args]
    got = run(*args, text=True)
    assert got.returncode == status and words in got.stderr, got.stderr
    assert os.listdir(out) == []


def test_the_command_writes_a_set(tmp_path, logo):
    out = tmp_path / "set"
    out.mkdir()
    got = run("--screen", "64x48,32x24", "--format", "XRGB8888", logo, str(out), command=True)
    assert (got.returncode, got.stdout, got.stderr) == (0, b"", b"")
    assert sorted(os.listdir(out)) == ["splash-32x24.bmp", "splash-64x48.bmp"]


def test_the_devices_own_size_names_its_file_in_a_folder(tmp_path, logo):
    """With the screen from fbset's output, a folder's name ending in "/"
    gets the file for that screen, the same as --screen writes."""
    fbset = tmp_path / "fbset.txt"
    fbset.write_text('mode "64x48"\n    geometry 64 48 64 96 16\n    rgba 5/11,6/5,5/0,0/0\n'
                     'endmode\n')
    out = tmp_path / "set"
    out.mkdir()
    assert run("--fbset", str(fbset), logo, str(out) + "/").returncode == 0
    assert os.listdir(out) == ["splash-64x48.bmp"]
    single = tmp_path / "single.bmp"
    assert run("--screen", "64x48", "--format", "RGB565", logo, str(single)).returncode == 0
    assert (out / "splash-64x48.bmp").read_bytes() == single.read_bytes()


def test_pictures_are_readable_by_all_whatever_the_umask(tmp_path, logo):
    # The boot splash reads its picture as a user of its own: root's umask
    # 077 must not leave a set or a single picture at mode 600. The preview
    # keeps the umask.
    out = tmp_path / "set"
    out.mkdir()
    old = os.umask(0o077)
    try:
        got = [run("--screen", "64x48,32x24", logo, str(out) + "/"),
               run("--screen", "32x24", logo, str(out / "splash.bmp"), "--preview",
                   str(tmp_path / "shown.png"))]
    finally:
        os.umask(old)
    assert [g.returncode for g in got] == [0, 0], [g.stderr for g in got]
    modes = {name: os.stat(out / name).st_mode & 0o7777 for name in os.listdir(out)}
    assert modes == {"splash-64x48.bmp": 0o644, "splash-32x24.bmp": 0o644, "splash.bmp": 0o644}
    assert os.stat(tmp_path / "shown.png").st_mode & 0o7777 == 0o600
