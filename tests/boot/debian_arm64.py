#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Boots Debian 12 for 64-bit ARM with the arm64 fb-showpicture package.

A root file system made with mmdebstrap for arm64 from this machine's apt
sources (systemd, udev, initramfs-tools, Debian's kernel) is cached; the
arm64 package built here (the static executable) is installed into a copy
with dpkg -i, whose maintainer scripts and update-initramfs trigger run
under qemu-user, and the copy is booted under qemu-system-aarch64 -M virt
with two displays (UEFI firmware with ramfb: efifb, built into the kernel;
virtio-gpu: its module in the initramfs, or loaded from the root file
system), through the initramfs and through the systemd unit, with the text
console off fb0 and on it. Each boot checks every pixel of the picture at
its place on the screen and what tests/boot/boot-debian checks of a boot,
the program's start within boot-debian's START_LIMIT_HOST (2 s) of fb0:
these machines run on the host's clock.

The root lists its initramfs modules (MODULES=list: the virt machine's disk,
file system and display), as small devices do: with Debian's MODULES=most
update-initramfs takes over ten minutes under qemu-user.

Running arm64 programs here takes a binfmt_misc entry that hands them to
qemu-aarch64-static. It is registered in a binfmt_misc instance of a user
namespace of the stage's own (Linux 6.7 and later), identity-mapped, so that
root stays root and files keep their owners, with a mount and a PID
namespace: the host's binfmt_misc is never touched (the stage checks it),
and the entry, the mounts and every process go with the namespace.

  tests/boot/debian_arm64.py [--jobs N] [--keep] [--smoke]
  tests/boot/boot-debian --bench (runs it too)

Missing tools make the stage SKIPPED with the reason, or fail with CI=true.
"""

import argparse
import concurrent.futures
import ctypes
import glob
import hashlib
import importlib.machinery
import importlib.util
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import vm  # noqa: E402  (the QMP client and the cache)

sys.path.insert(0, HERE)
import sandbox  # noqa: E402  (boot-debian's namespace)


def _load_boot_debian():
    """tests/boot/boot-debian as a module: its picture, its screen check, its
    boot report and its judgement of a boot. When it runs this stage, it is
    the running program."""
    path = os.path.join(HERE, "boot-debian")
    running = sys.modules.get("__main__")
    if os.path.abspath(getattr(running, "__file__", "") or "") == path:
        return running
    loader = importlib.machinery.SourceFileLoader("boot_debian", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("boot_debian", loader))
    loader.exec_module(module)
    return module


bd = _load_boot_debian()

REPO = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(REPO, "build", "boot-debian-arm64")
FIRMWARE = "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd"
QEMU_USER = "/usr/bin/qemu-aarch64-static"
CONSOLE = "ttyAMA0"
# The initramfs modules of the virt machine: the disk (virtio-blk on PCI) and
# the root's file system. The display's module is added where the picture
# goes into the initramfs.
INITRAMFS_MODULES = ["virtio_pci", "virtio_blk", "ext4"]
DISPLAY_MODULE = "virtio_gpu"

MMDEBSTRAP_ARGS = [
    "--mode=root", "--architectures=arm64", "--variant=minbase",
    "--include=systemd-sysv,udev,initramfs-tools,linux-image-arm64,zstd",
    # Before the kernel's package makes the first initramfs.
    "--essential-hook=mkdir -p \"$1/etc/initramfs-tools/conf.d\" && "
    "echo MODULES=list >\"$1/etc/initramfs-tools/conf.d/modules-list\"",
    "bookworm"]

# binfmt_misc's entry for 64-bit ARM ELF executables, as QEMU's
# scripts/qemu-binfmt-conf.sh writes it; F opens the interpreter now, so
# that it runs in the chroot too.
BINFMT_NAME = "qemu-aarch64"
BINFMT_ENTRY = (
    ":" + BINFMT_NAME + ":M::"
    r"\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:"
    r"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:"
    + QEMU_USER + ":F")
BINFMT_DIR = "/proc/sys/fs/binfmt_misc"

MARK = "FBSP_ARM64_STAGE"
CLONE_NEWUSER = 0x10000000
PR_SET_PDEATHSIG = 1


def run(cmd, **kw):
    return bd.run(cmd, **kw)


def check_tools():
    for tool in ("mmdebstrap", "arch-test", "qemu-system-aarch64", "qemu-img", "mke2fs",
                 "cpack", "dpkg", "unshare", "lsinitramfs", "aarch64-linux-gnu-g++"):
        if shutil.which(tool) is None:
            raise bd.Unavailable(tool + " is not installed")
    for path, package in ((FIRMWARE, "qemu-efi-aarch64"), (QEMU_USER, "qemu-user-static")):
        if not os.path.exists(path):
            raise bd.Unavailable("%s is not installed (%s)" % (path, package))
    if os.getuid() != 0:
        raise bd.Unavailable("installing into the root file system needs root")
    release = tuple(int(n) for n in re.findall(r"\d+", os.uname().release)[:2])
    if release < (6, 7):
        raise bd.Unavailable("binfmt_misc of a user namespace needs Linux 6.7 or later, "
                             "this is " + os.uname().release)


# The user namespace. util-linux's unshare maps more than one ID only through
# newuidmap (package uidmap); root can write the maps of a child itself.

def _in_user_namespace(argv, env):
    """Runs argv in a new user namespace that maps every ID to itself, and in
    it a new mount and PID namespace with its own /proc (unshare(1)); returns
    its exit status."""
    libc = ctypes.CDLL(None, use_errno=True)
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 126
        try:
            os.close(ready_r)
            os.close(go_w)
            # Killed when the stage dies, however it dies; unshare's
            # --kill-child then ends the namespace's every process.
            libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            if libc.unshare(CLONE_NEWUSER) != 0:
                raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWUSER)")
            os.write(ready_w, b"1")
            if os.read(go_r, 1) == b"1":
                os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--pid",
                                       "--fork", "--kill-child", "--mount-proc"] + argv, env)
        except BaseException as e:  # noqa: B036  (the child must not return)
            print("debian_arm64: no user namespace: %s" % e, file=sys.stderr, flush=True)
        os._exit(status)
    os.close(ready_w)
    os.close(go_r)
    try:
        if os.read(ready_r, 1) == b"1":
            for name in ("uid_map", "gid_map"):
                with open("/proc/%d/%s" % (pid, name), "w") as f:
                    f.write("0 0 4294967295\n")
            os.write(go_w, b"1")
    finally:
        os.close(go_w)
        os.close(ready_r)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def binfmt_entries():
    """The names of the binfmt_misc entries of this process's user namespace
    (outside the stage's: the host's), read in a mount namespace of their
    own, on a directory of the stage's (where binfmt_misc is mounted already,
    mount refuses it again, and an automount there would mount it)."""
    where = os.path.join(WORK, "binfmt_misc")
    os.makedirs(where, exist_ok=True)
    try:
        got = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                              'mount -t binfmt_misc binfmt_misc "$0" && ls "$0"', where],
                             capture_output=True, text=True, check=False)
    finally:
        os.rmdir(where)
    if got.returncode != 0:
        raise RuntimeError("reading binfmt_misc failed: " + got.stderr.strip())
    return set(got.stdout.split()) - {"register", "status"}


def stage(work, picture):
    """Makes, in the stage's namespace, what the machines boot; returns it
    (see stage_inside)."""
    before = binfmt_entries()
    out = os.path.join(work, "stage.json")
    status = _in_user_namespace([sys.executable, os.path.abspath(__file__), "--stage", work,
                                 picture], dict(os.environ, **{MARK: "1"}))
    if status != 0:
        raise RuntimeError("staging the arm64 root failed (status %d)" % status)
    added = binfmt_entries() - before
    if added:
        raise AssertionError("staging registered %s in the host's binfmt_misc" % sorted(added))
    with open(out) as f:
        return json.load(f)


class Chroot:
    """The staged root with /proc, /sys and /dev, for dpkg and
    update-initramfs. Mounted in the stage's namespace, which owns no network
    namespace to mount a sysfs of its own: /sys is the host's, bound."""

    def __init__(self, root):
        self.root = root

    def __enter__(self):
        for cmd, where in ((["-t", "proc", "proc"], "proc"), (["--rbind", "/sys"], "sys"),
                           (["--rbind", "/dev"], "dev")):
            run(["mount"] + cmd + [os.path.join(self.root, where)])
        return self

    def __call__(self, *cmd):
        return run(["chroot", self.root] + list(cmd))

    def __exit__(self, *exc):
        # The bound trees' own mounts are locked to them in a user
        # namespace: each tree goes as a whole, detached.
        for where in ("dev", "sys", "proc"):
            subprocess.run(["umount", "-l", os.path.join(self.root, where)], check=False)
        top = os.path.realpath(self.root) + "/"
        with open("/proc/self/mountinfo") as f:
            left = [line.split()[4] for line in f if line.split()[4].startswith(top)]
        if left and not exc[0]:
            raise RuntimeError("still mounted in the root: %s" % left)


