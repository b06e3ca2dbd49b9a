################################################################################
#
# fb-showpicture
#
################################################################################

# SPDX-License-Identifier: MIT

# Built from the source tree this external tree is part of, at the version
# its CMakeLists.txt declares.
FB_SHOWPICTURE_SITE = $(BR2_EXTERNAL_FB_SHOWPICTURE_PATH)/../..
FB_SHOWPICTURE_SITE_METHOD = local
FB_SHOWPICTURE_VERSION = $(shell sed -n \
	's/^project.fb_showpicture VERSION \([0-9.]*\).*/\1/p' \
	$(FB_SHOWPICTURE_SITE)/CMakeLists.txt)
# The developer's own build trees are no part of the source.
FB_SHOWPICTURE_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude /build
FB_SHOWPICTURE_LICENSE = MIT
FB_SHOWPICTURE_LICENSE_FILES = LICENSE

FB_SHOWPICTURE_CONF_OPTS = -DBUILD_TESTING=OFF

# The boot splash of the image's init system. The project's systemd set is
# that of Debian: besides the units and the udev rule that start the program
# at the boot and the shutdown it holds the initramfs-tools hook and scripts
# and the units that refresh an initramfs, which an image without
# initramfs-tools has no use for. So the package installs the program alone
# and takes the boot and shutdown units, the shutdown unit's command, the
# rule and the /etc/default file from that set, installed aside in the build
# directory.
ifeq ($(BR2_INIT_SYSTEMD),y)
FB_SHOWPICTURE_CONF_OPTS += -DFBSP_BOOT_SPLASH=systemd
FB_SHOWPICTURE_INSTALL_TARGET_OPTS = --component fb_showpicture
define FB_SHOWPICTURE_INSTALL_INIT_SYSTEMD
	rm -rf $(@D)/boot-splash
	$(TARGET_MAKE_ENV) DESTDIR=$(@D)/boot-splash $(BR2_CMAKE) \
		--install $(FB_SHOWPICTURE_BUILDDIR) --component boot_splash
	$(INSTALL) -D -m 0644 \
		$(@D)/boot-splash/usr/lib/systemd/system/fb-showpicture.service \
		$(TARGET_DIR)/usr/lib/systemd/system/fb-showpicture.service
	$(INSTALL) -D -m 0644 \
		$(@D)/boot-splash/usr/lib/systemd/system/fb-showpicture-shutdown.service \
		$(TARGET_DIR)/usr/lib/systemd/system/fb-showpicture-shutdown.service
	$(INSTALL) -D -m 0755 \
		$(@D)/boot-splash/usr/lib/fb-showpicture/shutdown-splash \
		$(TARGET_DIR)/usr/lib/fb-showpicture/shutdown-splash
	$(INSTALL) -D -m 0644 \
		$(@D)/boot-splash/usr/lib/udev/rules.d/70-fb-showpicture.rules \
		$(TARGET_DIR)/usr/lib/udev/rules.d/70-fb-showpicture.rules
	$(INSTALL) -D -m 0644 $(@D)/boot-splash/etc/default/fb-showpicture \
		$(TARGET_DIR)/etc/default/fb-showpicture
endef
# The unit runs the program as this user, with the group video for /dev/fb0.
define FB_SHOWPICTURE_USERS
	_fb-showpicture -1 _fb-showpicture -1 * - - - fb_showpicture boot splash
endef
else ifneq ($(BR2_INIT_BUSYBOX)$(BR2_INIT_SYSV)$(BR2_INIT_OPENRC),)
# /etc/init.d/S01fb-showpicture, which rcS runs under BusyBox and SysV init,
# and OpenRC's sysv-rcs at the end of its default runlevel, with the
# /etc/default/fb-showpicture of that set, which speaks of it alone.
FB_SHOWPICTURE_CONF_OPTS += -DFBSP_BOOT_SPLASH=busybox
else
FB_SHOWPICTURE_CONF_OPTS += -DFBSP_BOOT_SPLASH=none
endif

FB_SHOWPICTURE_PICTURE = $(call qstrip,$(BR2_PACKAGE_FB_SHOWPICTURE_PICTURE))
ifneq ($(FB_SHOWPICTURE_PICTURE),)
define FB_SHOWPICTURE_INSTALL_PICTURE
	$(INSTALL) -D -m 0644 $(FB_SHOWPICTURE_PICTURE) \
		$(TARGET_DIR)/etc/fb_showpicture/splash.bmp
endef
FB_SHOWPICTURE_POST_INSTALL_TARGET_HOOKS += FB_SHOWPICTURE_INSTALL_PICTURE
endif

FB_SHOWPICTURE_SHUTDOWN_PICTURE = $(call qstrip,$(BR2_PACKAGE_FB_SHOWPICTURE_SHUTDOWN_PICTURE))
ifneq ($(FB_SHOWPICTURE_SHUTDOWN_PICTURE),)
define FB_SHOWPICTURE_INSTALL_SHUTDOWN_PICTURE
	$(INSTALL) -D -m 0644 $(FB_SHOWPICTURE_SHUTDOWN_PICTURE) \
		$(TARGET_DIR)/etc/fb_showpicture/shutdown.bmp
endef
FB_SHOWPICTURE_POST_INSTALL_TARGET_HOOKS += FB_SHOWPICTURE_INSTALL_SHUTDOWN_PICTURE
endif

$(eval $(cmake-package))
