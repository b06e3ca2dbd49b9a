# SPDX-License-Identifier: MIT
"""Kernels, initramfs and QEMU for the end-to-end tests.

A machine boots a Debian kernel with an initramfs holding the test init, the
static program, the pictures and a plan (see init.c). The init reports on the
serial console; when it asks for a screendump the host takes one through QMP
and answers "go".
"""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                     "fb_showpicture")

ARCHES = {
    # Debian architecture -> how to boot it.
    "arm64": {
        "qemu": "qemu-system-aarch64",
        "gcc": "aarch64-linux-gnu-gcc",
        "console": "ttyAMA0",
        "firmware": "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd",
        "args": ["-M", "virt", "-cpu", "cortex-a57", "-m", "512"],
        "display": ["-device", "ramfb"],
    },
    "amd64": {
        "qemu": "qemu-system-x86_64",
        "gcc": "gcc",
        "console": "ttyS0",
        "firmware": None,
        "args": ["-M", "pc", "-m", "512"],
        "display": ["-vga", "std"],
    },
}


MODINFO = "/sbin/modinfo"  # kmod's; /sbin is not on every user's PATH

# The module directories the cache keeps: the display drivers, and virtio for
# virtio-gpu's transport.
KEPT = ["kernel/drivers/gpu", "kernel/drivers/video", "kernel/drivers/virtio"]


class Unavailable(Exception):
    """A prerequisite of the machine is missing; the message says which."""


def _run(cmd, **kw):
    return subprocess.run(cmd, check=False, capture_output=True, text=True, **kw)


def kernel(arch):
    """Returns (vmlinuz, modules directory) of Debian's current kernel for
    `arch`, fetched with apt-get download and unpacked with dpkg -x into the
    cache on first use."""
    meta = "linux-image-" + arch + ":" + arch
    dep = _run(["apt-cache", "depends", meta])
    match = re.search(r"Depends: (linux-image-[0-9][^:\s]*)", dep.stdout)
    if not match:
        # Without package lists for the architecture, fall back on a cached kernel.
        cached = sorted(d for d in os.listdir(CACHE)
                        if d.startswith("linux-image-") and d.endswith("-" + arch)) \
            if os.path.isdir(CACHE) else []
        if not cached:
            raise Unavailable("no package " + meta + " (for arm64: dpkg --add-architecture "
                              "arm64 && apt-get update)")
        package = cached[-1]
    else:
        package = match.group(1)
    release = package[len("linux-image-"):]
    root = os.path.join(CACHE, package)
    vmlinuz = os.path.join(root, "boot", "vmlinuz-" + release)
    modules = os.path.join(root, "lib", "modules", release)
    stamp = os.path.join(root, "kept")
    if os.path.exists(vmlinuz) and os.path.isdir(modules) and os.path.exists(stamp) \
            and open(stamp).read().split() == KEPT:
        return vmlinuz, modules
    os.makedirs(CACHE, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=CACHE) as tmp:
        os.chmod(tmp, 0o755)  # apt's download user must be able to write here
        got = _run(["apt-get", "download", package + ":" + arch], cwd=tmp)
        debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
        if got.returncode != 0 or not debs:
            raise Unavailable("apt-get download " + package + " failed: " + got.stderr.strip())
        unpack = os.path.join(tmp, "root")
        if _run(["dpkg", "-x", os.path.join(tmp, debs[0]), unpack]).returncode != 0:
            raise Unavailable("dpkg -x of " + debs[0] + " failed")
        # Keep only what the machines load: the kernel and the modules of KEPT.
        tree = os.path.join(unpack, "lib", "modules", release)
        kept = [os.path.join(tree, d) for d in KEPT]
        for top, dirs, _ in os.walk(tree):
            for d in list(dirs):
                path = os.path.join(top, d)
                if path in kept:
                    dirs.remove(d)
                elif not any(k.startswith(path + os.sep) for k in kept):
                    shutil.rmtree(path)
                    dirs.remove(d)
        with open(os.path.join(unpack, "kept"), "w") as f:
            f.write(" ".join(KEPT) + "\n")
        shutil.rmtree(root, ignore_errors=True)
        os.rename(unpack, root)
    # Older kernels of this architecture are not needed again.
    for old in os.listdir(CACHE):
        if old.startswith("linux-image-") and old.endswith("-" + arch) and old != package:
            shutil.rmtree(os.path.join(CACHE, old), ignore_errors=True)
    return vmlinuz, modules


