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
	's/^project(fb_showpicture VERSION \([0-9.]*\).*/\1/p' \
	$(FB_SHOWPICTURE_SITE)/CMakeLists.txt)
# The developer's own build trees are no part of the source.
FB_SHOWPICTURE_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude /build
FB_SHOWPICTURE_LICENSE = MIT
FB_SHOWPICTURE_LICENSE_FILES = LICENSE

# Buildroot sets the hardening flags (BR2_SSP_*, BR2_RELRO_*,
# BR2_FORTIFY_SOURCE_*): the host's dpkg-buildflags has no say.
FB_SHOWPICTURE_CONF_OPTS = \
	-DBUILD_TESTING=OFF \
	-DFBSP_DPKG_BUILDFLAGS=

ifeq ($(BR2_INIT_SYSTEMD),y)
FB_SHOWPICTURE_CONF_OPTS += -DFBSP_BOOT_SPLASH=systemd
else ifeq ($(BR2_INIT_BUSYBOX)$(BR2_INIT_SYSV),y)
FB_SHOWPICTURE_CONF_OPTS += -DFBSP_BOOT_SPLASH=busybox
else
FB_SHOWPICTURE_CONF_OPTS += -DFBSP_BOOT_SPLASH=none
endif

# The program and its boot integration; fb_showpicture-prepare runs where
# pictures are made, not on the device.
FB_SHOWPICTURE_INSTALL_TARGET_OPTS = --component fb_showpicture

FB_SHOWPICTURE_PICTURE = $(call qstrip,$(BR2_PACKAGE_FB_SHOWPICTURE_PICTURE))
ifneq ($(FB_SHOWPICTURE_PICTURE),)
define FB_SHOWPICTURE_INSTALL_PICTURE
	$(INSTALL) -D -m 0644 $(FB_SHOWPICTURE_PICTURE) \
		$(TARGET_DIR)/etc/fb_showpicture/splash.bmp
endef
FB_SHOWPICTURE_POST_INSTALL_TARGET_HOOKS += FB_SHOWPICTURE_INSTALL_PICTURE
endif

$(eval $(cmake-package))