def base_root():
    """The cached arm64 Debian root, made on first use (or when the sources or
    the arguments change)."""
    sources = bd.apt_sources()
    key = hashlib.sha256(repr(MMDEBSTRAP_ARGS).encode() + b"".join(
        open(f, "rb").read() for f in sources)).hexdigest()[:12]
    root = os.path.join(vm.CACHE, "debian-12-arm64-" + key)
    if os.path.exists(os.path.join(root, "complete")):
        return os.path.join(root, "root")
    os.makedirs(vm.CACHE, exist_ok=True)
    for old in glob.glob(os.path.join(vm.CACHE, "debian-12-arm64-*")):
        shutil.rmtree(old, ignore_errors=True)
    os.makedirs(root)
    print("debian_arm64: making the arm64 Debian root file system (mmdebstrap)", flush=True)
    start = time.monotonic()
    run(["mmdebstrap", "--quiet"] + MMDEBSTRAP_ARGS + [os.path.join(root, "root")] + sources)
    open(os.path.join(root, "complete"), "w").close()
    print("debian_arm64: root file system made in %.0f s" % (time.monotonic() - start), flush=True)
    return os.path.join(root, "root")


def set_modules(root, modules):
    path = os.path.join(root, "etc/initramfs-tools/modules")
    with open(path) as f:
        kept = [line for line in f.read().splitlines() if line.startswith("#") or not line.strip()]
    with open(path, "w") as f:
        f.write("\n".join(kept + modules) + "\n")