def module_load_order(modules, names):
    """The kernel modules `names` and every module they need (modinfo's
    depends field), as paths below `modules`, each after those it needs."""
    files = {}
    for top, _, found in os.walk(modules):
        for f in found:
            if f.endswith(".ko"):
                files[f[:-3].replace("-", "_")] = os.path.relpath(os.path.join(top, f), modules)
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name not in files:
            raise RuntimeError("kernel module %s is not in %s" % (name, modules))
        if files[name] in order:
            return
        got = _run([MODINFO, "-F", "depends", os.path.join(modules, files[name])])
        if got.returncode != 0:
            raise RuntimeError("modinfo %s failed: %s" % (files[name], got.stderr.strip()))
        for dep in got.stdout.strip().split(","):
            if dep:
                visit(dep)
        order.append(files[name])

    for name in names:
        visit(name)
    return order


def check_tools(arch):
    """Raises Unavailable unless QEMU, its firmware and the compiler for `arch`
    are installed."""
    machine = ARCHES[arch]
    for tool in (machine["qemu"], machine["gcc"], MODINFO, "cpio"):
        if shutil.which(tool) is None:
            raise Unavailable(tool + " is not installed")
    if machine["firmware"] and not os.path.exists(machine["firmware"]):
        raise Unavailable(machine["firmware"] + " is not installed (qemu-efi-aarch64)")


def build_init(arch, source, out):
    """Compiles the test init statically for `arch`."""
    cmd = [ARCHES[arch]["gcc"], "-static", "-O2", "-Wall", "-Wextra", "-Werror", "-o", out, source]
    got = _run(cmd)
    if got.returncode != 0:
        raise RuntimeError("building the init failed:\n" + got.stderr)


