# SPDX-License-Identifier: MIT
"""What the package costs the boot of a Debian release: tests/boot/boot-debian
--bench.

The VGA machine of boot-debian with the console off (bochs-drm, 1280x800,
the instruction-counted clock of a 1000 MIPS processor) boots through each
path in three ways, `boots` times each, interleaved:

- with the picture: the package installed, splash.bmp in place;
- without a picture: the package installed, no picture (the unit starts in
  its sandbox only to say so);
- without the package: the same cached root, the package never installed,
  its initramfs made by the same generator of the same release (a user's
  boot before installing it): initramfs-tools, or dracut on the releases
  whose initramfs it makes (Debian 14), where both paths' initramfs are
  dracut's systemd one.

The machine of each path keeps its own initramfs modules in all three: with
bochs in the initramfs for the initramfs path (the README's step for
drawing from the initramfs), without for the unit's, so that only the
package differs. Every boot is judged as boot-debian judges one; the root
without the package must have the same kernel and an initramfs without the
splash, and its boots no fb-showpicture.service (an empty Before=) and no
line of the splash in their logs. The cost of a path is the difference of
the medians of the time the default target was reached, with the picture
against without the package; the goal is 20 ms (ADDED_LIMIT). Against the boot without a
picture it is reported beside. So is the processor time of the unit's last
run (systemd's CPUUsageNSec) for each path and kind.

Every boot then powers off, and the poweroff is timed from the command to
the kernel's last line. Every other boot with the picture (the paths take
turns) masks the shutdown unit first: the boot's picture was drawn, but no shutdown
picture is. The shutdown picture's cost, against those, may be no more
than the shutdown unit's run (the drawing: the shutdown waits for nothing
else) and ADDED_LIMIT for the noise. Beside it: the poweroff with the
picture against without the package (which never drew at all), and
without a picture against without the package (the unit's conditions
end it without a process).

The part's work goes on in boot-debian's namespace, with its functions (bd),
after its stage() or stage_dracut() has made what the machines with the
package boot.
"""

import filecmp
import glob
import os
import shutil
import statistics
import sys
import time

# Each kind of boot of a path: its name in the figures and the machine's
# arguments.
KINDS = (("picture", {}),
         ("no picture", {"splash": False}),
         ("no package", {"splash": False, "installed": False}))
SAID = {"picture": "with the picture", "no picture": "without a picture",
        "no package": "without the package"}
PATHS = ("initramfs", "unit")


def stage_without_package(bd, base, release):
    """The disk image and the two initramfs images of the machine without the
    package: a copy of the base root with only what every boot-debian root
    has beside the package (the boot report, the machine ID). Adds
    "nopackage" to images and "nopackage-unit", "nopackage-initramfs" to
    initrds of the machine, returned as (images, initrds)."""
    root = os.path.join(bd.WORK, "root-nopackage")
    bd.sandbox.remove_tree(root)
    bd.run(["cp", "-a", base, root])
    bd.install_report(root)
    with open(os.path.join(root, "etc/machine-id"), "w") as f:
        f.write(bd.MACHINE_ID + "\n")
    dracut = release in bd.DRACUT_RELEASES
    if dracut:
        # As stage_dracut() makes the images of the root with the package.
        os.makedirs(os.path.join(root, "etc/dracut.conf.d"), exist_ok=True)
        with open(os.path.join(root, "etc/dracut.conf.d/50-staging.conf"), "w") as f:
            f.write(bd.DRACUT_CONF)
    kernel = sorted(glob.glob(os.path.join(root, "boot", "vmlinuz-*")))[-1]
    # The same kernel as the machines with the package boot.
    if not filecmp.cmp(kernel, os.path.join(bd.WORK, "vmlinuz"), shallow=False):
        raise RuntimeError("the root without the package has another kernel, %s" % kernel)
    initrd = os.path.join(root, "boot", "initrd.img-" + os.path.basename(kernel)[len("vmlinuz-"):])
    images, initrds = {}, {}
    with bd.Chroot(root) as chroot:
        # Made again as the package's trigger makes it in the other root,
        # after the machine ID: the same generator on the same files.
        chroot("update-initramfs", "-u")
        initrds["nopackage-unit"] = os.path.join(bd.WORK, "initrd-nopackage-unit")
        shutil.copy(initrd, initrds["nopackage-unit"])
        if dracut:
            with open(os.path.join(root, "etc/dracut.conf.d/fb-showpicture-display.conf"),
                      "w") as f:
                f.write(bd.DRACUT_DRIVER_CONF)
        else:
            with open(os.path.join(root, "etc/initramfs-tools/modules"), "a") as f:
                f.write("bochs\n")
        chroot("update-initramfs", "-u")
        initrds["nopackage-initramfs"] = os.path.join(bd.WORK, "initrd-nopackage-initramfs")
        shutil.copy(initrd, initrds["nopackage-initramfs"])
        listings = {}
        for which, path in initrds.items():
            if dracut:
                shutil.copy(path, initrd)
                listings[which] = "\n".join(bd.lsinitrd(chroot, initrd[len(root):]))
            else:
                listings[which] = bd.run(["lsinitramfs", path])
    for which, listing in listings.items():
        if "fb_showpicture" in listing or "fb-showpicture" in listing:
            raise AssertionError("%s holds the splash without the package" % which)
    if "/bochs.ko" not in listings["nopackage-initramfs"]:
        raise AssertionError("the initramfs of the initramfs path lacks bochs without the package")
    images["nopackage"] = bd.make_image(root, "root-nopackage.img")
    bd.sandbox.remove_tree(root)
    return images, initrds


