# SPDX-License-Identifier: MIT
"""The boot stage's own mount and process namespace, and removal of work
trees that never crosses into a mount.

The stage mounts /proc, /sys and a /dev into Debian roots and loop-mounts
disk images. Done on the host, a run stopped part-way would leave those
mounts behind, and removing its work tree would walk through a bind mount
into the host's own directories. So the stage runs itself in a private
mount namespace and a PID namespace of its own (util-linux's unshare): its
mounts are never seen outside, and when it ends, however it ends, every
process in it is killed and the kernel takes its mounts down. A tmpfs on
/tmp inside keeps its temporary files off the host's too.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys

MARK = "FBSP_SANDBOX"
PR_SET_PDEATHSIG = 1


def inside():
    """Whether this process is the stage in its namespace (its first
    process: a program the stage starts enters one of its own)."""
    return os.environ.get(MARK) == "1" and os.getpid() == 1


def _die_with_parent():
    # Runs in unshare before it starts: killed with SIGKILL when this
    # process dies, however it dies; unshare's --kill-child then kills the
    # namespace's first process, and with it every other.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def run_inside(argv):
    """Runs argv (a Python script and its arguments) in a new private mount
    namespace and PID namespace with a fresh /proc and a tmpfs on /tmp;
    returns its exit status. SIGTERM, SIGHUP or SIGINT here end it at once.
    (unshare itself ignores SIGTERM and SIGINT while it waits.)"""
    if shutil.which("unshare") is None:
        raise OSError("unshare (util-linux) is not installed")
    env = dict(os.environ, **{MARK: "1", "TMPDIR": "/tmp"})
    proc = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
         "--mount-proc", sys.executable] + argv, env=env, preexec_fn=_die_with_parent)

    def stop(signum, frame):
        proc.kill()
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop)
    status = proc.wait()
    return 128 - status if status < 0 else status


def private_tmp():
    """A tmpfs on /tmp, seen only here and gone with the namespace. A source
    tree that is itself in /tmp (a fresh clone there) is bound back into it,
    through /mnt, so that the stage still sees its own files."""
    assert inside()
    tree = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    rel = os.path.relpath(tree, os.path.realpath("/tmp"))
    inside_tmp = not rel.startswith("..")
    if inside_tmp:
        subprocess.run(["mount", "--bind", "/tmp", "/mnt"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=25%", "fbsp-tmp", "/tmp"],
                   check=True)
    if inside_tmp:
        os.makedirs(os.path.join("/tmp", rel))
        subprocess.run(["mount", "--bind", os.path.join("/mnt", rel), os.path.join("/tmp", rel)],
                       check=True)
        subprocess.run(["umount", "-l", "/mnt"], check=True)


def _unescape(field):
    # mountinfo writes space, tab, newline and backslash as octal escapes.
    return field.encode().decode("unicode_escape").encode("latin-1").decode("utf-8", "replace")


def mounts_below(path):
    """The mount points at or below path in this namespace, deepest first."""
    top = os.path.realpath(path)
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = _unescape(line.split()[4])
            if point == top or point.startswith(top.rstrip("/") + "/"):
                found.append(point)
    return sorted(set(found), key=lambda p: (-p.count("/"), p))


def remove_tree(path):
    """Removes a work tree. Whatever is mounted below it is unmounted first,
    which in the stage's private namespace takes nothing from the host; if a
    mount stays, nothing is removed."""
    if not os.path.lexists(path):
        return
    for _ in range(8):  # a mount point may hold several mounts
        for point in mounts_below(path):
            subprocess.run(["umount", point], check=False, capture_output=True)
    left = mounts_below(path)
    if left:
        raise RuntimeError("not removing %s: still mounted below it: %s" % (path, ", ".join(left)))
    shutil.rmtree(path)