def write_cpio(path, files):
    """Writes an uncompressed newc initramfs with cpio(1). `files` maps archive
    names to a host path, to bytes, or to None for a directory. The archive
    has no /dev/console: the init opens it on the devtmpfs it mounts."""
    if shutil.which("cpio") is None:
        raise Unavailable("cpio is not installed")
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(path))) as tree:
        for name, src in files.items():
            dest = os.path.join(tree, name)
            if src is None:
                os.makedirs(dest, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            if isinstance(src, bytes):
                with open(dest, "wb") as f:
                    f.write(src)
            else:
                os.symlink(os.path.abspath(src), dest)  # archived as the file (-L)
        os.makedirs(os.path.join(tree, "dev"), exist_ok=True)  # for devtmpfs
        names = []  # each directory before what it holds
        for top, dirs, found in os.walk(tree):
            dirs.sort()
            names += [os.path.relpath(os.path.join(top, n), tree) for n in dirs + sorted(found)]
        with open(path, "wb") as out:
            got = subprocess.run(["cpio", "--create", "--format=newc", "--dereference",
                                  "--quiet"], cwd=tree, input="\n".join(names).encode() + b"\n",
                                 stdout=out, stderr=subprocess.PIPE, check=False)
        if got.returncode != 0:
            raise RuntimeError("cpio failed: " + got.stderr.decode("utf-8", "replace"))


class Qmp:
    def __init__(self, path, deadline, proc):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if proc.poll() is not None:
                    raise RuntimeError("QEMU exited with status %d: %s" % (
                        proc.returncode, proc.stderr.read().decode("utf-8", "replace").strip()))
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        json.loads(self.file.readline())  # greeting
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(name + ": " + reply["error"].get("desc", ""))

    def close(self):
        self.sock.close()


def stop(proc, qmp, wait):
    """Asks the machine's QEMU to quit through QMP (None: no connection),
    and kills it if it has not ended within `wait` seconds."""
    if qmp is not None:
        try:
            qmp.command("quit")
        except (OSError, RuntimeError, ValueError):
            pass
        qmp.close()
    try:
        proc.wait(wait)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# The screendumps kept of those taken until QEMU's end: the last ones may
# show a display that the kernel has switched off on its way down.
KEPT_DUMPS = 8


def boot(arch, vmlinuz, initrd, cmdline, extra_args, workdir, timeout=150, log=None,
         display=None, firmware=True, text_console=False, to_exit=False):
    """Boots a machine and runs its plan. Returns (console lines, screendumps
    by name, seconds from start to the init's first report, total seconds).
    Screendumps are PPM files in `workdir`; a screendump QEMU could not take
    is a string saying why.

    `display` replaces the architecture's display device (QEMU arguments);
    `firmware` False boots the kernel without the architecture's firmware.
    The kernel's text console is kept off the screen (fbcon=map:9) unless
    `text_console` is set: then it sits on fb0, as by the kernel's default.

    With `to_exit` the plan goes on past @@END until the machine powers off
    or reboots (QEMU runs with -no-reboot, so either ends it). From a line
    "@@DUMPS NAME" on, the host takes screendumps as fast as QMP allows
    until QEMU has exited, into KEPT_DUMPS files in turn; dumps[NAME] is
    then (the last of them QEMU finished, oldest first; how many it
    finished)."""
    machine = ARCHES[arch]
    screen_console = "" if text_console else "fbcon=map:9 "
    # A socket's path must be short (108 bytes), whatever the work directory's.
    sockdir = tempfile.mkdtemp(prefix="fbsp-qmp-")
    qmp_path = os.path.join(sockdir, "qmp.sock")
    cmd = [machine["qemu"]] + machine["args"] + (
        machine["display"] if display is None else display) + extra_args + [
        "-smp", "1", "-display", "none", "-no-reboot", "-net",
        "none", "-serial", "stdio", "-monitor", "none",
        "-qmp", "unix:" + qmp_path + ",server=on,wait=off",
        "-kernel", vmlinuz, "-initrd", initrd,
        "-append", "console=" + machine["console"] + " panic=-1 quiet loglevel=3 " +
        screen_console + "rdinit=/init " + cmdline]
    if machine["firmware"] and firmware:
        cmd += ["-bios", machine["firmware"]]
    start = time.monotonic()
    deadline = start + timeout
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    lines, dumps, booted = [], {}, None
    qmp = None
    # The serial console's screendumps and the ones taken until the end share
    # the QMP connection: one command at a time.
    lock = threading.Lock()
    dumpers = []

    def dump_until_exit(name):
        taken, done = 0, []
        while proc.poll() is None:
            path = os.path.join(workdir, "%s-%d.ppm" % (name, taken % KEPT_DUMPS))
            try:
                with lock:
                    qmp.command("screendump", filename=path)
            except (OSError, RuntimeError, ValueError):  # QEMU is going or gone
                break
            taken += 1
            done = [p for p in done if p != path][-(KEPT_DUMPS - 1):] + [path]
        dumps[name] = (done, taken)

    try:
        qmp = Qmp(qmp_path, deadline, proc)
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if log is not None:
                log.write("[%7.3f] %s\n" % (time.monotonic() - start, line))
            at = line.find("@@")
            if at < 0:
                continue
            line = line[at:]
            lines.append(line)
            if line.startswith("@@BOOT") and booted is None:
                booted = time.monotonic() - start
            elif line.startswith("@@DUMP "):
                name = line.split()[1]
                path = os.path.join(workdir, name + ".ppm")
                try:
                    with lock:
                        qmp.command("screendump", filename=path)
                    dumps[name] = path
                except RuntimeError as e:  # e.g. no display output yet
                    dumps[name] = str(e)
                proc.stdin.write(b"go\n")
                proc.stdin.flush()
            elif line.startswith("@@DUMPS ") and to_exit:
                dumper = threading.Thread(target=dump_until_exit, args=(line.split()[1],))
                dumper.start()
                dumpers.append(dumper)
            elif line == "@@END" and not to_exit:
                break
        if to_exit:
            proc.wait()
    finally:
        killer.cancel()
        stop(proc, qmp, 10)
        for dumper in dumpers:  # done once QEMU has gone
            dumper.join()
        shutil.rmtree(sockdir, ignore_errors=True)
        err = proc.stderr.read().decode("utf-8", "replace") if not proc.stderr.closed else ""
        proc.stdout.close()
        proc.stderr.close()
        proc.stdin.close()
    if "@@END" not in lines:
        raise RuntimeError("the machine stopped before the end of its plan (%s)%s" % (
            "timeout" if time.monotonic() >= deadline else "exit %s" % proc.returncode,
            ": " + err.strip() if err.strip() else ""))
    return lines, dumps, booted, time.monotonic() - start
