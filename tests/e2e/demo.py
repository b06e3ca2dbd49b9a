#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Shows a picture with fb_showpicture: on this machine's /dev/fb0 when there
is one, otherwise on the 800x600, 32 bpp screen of a 64-bit ARM virtual
machine (Debian's kernel under QEMU, efifb); --screen chooses one of the
virtual machines instead: 800x600x32 (arm64, efifb), 1024x768x24 or
1024x768x16 (x86-64, vesafb). A BMP file is shown as it is, after a word from
fb_showpicture-prepare --check on how it will show; any other picture is
first written for that screen by prepare/fb_showpicture-prepare, with the
options given after it. Prints the program's output and writes the screen as
shown to NAME.screen.png in the current directory.

  tools/demo [--screen WxHxDEPTH] [PICTURE [PREPARE-OPTION...]]
                                                (default: doc/demo.png)
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, HERE)

import vm  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(REPO, "build", "demo")
PREPARE = os.path.join(REPO, "prepare", "fb_showpicture-prepare")
# --screen: (architecture, size, layout the driver reports, kernel command
# line, what it is). The vesafb modes are those of the end-to-end machines.
MACHINES = {
    "800x600x32": ("arm64", "800x600", "XRGB8888", "", "arm64, efifb on ramfb"),
    "1024x768x24": ("amd64", "1024x768", "RGB888", "vga=0x318", "x86-64, vesafb"),
    "1024x768x16": ("amd64", "1024x768", "RGB565", "vga=0x317", "x86-64, vesafb"),
}


class Failed(Exception):
    pass


def build(preset):
    """Builds the program's static executable with `preset`; returns its path."""
    print("demo: building fb_showpicture (cmake --preset %s)" % preset, flush=True)
    jobs = str(min(8, os.cpu_count() or 2))
    for step in (["cmake", "--preset", preset],
                 ["cmake", "--build", "--preset", preset, "-j", jobs]):
        got = subprocess.run(step, cwd=REPO, capture_output=True, text=True)
        if got.returncode != 0:
            raise Failed("%s failed:\n%s%s" % (" ".join(step), got.stdout, got.stderr))
    return os.path.join(REPO, "build", preset, "fb_showpicture")


def prepared(picture, screen, options):
    """`picture` as a BMP file for the screen (fb_showpicture-prepare's screen
    options): as it is when it is one, with what --check says of it."""
    if open(picture, "rb").read(2) == b"BM" and not options:
        subprocess.run([PREPARE] + screen + ["--check", picture])
        return picture
    out = os.path.join(WORK, os.path.splitext(os.path.basename(picture))[0] + ".bmp")
    cmd = [PREPARE] + screen + options + [picture, out]
    if subprocess.run(cmd).returncode != 0:
        raise Failed("preparing %s failed" % picture)
    print("demo: %s prepared for the screen (%s) as %s" % (picture, " ".join(screen), out))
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
    bmp = prepared(picture, ["--device", "/dev/fb0"], options)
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


def cached(arch):
    return os.path.isdir(vm.CACHE) and any(
        d.startswith("linux-image-") and d.endswith("-" + arch) for d in os.listdir(vm.CACHE))


def on_the_machine(screen, picture, options, out):
    arch, size, fmt, cmdline, what = MACHINES[screen]
    vm.check_tools(arch)
    print("demo: %s Debian's %s kernel package (%s)" % (
        "checking" if cached(arch) else "downloading", arch, vm.CACHE), flush=True)
    vmlinuz, _ = vm.kernel(arch)
    bmp = prepared(picture, ["--screen", size, "--format", fmt], options)
    program = build("aarch64-static" if arch == "arm64" else "static")
    init = os.path.join(WORK, "init-" + arch)
    vm.build_init(arch, os.path.join(HERE, "init.c"), init)
    plan = "waitfb 20\ninfo\nrun /picture.bmp\ndump screen\nend\n"
    initrd = os.path.join(WORK, "initrd.cpio")
    vm.write_cpio(initrd, {"init": init, "fb_showpicture": program, "picture.bmp": bmp,
                           "plan": plan.encode()})
    print("demo: booting the %s machine under QEMU (%s, %s)" % (screen, what, fmt), flush=True)
    with open(os.path.join(WORK, "console.log"), "w") as log:
        lines, dumps, _, total = vm.boot(arch, vmlinuz, initrd, cmdline, [], WORK, log=log)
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
    screen = None
    if argv[:1] == ["--screen"] or argv[:1] and argv[0].startswith("--screen="):
        screen = argv[1] if argv[0] == "--screen" and len(argv) > 1 else argv[0][9:]
        argv = argv[2:] if argv[0] == "--screen" else argv[1:]
        if screen not in MACHINES:
            print("demo: --screen is one of %s" % ", ".join(MACHINES), file=sys.stderr)
            return 2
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
        if screen is None and os.access("/dev/fb0", os.R_OK | os.W_OK):
            on_this_machine(os.path.abspath(picture), argv[1:], out)
        else:
            if screen is None:
                print("demo: no /dev/fb0 here; showing the picture on a virtual machine")
            on_the_machine(screen or "800x600x32", os.path.abspath(picture), argv[1:], out)
    except vm.Unavailable as e:
        print("demo: cannot start the %s machine: %s (tools/install-deps --demo installs "
              "what it needs)" % (screen or "arm64", e))
        return 1
    except (Failed, RuntimeError, OSError) as e:
        print("demo: %s" % e)
        return 1
    print("demo: the screen is in %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