def stage_inside(work, picture):
    """In the namespace: a private binfmt_misc with qemu-aarch64, the package
    installed into a copy of the base root with dpkg -i, and the disk image
    and the two initramfs images the machines boot: "plain", as installing
    the package made it (no picture, no display driver), and "splash", with
    the picture and virtio_gpu. Writes stage.json."""
    assert os.environ.get(MARK) == "1" and os.getpid() == 1
    run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=25%", "fbsp-tmp", "/tmp"])
    run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT_DIR])
    with open(os.path.join(BINFMT_DIR, "register"), "w") as f:
        f.write(BINFMT_ENTRY)
    # The reader the host is checked with sees the entry where it is.
    if BINFMT_NAME not in binfmt_entries():
        raise RuntimeError("the namespace's binfmt_misc does not list " + BINFMT_NAME)
    base = base_root()
    root = os.path.join(work, "root")
    run(["cp", "-a", base, root])
    report = bd.REPORT_SCRIPT.replace(bd.REPORT_TTY, "/dev/" + CONSOLE)
    if report == bd.REPORT_SCRIPT:
        raise RuntimeError("boot-debian's report no longer writes to " + bd.REPORT_TTY)
    bd.install_report(root, report, "/dev/" + CONSOLE)
    # The report's serial line is the kernel's console: a getty there would
    # hang it up under the report (agetty's vhangup) when it starts after the
    # boot has finished, as an idle unit may. The screen's getty stays.
    os.symlink("/dev/null", os.path.join(root, "etc/systemd/system",
                                         "serial-getty@%s.service" % CONSOLE))
    with open(os.path.join(root, "etc/machine-id"), "w") as f:
        f.write(bd.MACHINE_ID + "\n")
    kernel = sorted(glob.glob(os.path.join(root, "boot", "vmlinuz-*")))[-1]
    release = os.path.basename(kernel)[len("vmlinuz-"):]
    initrd = os.path.join(root, "boot", "initrd.img-" + release)
    set_modules(root, INITRAMFS_MODULES)
    shutil.copy(os.path.join(work, "packages", "fb-showpicture.deb"),
                os.path.join(root, "tmp", "fb-showpicture.deb"))
    figures = {}
    initrds = {}
    with Chroot(root) as chroot:
        start = time.monotonic()
        out = chroot("dpkg", "-i", "/tmp/fb-showpicture.deb")
        figures["dpkg"] = time.monotonic() - start
        if "fb-showpicture: no picture at %s, no boot splash" % bd.PICTURE not in out:
            raise AssertionError("installing the package did not rebuild the initramfs with the "
                                 "hook saying that there is no picture:\n" + out)
        os.remove(os.path.join(root, "tmp", "fb-showpicture.deb"))
        initrds["plain"] = os.path.join(work, "initrd-plain")
        shutil.copy(initrd, initrds["plain"])
        # The picture where the configuration says and the display's driver
        # in the initramfs, then update-initramfs as the administrator runs it.
        set_modules(root, INITRAMFS_MODULES + [DISPLAY_MODULE])
        os.makedirs(os.path.dirname(root + bd.PICTURE), exist_ok=True)
        shutil.copy(picture, root + bd.PICTURE)
        start = time.monotonic()
        out = chroot("update-initramfs", "-u")
        figures["update-initramfs"] = time.monotonic() - start
        if "no boot splash" in out:
            raise AssertionError("the hook did not find the picture:\n" + out)
        initrds["splash"] = os.path.join(work, "initrd-splash")
        shutil.copy(initrd, initrds["splash"])
    image = os.path.join(work, "root-picture.img")
    run(["mke2fs", "-q", "-F", "-t", "ext4", "-L", "root", "-d", root, image, "3G"])
    shutil.copy(kernel, os.path.join(work, "vmlinuz"))
    shutil.rmtree(root)
    with open(os.path.join(work, "stage.json"), "w") as f:
        json.dump({"kernel": os.path.join(work, "vmlinuz"), "image": image, "initrds": initrds,
                   "figures": figures}, f)


