# SPDX-License-Identifier: MIT
"""What a set of full-screen pictures beside splash.bmp costs the boot
through the initramfs.

The hook copies splash.bmp and every splash-WIDTHxHEIGHT.bmp beside it into
the initramfs, so a set makes the initramfs larger and the kernel takes
longer to unpack it. Here the VGA machine of tests/boot/boot-debian
(bochs-drm in the initramfs, console off fb0, 1280x800) boots the same disk
with three initramfs images made by update-initramfs in the root:

- alone: splash.bmp, doc/demo.png prepared for the machine's own screen
  (on a background colour that tells it from the set's pictures);
- set: the same and the README's set, splash-1024x768.bmp,
  splash-1280x720.bmp and splash-1920x1080.bmp, made by
  fb_showpicture-prepare --format XRGB8888 from doc/demo.png (the logo
  centred on black, as the README's command writes them);
- set-enlarged: the same set with --enlarge, the picture filling each screen
  (smooth gradients that compress less than black does).

None of the set is for 1280x800, so every boot shows splash.bmp: only the
initramfs differs. The boots alternate, each counting time in instructions
(QEMU's -icount, as boot-debian's --bench), and the cost is the difference of
the medians of the time the default target was reached. Every boot is judged
as boot-debian judges one (the picture on the screen, the log naming
splash.bmp, the program's start, nothing waiting), and the set's pictures
must not be on the screen.

Not measured: QEMU's -initrd puts the file into the guest's memory for
nothing, so a boot loader's reading of the larger file from storage is not
in the figure; the compressed sizes printed are what it reads.

Run by tests/boot/boot-debian --bench (--only pictures: this part alone),
in its namespace, with its functions (bd) and its cached Debian root.
"""

import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(REPO, "build", "boot-debian-pictures")
PREPARE = os.path.join(REPO, "prepare", "fb_showpicture-prepare")
SOURCE = os.path.join(REPO, "doc", "demo.png")
FORMAT = "XRGB8888"  # 32 bpp, bochs-drm's layout
OWN_SCREEN = "1280x800"  # -device VGA's default, splash.bmp's size
# splash.bmp on a colour of its own: the set's pictures on black, centred
# on the screen as the program centres them, would be the same screen.
SPLASH_BACKGROUND = "#203048"
SET = ("1024x768", "1280x720", "1920x1080")
# initramfs: what the prepare tool is given for the set, or None for none.
VARIANTS = (("alone", None), ("set", []), ("set-enlarged", ["--enlarge"]))
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"

sys.path.insert(0, HERE)
import sandbox  # noqa: E402  (boot-debian's namespace)