def machines(bd, release, boots, paths):
    """The bench's boots of release: for each round, each path, the three kinds
    in an order turned by one each round."""
    dracut = release in bd.DRACUT_RELEASES
    batch = []
    for i in range(boots):
        for path in paths:
            turn = KINDS[i % len(KINDS):] + KINDS[:i % len(KINDS)]
            for kind, options in turn:
                name = "debian%s-vga-%s-console-off-%s-%d" % (release, path,
                                                               kind.replace(" ", ""), i)
                masked = kind == "picture" and (i + paths.index(path)) % 2 == 1
                batch.append((kind, bd.Machine(name, "vga", path, "off", dracut=dracut,
                                               shutdown="poweroff", shutdown_masked=masked,
                                               **options)))
    return batch


def kind_of(fig):
    m = fig["machine"]
    return "no package" if not m.installed else "picture" if m.splash else "no picture"


def median_ms(values):
    return "%.1f ms" % (statistics.median(values) * 1000) if values else "-"


def shutdown_cost(bd, release, results, smoke):
    """The poweroff's figures of the boots of both paths together (the
    shutdown is the same whichever drew at boot); returns 1 if the shutdown
    picture cost it more than its goal (not judged with smoke)."""
    good = [f for f in results if "shutdown" in f and not f["problems"]]
    ways = (("picture", "with the shutdown picture"),
            ("masked", "with the boot's picture, the shutdown unit masked"),
            ("no picture", SAID["no picture"]), ("no package", SAID["no package"]))

    def way(f):
        return "masked" if f["machine"].shutdown_masked else kind_of(f)
    took = {w: [f["shutdown"] for f in good if way(f) == w] for w, _ in ways}
    if not all(took.values()):
        print("%s bench Debian %s: no poweroff timed of each kind: %s" % (
            "note:" if smoke else "FAIL", release, {w: len(t) for w, t in took.items()}),
            flush=True)
        return 0 if smoke else 1
    med = {w: statistics.median(t) for w, t in took.items()}
    runs = [f["shutdown_job"] for f in good if "shutdown_job" in f]
    run = statistics.median(runs) if runs else 0.0
    added = med["picture"] - med["masked"]
    print("bench Debian %s: poweroff from the command to the kernel's last line, medians "
          "(range, boots): %s" % (release, ", ".join(
              "%s %.3f s (%.3f-%.3f, %d)" % (said, med[w], min(took[w]), max(took[w]),
                                             len(took[w])) for w, said in ways)), flush=True)
    print("bench Debian %s: the shutdown picture adds %+.1f ms to the poweroff (goal: at most "
          "its unit's run, median %.1f ms, and %.0f ms%s); with the picture against without "
          "the package %+.1f ms; without a picture against without the package %+.1f ms" % (
              release, added * 1000, run * 1000, bd.ADDED_LIMIT * 1000,
              ", not judged in a smoke run" if smoke else "",
              (med["picture"] - med["no package"]) * 1000,
              (med["no picture"] - med["no package"]) * 1000), flush=True)
    if smoke or added <= run + bd.ADDED_LIMIT:
        return 0
    print("FAIL bench Debian %s: the shutdown picture added %.1f ms to the poweroff" % (
        release, added * 1000), flush=True)
    return 1