def build_package(work):
    """The arm64 package of the static build, as README tells."""
    run(["cmake", "--preset", "aarch64-static"], cwd=REPO)
    run(["cmake", "--build", "--preset", "aarch64-static", "-j", str(os.cpu_count() or 2)],
        cwd=REPO)
    out = os.path.join(work, "packages")
    run(["cpack", "-G", "DEB", "--config", "build/aarch64-static/CPackConfig.cmake", "-B", out],
        cwd=REPO)
    debs = glob.glob(os.path.join(out, "fb-showpicture_*_arm64.deb"))
    if len(debs) != 1:
        raise RuntimeError("cpack made %s" % debs)
    shutil.copy(debs[0], os.path.join(out, "fb-showpicture.deb"))


def initramfs_has(initrd, names):
    listing = run(["lsinitramfs", initrd])
    return [n for n in names if not re.search(r"^(usr/)?%s$" % re.escape(n), listing, re.M)]


def boot(machine, kernel, disk, initrd, rows, workdir, timeout=600):
    """Boots one machine; returns its figures (boot-debian's judgement). With
    the console on fb0 the screen is watched from the start (text replaces
    the picture by the login prompt); with it off, the screen must hold the
    picture once the boot has finished."""
    os.makedirs(workdir, exist_ok=True)
    overlay = os.path.join(workdir, "disk.qcow2")
    run(["qemu-img", "create", "-q", "-f", "qcow2", "-b", disk, "-F", "raw", overlay])
    cmdline = "root=/dev/vda rw console=%s quiet" % CONSOLE
    if machine.console == "off":
        cmdline += " fbcon=map:9"
    if machine.display == "ramfb":
        display = ["-device", "ramfb", "-bios", FIRMWARE]
    else:
        display = ["-device", "virtio-gpu-pci"]
    sockdir = tempfile.mkdtemp(prefix="fbsp-qmp-")
    qmp_path = os.path.join(sockdir, "qmp.sock")
    cmd = ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", "1024", "-smp", "1"
           ] + display + [
        "-display", "none", "-no-reboot", "-nic", "none", "-serial", "stdio", "-monitor", "none",
        "-qmp", "unix:" + qmp_path + ",server=on,wait=off",
        "-drive", "file=" + overlay + ",if=virtio,format=qcow2",
        "-kernel", kernel, "-initrd", initrd, "-append", cmdline]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    lines = queue.Queue()

    def reader():
        with open(os.path.join(workdir, "console.log"), "w", buffering=1) as log:
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                log.write("[%7.3f] %s\n" % (time.monotonic() - start, line))
                lines.put(line)
        lines.put(None)

    threading.Thread(target=reader, daemon=True).start()
    report, seen = [], False
    qmp = None
    try:
        qmp = vm.Qmp(qmp_path, start + 30, proc)
        while True:
            if time.monotonic() - start > timeout:
                raise RuntimeError("%s: no finished boot within %d s" % (machine.name, timeout))
            # With the console on fb0 the picture may show only for a moment
            # before the console draws over it: the screen is looked at as
            # often as QEMU can.
            watching = machine.console == "on" and not seen
            try:
                line = lines.get(timeout=0.01 if watching else 0.3)
            except queue.Empty:
                line = ""
            if line is None:
                raise RuntimeError("%s: QEMU ended: %s" % (
                    machine.name, proc.stderr.read().decode("utf-8", "replace").strip()))
            at = line.find("@@")
            if watching and at < 0:
                dump = os.path.join(sockdir, "screen.ppm")
                qmp.command("screendump", filename=dump)
                if bd.shows_picture(dump, rows):
                    seen = True
                    shutil.copy(dump, os.path.join(workdir, "picture.ppm"))
                os.remove(dump)
            if at < 0:
                continue
            line = line[at:]
            report.append(line)
            if line == "@@READY":
                dump = os.path.join(workdir, "finished.ppm")
                qmp.command("screendump", filename=dump)
                if machine.console == "off":
                    seen = bd.shows_picture(dump, rows)
            elif line == "@@END":
                break
    finally:
        vm.stop(proc, qmp, 20)
        shutil.rmtree(sockdir, ignore_errors=True)
        if os.path.exists(overlay):
            os.remove(overlay)
    fig = bd.figures(machine, report, seen)
    fig["wall"] = time.monotonic() - start
    return fig