def read_bmp_rows(path):
    """The rows, top to bottom, of a 32- or 24-bit BMP file as a screendump
    of a screen of its layout holds them (RGB bytes): its blue, green and
    red bytes, its pixel rows stored bottom-up and padded to 4 bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("%s is not a BMP file" % path)
    offset = int.from_bytes(data[10:14], "little")
    w = int.from_bytes(data[18:22], "little", signed=True)
    h = int.from_bytes(data[22:26], "little", signed=True)
    step = int.from_bytes(data[28:30], "little") // 8
    if w <= 0 or h <= 0 or step not in (3, 4):
        raise ValueError("%s: %dx%d of %d bytes a pixel" % (path, w, h, step))
    stride = (w * step + 3) & ~3
    rows = []
    for y in range(h):
        at = offset + (h - 1 - y) * stride
        row = data[at:at + w * step]
        rgb = bytearray(w * 3)
        rgb[0::3] = row[2::step]
        rgb[1::3] = row[1::step]
        rgb[2::3] = row[0::step]
        rows.append(bytes(rgb))
    return rows


def unpacked_size(initrd):
    """The bytes of the archive the kernel unpacks: the file as it is up to
    its first zstd frame (an uncompressed early cpio), and that decompressed."""
    with open(initrd, "rb") as f:
        data = f.read()
    at = data.find(ZSTD_MAGIC)
    if at < 0:
        raise RuntimeError("%s holds no zstd-compressed archive" % initrd)
    got = subprocess.run(["zstd", "-dc"], input=data[at:], capture_output=True, check=True)
    return at + len(got.stdout)


def listed_sizes(bd, initrd):
    """path: size of every file in the initramfs under etc/fb_showpicture,
    and how often each path is there."""
    listing = bd.run(["lsinitramfs", "-l", initrd])
    sizes, count = {}, {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 9 and fields[-1].startswith("etc/fb_showpicture/") and \
                fields[0].startswith("-"):
            sizes[fields[-1]] = int(fields[4])
            count[fields[-1]] = count.get(fields[-1], 0) + 1
    return sizes, count


def prepare(args):
    got = subprocess.run(["/usr/bin/python3", PREPARE] + args, capture_output=True, text=True)
    if got.returncode != 0:
        raise RuntimeError("fb_showpicture-prepare %s failed (%d):\n%s%s" % (
            " ".join(args), got.returncode, got.stdout, got.stderr))


def stage(bd, base, deb):
    """A copy of the base root with the package installed by dpkg, boot-debian's
    boot report, bochs in the initramfs and splash.bmp; the initramfs of each
    variant, checked by its listing; one disk image for all. Returns (kernel,
    disk, {variant: initrd}, splash.bmp's rows, {variant: {name: rows}} of
    each set, {variant: {what: figure}})."""
    root = os.path.join(WORK, "root")
    sandbox.remove_tree(root)
    bd.run(["cp", "-a", base, root])
    shutil.copy(deb, os.path.join(root, "tmp", "fb-showpicture.deb"))
    bd.install_report(root)
    with open(os.path.join(root, "etc/machine-id"), "w") as f:
        f.write(bd.MACHINE_ID + "\n")
    kernel = sorted(f for f in os.listdir(os.path.join(root, "boot"))
                    if f.startswith("vmlinuz-"))[-1]
    shutil.copy(os.path.join(root, "boot", kernel), os.path.join(WORK, "vmlinuz"))
    initrd = os.path.join(root, "boot", "initrd.img-" + kernel[len("vmlinuz-"):])
    folder = os.path.dirname(root + bd.PICTURE)
    initrds, sizes, pictures = {}, {}, {}
    with bd.Chroot(root) as chroot:
        chroot("dpkg", "-i", "/tmp/fb-showpicture.deb")
        os.remove(os.path.join(root, "tmp", "fb-showpicture.deb"))
        with open(os.path.join(root, "etc/initramfs-tools/modules"), "a") as f:
            f.write("bochs\n")
        os.makedirs(folder, exist_ok=True)
        prepare(["--screen", OWN_SCREEN, "--format", FORMAT, "--background", SPLASH_BACKGROUND,
                 SOURCE, root + bd.PICTURE])
        rows = read_bmp_rows(root + bd.PICTURE)
        for variant, options in VARIANTS:
            for size in SET:
                name = os.path.join(folder, "splash-%s.bmp" % size)
                if os.path.exists(name):
                    os.remove(name)
            if options is not None:
                prepare(["--screen", ",".join(SET), "--format", FORMAT] + options +
                        [SOURCE, folder + "/"])
            start = time.monotonic()
            out = chroot("update-initramfs", "-u")
            took = time.monotonic() - start
            if "no boot splash" in out:
                raise AssertionError("the hook did not find the picture:\n" + out)
            initrds[variant] = os.path.join(WORK, "initrd-" + variant)
            shutil.copy(initrd, initrds[variant])
            files = {"splash.bmp": os.path.getsize(root + bd.PICTURE)}
            if options is not None:
                for size in SET:
                    name = "splash-%s.bmp" % size
                    files[name] = os.path.getsize(os.path.join(folder, name))
                    pictures.setdefault(variant, {})[name] = read_bmp_rows(
                        os.path.join(folder, name))
            check_listing(bd, initrds[variant], files)
            sizes[variant] = {"compressed": os.path.getsize(initrds[variant]),
                              "unpacked": unpacked_size(initrds[variant]),
                              "pictures": sum(files.values()),
                              "update-initramfs": took}
    # One disk, the root as the set's user has it: the boots differ only in
    # the initramfs. boot-debian's make_image writes into its work folder.
    disk = os.path.join(WORK, "root.img")
    shutil.move(bd.make_image(root, "root-pictures.img"), disk)
    sandbox.remove_tree(root)
    return os.path.join(WORK, "vmlinuz"), disk, initrds, rows, pictures, sizes


def check_listing(bd, initrd, files):
    """The initramfs holds each picture once, of its size, and no other."""
    listed, count = listed_sizes(bd, initrd)
    want = {"etc/fb_showpicture/" + name: size for name, size in files.items()}
    if listed != want or any(n != 1 for n in count.values()):
        raise AssertionError("%s holds %s (times: %s), not %s" % (
            os.path.basename(initrd), listed, count, want))


def init_time(workdir):
    """When the kernel ran /init (the initramfs unpacked), from the boot's
    report, which boot-debian's boot() logs from the report's own serial line
    (report.log; console.log is the console's); None if it is not there."""
    try:
        with open(os.path.join(workdir, "report.log")) as f:
            for line in f:
                m = re.search(r"@@KMSG \[\s*([0-9.]+)\] .*Run /init as init process", line)
                if m:
                    return float(m.group(1))
    except OSError:
        pass
    return None


def bench(bd, boots, jobs, base, deb, keep=False):
    """Stages, then boots the VGA machine `boots` times with each initramfs,
    alternated; prints the medians and the sizes. Returns how many boots or
    checks failed. The work folder stays with keep or a failure."""
    start = time.monotonic()
    sandbox.remove_tree(WORK)
    os.makedirs(WORK)
    try:
        kernel, disk, initrds, rows, pictures, sizes = stage(bd, base, deb)
    except (RuntimeError, AssertionError, OSError, ValueError,
            subprocess.CalledProcessError) as e:
        print("FAIL bench_pictures: %s" % e, flush=True)
        return 1
    print("bench_pictures: staged in %.0f s" % (time.monotonic() - start), flush=True)
    names = [v for v, _ in VARIANTS]
    batch = []
    for i in range(boots):
        turn = names[i % len(names):] + names[:i % len(names)]
        batch += [(v, bd.Machine("vga-initramfs-console-off-%s-%d" % (v, i), "vga", "initramfs",
                                 "off")) for v in turn]
    failed, results = 0, {v: [] for v in names}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(bd.boot, m, kernel, disk, initrds[v], rows,
                               os.path.join(WORK, m.name), others=pictures.get(v)): (v, m)
                   for v, m in batch}
        for future in concurrent.futures.as_completed(futures):
            variant, machine = futures[future]
            try:
                fig = future.result()
            except (RuntimeError, OSError, ValueError) as e:
                print("FAIL %s: %s" % (machine.name, e), flush=True)
                failed += 1
                continue
            failed += bd.print_figures(fig)
            if not fig["problems"]:
                fig["init"] = init_time(os.path.join(WORK, machine.name))
                results[variant].append(fig)
    failed += report(results, sizes, boots)
    print("bench_pictures: %d boots, %d failed, %.0f s" % (
        sum(len(r) for r in results.values()), failed, time.monotonic() - start), flush=True)
    if not keep and not failed:
        sandbox.remove_tree(WORK)
    return failed


