# SPDX-License-Identifier: MIT
SUMMARY = "Boot splash: draws an uncompressed BMP picture on /dev/fb0"
DESCRIPTION = "fb_showpicture draws an uncompressed BMP picture centred and \
unscaled into the screen memory of /dev/fb0, pans the display to it, holds \
one second and exits. With systemd or SysV/BusyBox init it shows \
/etc/fb_showpicture/splash.bmp at boot; with systemd, \
/etc/fb_showpicture/shutdown.bmp (else the boot picture) at poweroff and \
reboot."
SECTION = "graphics"

require fb-showpicture.inc

# The boot splash of the distribution's init system. With both systemd and
# SysV init in DISTRO_FEATURES the image boots with systemd, as the
# systemd class has it: the unit alone is installed, and update-rc.d is
# told so. Without either, the program alone.
FB_SHOWPICTURE_BOOT_SPLASH = "${@bb.utils.contains('DISTRO_FEATURES', 'systemd', 'systemd', \
    bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'busybox', 'none', d), d)}"

inherit cmake systemd update-rc.d
# The unit runs the program as this user, with the group video for /dev/fb0.
inherit ${@'useradd' if d.getVar('FB_SHOWPICTURE_BOOT_SPLASH') == 'systemd' else ''}

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DFBSP_BOOT_SPLASH=${FB_SHOWPICTURE_BOOT_SPLASH}"

# The boot's unit, and the shutdown's, which draws shutdown.bmp (else the
# boot's picture) at poweroff and reboot once the other services have
# stopped.
SYSTEMD_SERVICE:${PN} = "fb-showpicture.service fb-showpicture-shutdown.service"
USERADD_PACKAGES = "${PN}"
USERADD_PARAM:${PN} = "--system --user-group --no-create-home --home-dir / \
    --shell ${base_sbindir}/nologin --comment 'fb_showpicture boot splash' _fb-showpicture"

# The BusyBox set's script, which BusyBox's rcS and SysV init's rc both run
# from /etc/rcS.d: after sysfs.sh (S02) has mounted /proc and /sys, which it
# reads, and before udev (S04), which often loads the display driver. It
# returns at once and waits for /dev/fb0 in the background.
INITSCRIPT_NAME = "fb-showpicture"
INITSCRIPT_PARAMS = "start 03 S ."
INHIBIT_UPDATERCD_BBCLASS = "${@'1' if d.getVar('FB_SHOWPICTURE_BOOT_SPLASH') != 'busybox' else ''}"

# The pictures: a bbappend adds file://splash.bmp to SRC_URI (README), and
# pictures for single screen sizes beside it (file://splash-1024x768.bmp);
# so too the shutdown's, file://shutdown.bmp and file://shutdown-WxH.bmp.
# They go to /etc/fb_showpicture, in a package of their own, which the
# program's recommends.
def fb_showpicture_pictures(d):
    import os, re
    pictures = []
    for uri in (d.getVar('SRC_URI') or '').split():
        if uri.startswith('file://'):
            path = uri[len('file://'):].split(';')[0]
            if re.fullmatch(r'(splash|shutdown)(-[1-9][0-9]*x[1-9][0-9]*)?\.bmp',
                            os.path.basename(path)):
                pictures.append(path)
    return ' '.join(pictures)
FB_SHOWPICTURE_PICTURES = "${@fb_showpicture_pictures(d)}"
# Where file:// sources are unpacked: UNPACKDIR from styhead on.
FB_SHOWPICTURE_UNPACKDIR = "${@d.getVar('UNPACKDIR') or d.getVar('WORKDIR')}"

# The project's systemd set is that of Debian: besides the units and the udev
# rule that start the program at the boot and the shutdown it holds the
# initramfs-tools hook and scripts, the dracut module and the units that
# refresh an initramfs, which such an image has no use for. So the program
# is installed alone, and the boot splash aside in the build directory, from
# which the files of the init system are taken.
do_install() {
	DESTDIR='${D}' cmake --install '${B}' --component fb_showpicture
	splash='${B}/boot-splash'
	rm -rf "$splash"
	DESTDIR="$splash" cmake --install '${B}' --component boot_splash
	case '${FB_SHOWPICTURE_BOOT_SPLASH}' in
	systemd)
		for unit in fb-showpicture.service fb-showpicture-shutdown.service; do
			install -D -m 0644 "$splash${nonarch_libdir}/systemd/system/$unit" \
				"${D}${systemd_system_unitdir}/$unit"
		done
		# The shutdown unit's command, where its ExecStart= names it.
		install -D -m 0755 "$splash${nonarch_libdir}/fb-showpicture/shutdown-splash" \
			'${D}${nonarch_libdir}/fb-showpicture/shutdown-splash'
		install -D -m 0644 "$splash${nonarch_libdir}/udev/rules.d/70-fb-showpicture.rules" \
			'${D}${nonarch_base_libdir}/udev/rules.d/70-fb-showpicture.rules'
		install -D -m 0644 "$splash${sysconfdir}/default/fb-showpicture" \
			'${D}${sysconfdir}/default/fb-showpicture'
		;;
	busybox)
		install -D -m 0755 "$splash${sysconfdir}/init.d/S01fb-showpicture" \
			'${D}${sysconfdir}/init.d/${INITSCRIPT_NAME}'
		install -D -m 0644 "$splash${sysconfdir}/default/fb-showpicture" \
			'${D}${sysconfdir}/default/fb-showpicture'
		;;
	esac
	install -d '${D}${sysconfdir}/fb_showpicture'
	for picture in ${FB_SHOWPICTURE_PICTURES}; do
		install -m 0644 "${FB_SHOWPICTURE_UNPACKDIR}/$picture" '${D}${sysconfdir}/fb_showpicture/'
	done
}

FILES:${PN} += "${nonarch_libdir}/fb-showpicture"
PACKAGES =+ "${PN}-picture"
FILES:${PN}-picture = "${sysconfdir}/fb_showpicture/*.bmp"
RRECOMMENDS:${PN} = "${@'${PN}-picture' if d.getVar('FB_SHOWPICTURE_PICTURES') else ''}"
CONFFILES:${PN} = "${@'${sysconfdir}/default/fb-showpicture' if d.getVar('FB_SHOWPICTURE_BOOT_SPLASH') != 'none' else ''}"