def machines(smoke=False):
    """Every display, path and console once. ramfb: efifb, built into the
    kernel, is there before the initramfs; virtio: virtio_gpu from the
    initramfs, or from the root file system through the unit. smoke: two of
    them, which between them have each display, path and console."""
    every = [bd.Machine("arm64-%s-%s-console-%s" % (d, p, c), d, p, c, counted=False)
             for d in ("ramfb", "virtio") for p in ("initramfs", "unit") for c in ("off", "on")]
    if smoke:
        return [m for m in every if m.name in ("arm64-ramfb-initramfs-console-off",
                                               "arm64-virtio-unit-console-on")]
    return every


def run_stage(jobs, smoke=False):
    """The whole arm64 stage (smoke: two boots); returns (boot figures, number
    of failures)."""
    if os.path.lexists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(os.path.join(WORK, "packages"))
    start = time.monotonic()
    build_package(WORK)
    picture = os.path.join(WORK, "splash.bmp")
    rows = bd.write_bmp(picture, *bd.PICTURE_SIZE)
    staged = stage(WORK, picture)
    print("debian_arm64: staged in %.0f s (dpkg -i %.1f s, update-initramfs -u %.1f s, under "
          "qemu-user)" % (time.monotonic() - start, staged["figures"]["dpkg"],
                          staged["figures"]["update-initramfs"]), flush=True)
    missing = initramfs_has(staged["initrds"]["splash"], [
        "bin/fb_showpicture", "etc/fb_showpicture/splash.bmp", "scripts/init-top/fb-showpicture",
        "scripts/init-bottom/fb-showpicture"])
    missing += [m + " (plain)" for m in initramfs_has(staged["initrds"]["plain"], [
        "scripts/init-top/fb-showpicture"])]
    failed = 0
    if missing:
        print("FAIL arm64 initramfs lacks %s" % ", ".join(missing), flush=True)
        failed += 1
    results = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {}
        for m in machines(smoke):
            initrd = staged["initrds"]["splash" if m.path == "initramfs" else "plain"]
            futures[pool.submit(boot, m, staged["kernel"], staged["image"], initrd, rows,
                                os.path.join(WORK, m.name))] = m.name
        for future in concurrent.futures.as_completed(futures):
            try:
                fig = future.result()
                results.append(fig)
                failed += bd.print_figures(fig)
            except (RuntimeError, OSError, ValueError) as e:
                print("FAIL %s: %s" % (futures[future], e), flush=True)
                failed += 1
            except Exception:  # noqa: BLE001  (a fault of the judgement: this boot's failure)
                print("FAIL %s: judging the boot failed:\n%s" % (
                    futures[future], traceback.format_exc()), flush=True)
                failed += 1
    walls = sorted(f["wall"] for f in results)
    if walls:
        print("debian_arm64: %d boots of %.0f-%.0f s, stage %.0f s" % (
            len(walls), walls[0], walls[-1], time.monotonic() - start), flush=True)
    return results, failed