def report(results, sizes, boots):
    """Prints the figures of each variant against splash.bmp alone; returns 1
    if a variant has no boot to judge."""
    failed = 0
    for variant, _ in VARIANTS:
        s = sizes[variant]
        print("bench_pictures: %s: initramfs %d bytes compressed, %d unpacked, pictures %d bytes"
              " (update-initramfs %.1f s)" % (variant, s["compressed"], s["unpacked"],
                                              s["pictures"], s["update-initramfs"]), flush=True)
    base = results["alone"]
    for variant, _ in VARIANTS:
        targets = [f["target"] for f in results[variant]]
        inits = [f["init"] for f in results[variant] if f["init"] is not None]
        if not targets or not inits:
            print("FAIL bench_pictures: no boot of %s to measure" % variant, flush=True)
            failed += 1
            continue
        print("bench_pictures: %s: default target median %.3f s (%.3f-%.3f), /init run at "
              "median %.3f s (%.3f-%.3f), %d boots of %d" % (
                  variant, statistics.median(targets), min(targets), max(targets),
                  statistics.median(inits), min(inits), max(inits), len(targets), boots),
              flush=True)
    if failed:
        return failed
    for variant, _ in VARIANTS[1:]:
        grown = sizes[variant]["compressed"] - sizes["alone"]["compressed"]
        added = sizes[variant]["pictures"] - sizes["alone"]["pictures"]
        cost = statistics.median(f["target"] for f in results[variant]) - \
            statistics.median(f["target"] for f in base)
        kernel = statistics.median(f["init"] for f in results[variant]) - \
            statistics.median(f["init"] for f in base)
        print("bench_pictures: %s against splash.bmp alone: %+.1f ms to the default target "
              "(%+.1f ms of it before /init), initramfs %+d bytes compressed for %d bytes of "
              "pictures (%.1f %%)" % (variant, cost * 1000, kernel * 1000, grown, added,
                                      100.0 * grown / added), flush=True)
    return 0
