#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Shows a picture with fb_showpicture: on this machine's /dev/fb0 when there
is one, otherwise on the 800x600, 32 bpp screen of a 64-bit ARM virtual
machine (Debian's kernel under QEMU, efifb). A BMP file is shown as it is;
any other picture is first written for that screen by
tools/fb_showpicture-prepare, with the options given after it. Prints the
program's output and writes the screen as shown to NAME.screen.png in the
current directory.

  tools/demo [PICTURE [PREPARE-OPTION...]]      (default: doc/demo.png)
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, HERE)

import vm  # noqa: E402

REPO = os.path.dirname(HERE)
WORK = os.path.join(REPO, "build", "demo")
PREPARE = os.path.join(REPO, "tools", "fb_showpicture-prepare")
MACHINE_SCREEN = ("800x600", "XRGB8888")  # what efifb shows on the arm64 machine's ramfb


class Failed(Exception):
    pass


def build(preset):
    """Builds the program's static executable with `preset`; returns its path."""
    jobs = str(min(8, os.cpu_count() or 2))
    for step in (["cmake", "--preset", preset],
                 ["cmake", "--build", "--preset", preset, "-j", jobs]):
        got = subprocess.run(step, cwd=REPO, capture_output=True, text=True)
        if got.returncode != 0:
            raise Failed("%s failed:\n%s%s" % (" ".join(step), got.stdout, got.stderr))
    return os.path.join(REPO, "build", preset, "fb_showpicture")


def prepared(picture, screen, fmt, options):
    """`picture` as a BMP file for the screen: as it is when it is one."""
    if open(picture, "rb").read(2) == b"BM" and not options:
        return picture
    out = os.path.join(WORK, os.path.splitext(os.path.basename(picture))[0] + ".bmp")
    cmd = [PREPARE, "--screen", screen, "--format", fmt] + options + [picture, out]
    if subprocess.run(cmd).returncode != 0:
        raise Failed("preparing %s failed" % picture)
    print("demo: %s prepared for a %s %s screen as %s" % (picture, screen, fmt, out))
    return out


def read_fb0():
    """This machine's /dev/fb0: its settings as expect.parse_info gives them,
    and the memory of the page on display."""
    import fcntl
    import struct
    import numpy as np
    fix, var = bytearray(80), bytearray(160)
    with open("/dev/fb0", "rb") as fb:
        fcntl.ioctl(fb, 0x4602, fix)  # FBIOGET_FSCREENINFO
        fcntl.ioctl(fb, 0x4600, var)  # FBIOGET_VSCREENINFO
        (line_length,) = struct.unpack_from("@I", fix, 48)
        v = struct.unpack_from("@40I", var)
        info = {"xres": v[0], "yres": v[1], "bpp": v[6], "line_length": line_length,
                "red": (v[8], v[9]), "green": (v[11], v[12]), "blue": (v[14], v[15])}
        fb.seek(v[5] * line_length)
        return info, np.frombuffer(fb.read(line_length * v[1]), dtype=np.uint8)


def on_this_machine(picture, options, out):
    info, _ = read_fb0()
    fields = ",".join("%d/%d" % info[c][::-1] for c in ("red", "green", "blue"))
    fmt = "%d:%s" % (info["bpp"], fields)
    bmp = prepared(picture, "%dx%d" % (info["xres"], info["yres"]), fmt, options)
    program = build("static")
    print("demo: showing %s on this machine's /dev/fb0" % bmp)
    proc = subprocess.Popen([program, bmp], stdout=subprocess.PIPE, text=True)
    captured = None
    for line in proc.stdout:
        print(line, end="")
        if line.startswith("show logo return"):  # drawn, now holding
            captured = read_fb0()
    print("demo: fb_showpicture exited with status %d" % proc.wait())
    import expect
    from PIL import Image
    info, memory = captured or read_fb0()
    Image.fromarray(expect.to_rgb(memory, info), "RGB").save(out)


def on_the_machine(picture, options, out):
    vm.check_tools("arm64")
    vmlinuz, _ = vm.kernel("arm64")
    bmp = prepared(picture, *MACHINE_SCREEN, options)
    program = build("aarch64-static")
    init = os.path.join(WORK, "init-arm64")
    vm.build_init("arm64", os.path.join(HERE, "init.c"), init)
    plan = "waitfb 20\ninfo\nrun /picture.bmp\ndump screen\nend\n"
    initrd = os.path.join(WORK, "initrd.cpio")
    vm.write_cpio(initrd, {"init": init, "fb_showpicture": program, "picture.bmp": bmp,
                           "plan": plan.encode()})
    print("demo: no /dev/fb0 here; booting the arm64 machine (800x600, 32 bpp, efifb)")
    with open(os.path.join(WORK, "console.log"), "w") as log:
        lines, dumps, _, total = vm.boot("arm64", vmlinuz, initrd, "", [], WORK, log=log)
    for line in lines:
        if line.startswith("@@OUT "):
            print(line[len("@@OUT "):])
        elif line.startswith("@@EXIT "):
            print("demo: fb_showpicture exited with status %s" % line.split()[1])
        elif line.startswith("@@ERROR") or line.startswith("@@SIGNAL"):
            print("demo: " + line[2:])
    if "screen" not in dumps:
        raise Failed("no screendump")
    from PIL import Image
    Image.open(dumps["screen"]).save(out)
    print("demo: the machine ran %.1f s" % total)


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    picture = argv[0] if argv else os.path.join(REPO, "doc", "demo.png")
    if not os.path.isfile(picture):
        print("demo: no picture %s" % picture, file=sys.stderr)
        return 2
    out = os.path.splitext(os.path.basename(picture))[0] + ".screen.png"
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    try:
        import numpy  # noqa: F401
        from PIL import Image  # noqa: F401
    except ImportError as e:
        print("demo: python3-pil and python3-numpy are needed (tools/install-deps --demo "
              "installs them): %s" % e)
        return 1
    try:
        if os.access("/dev/fb0", os.R_OK | os.W_OK):
            on_this_machine(os.path.abspath(picture), argv[1:], out)
        else:
            on_the_machine(os.path.abspath(picture), argv[1:], out)
    except vm.Unavailable as e:
        print("demo: cannot start the arm64 machine: %s (tools/install-deps --demo installs "
              "what it needs)" % e)
        return 1
    except (Failed, RuntimeError, OSError) as e:
        print("demo: %s" % e)
        return 1
    print("demo: the screen is in %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