def boot_arm64(jobs, keep=False, smoke=False):
    """The whole stage, as tests/boot/boot-debian --bench runs it in its
    namespace (smoke: two boots); returns the number of failures (a missing
    tool is one only with CI=true)."""
    try:
        check_tools()
    except bd.Unavailable as e:
        if os.environ.get("CI") == "true":
            print("FAILED debian_arm64: %s (tools/install-deps installs it)" % e, flush=True)
            return 1
        print("SKIPPED debian_arm64: %s" % e, flush=True)
        return 0
    try:
        _, failed = run_stage(jobs, smoke)
    except (RuntimeError, AssertionError, OSError) as e:
        print("FAIL debian_arm64: %s" % e, flush=True)
        failed = 1
    except Exception:  # noqa: BLE001  (any other fault of the stage is its failure)
        print("FAIL debian_arm64:\n%s" % traceback.format_exc(), flush=True)
        failed = 1
    if not keep and not failed:
        shutil.rmtree(WORK, ignore_errors=True)
    return failed


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--stage":
        stage_inside(sys.argv[2], sys.argv[3])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=max(1, min(len(os.sched_getaffinity(0)), 8)))
    parser.add_argument("--keep", action="store_true", help="keep build/boot-debian-arm64")
    parser.add_argument("--smoke", action="store_true",
                        help="two boots, which between them have each display, path and console")
    args = parser.parse_args()
    if not sandbox.inside():
        # The boots too run in a namespace of their own (boot-debian's), with
        # a /tmp of their own: a stage killed part-way leaves nothing.
        try:
            check_tools()
        except bd.Unavailable:
            return boot_arm64(args.jobs, args.keep, args.smoke)  # says why
        return sandbox.run_inside([os.path.abspath(__file__)] + sys.argv[1:])
    sandbox.private_tmp()
    return 1 if boot_arm64(args.jobs, args.keep, args.smoke) else 0


if __name__ == "__main__":
    sys.exit(main())