def bench(bd, release, boots, jobs, base, deb, paths=PATHS, smoke=False):
    """Stages release's machines with and without the package and boots them;
    prints the figures. Returns how many boots or figures failed; with smoke,
    the cost is printed but not judged."""
    start = time.monotonic()
    if release in bd.DRACUT_RELEASES:
        kernel, images, initrds, pictures, _ = bd.stage_dracut(base, deb, bench=True)
    else:
        kernel, images, initrds, pictures, _ = bd.stage(base, deb)
    more_images, more_initrds = stage_without_package(bd, base, release)
    images.update(more_images)
    initrds.update(more_initrds)
    print("bench Debian %s: staged in %.0f s" % (release, time.monotonic() - start), flush=True)
    batch = [m for _, m in machines(bd, release, boots, paths)]
    results = []
    failed = bd.run_boots(batch, jobs, kernel, images, initrds, pictures, results)
    for path in paths:
        same = [f for f in results if f["machine"].path == path and f["target"] and
                not f["problems"]]
        target = {kind: [f["target"] for f in same if kind_of(f) == kind] for kind, _ in KINDS}
        for kind, _ in KINDS:
            if not target[kind]:
                print("FAIL bench Debian %s: through the %s no boot %s reached its default target"
                      % (release, path, SAID[kind]))
                failed += 1
        if not all(target.values()):
            continue
        med = {kind: statistics.median(t) for kind, t in target.items()}
        added = med["picture"] - med["no package"]
        print("bench Debian %s: through the %s the default target, medians (range, boots): "
              "%s" % (release, path, ", ".join(
                  "%s %.3f s (%.3f-%.3f, %d)" % (SAID[kind], med[kind], min(target[kind]),
                                                 max(target[kind]), len(target[kind]))
                  for kind, _ in KINDS)), flush=True)
        print("bench Debian %s: through the %s the package adds %+.1f ms against the boot "
              "without it (goal: at most %.0f ms%s); with against without a picture %+.1f ms; "
              "without a picture against without the package %+.1f ms" % (
                  release, path, added * 1000, bd.ADDED_LIMIT * 1000,
                  ", not judged in a smoke run" if smoke else "",
                  (med["picture"] - med["no picture"]) * 1000,
                  (med["no picture"] - med["no package"]) * 1000), flush=True)
        if added > bd.ADDED_LIMIT and not smoke:
            print("FAIL bench Debian %s: through the %s the package added %.1f ms to the boot" % (
                release, path, added * 1000), flush=True)
            failed += 1
        # The unit's last run: with the picture through the unit it drew;
        # without one it said so; through the initramfs its condition ended
        # it without a process (systemd counts nothing then).
        cpu = {kind: [f["cpu"] for f in same if kind_of(f) == kind and "cpu" in f]
               for kind, _ in KINDS[:2]}
        print("bench Debian %s: through the %s the processor time of fb-showpicture.service's "
              "last run, median: with the picture %s (%d boots), without %s (%d boots)" % (
                  release, path, median_ms(cpu["picture"]), len(cpu["picture"]),
                  median_ms(cpu["no picture"]), len(cpu["no picture"])), flush=True)
    failed += shutdown_cost(bd, release, results, smoke)
    starts = {path: [f["start"] for f in results if "start" in f and f["machine"].path == path]
              for path in paths}
    for path in paths:
        if starts[path]:
            print("bench Debian %s: through the %s the program started after fb0 was there: "
                  "median %.3f s, at most %.3f s over %d boots" % (
                      release, path, statistics.median(starts[path]), max(starts[path]),
                      len(starts[path])), flush=True)
    print("bench Debian %s: %d boots, %d failed, %.0f s" % (
        release, len(results), failed, time.monotonic() - start), flush=True)
    return failed


def run_parts(bd, args):
    """boot-debian --bench: each part asked for (--only; all of them without,
    or the release's own with --path) in turn. A part that fails, with a
    traceback or with failed boots, is reported in a line naming it, and the
    next part runs; the exit status is 1 if any failed."""
    import traceback
    parts = args.only or (["debian"] if args.paths else ["debian", "arm64", "pictures"])
    boots = 1 if args.smoke else args.boots
    made = {}
    # The pictures' images are initramfs-tools' (bench_pictures.py): on a
    # release whose initramfs dracut makes, the newest other one's.
    pictures_release = args.debian if args.debian not in bd.DRACUT_RELEASES else max(
        set(bd.RELEASES) - bd.DRACUT_RELEASES, key=int)

    def package():
        if "deb" not in made:
            made["deb"] = bd.build_package()
        return made["deb"]

    def run(part):
        if part == "debian":
            return bench(bd, args.debian, boots, args.jobs, bd.base_root(args.debian), package(),
                         args.paths or PATHS, args.smoke)
        if part == "arm64":
            # The arm64 package on arm64 Debian, on the host's clock: too
            # long for the test stage on two processors.
            import debian_arm64
            return debian_arm64.boot_arm64(args.jobs, args.keep, smoke=args.smoke)
        # What a set of full-screen pictures beside splash.bmp costs
        # through the initramfs, on a root of its own.
        import bench_pictures
        return bench_pictures.bench(bd, boots, args.jobs, bd.base_root(pictures_release),
                                    package(), args.keep)

    names = {"debian": "Debian %s" % args.debian, "arm64": "arm64 Debian",
             "pictures": "pictures (Debian %s)" % pictures_release}
    failed = []
    for part in parts:
        start = time.monotonic()
        try:
            count = run(part)
        except Exception:  # noqa: BLE001  (any fault of a part is that part's)
            traceback.print_exc()
            sys.stdout.flush()
            count = None
        took = time.monotonic() - start
        if count is None:
            print("FAILED bench part %s: it stopped with the error above (%.0f s)" % (
                names[part], took), flush=True)
        elif count:
            print("FAILED bench part %s: %d failures (%.0f s)" % (names[part], count, took),
                  flush=True)
        else:
            print("ok bench part %s%s (%.0f s)" % (names[part], ", smoke run" if args.smoke else "",
                                                  took), flush=True)
        if count != 0:
            failed.append(names[part])
    if failed:
        print("boot-debian --bench: %d of %d parts failed: %s" % (len(failed), len(parts),
                                                                  ", ".join(failed)), flush=True)
        return 1
    if not args.keep:
        bd.sandbox.remove_tree(bd.WORK)
    return 0
