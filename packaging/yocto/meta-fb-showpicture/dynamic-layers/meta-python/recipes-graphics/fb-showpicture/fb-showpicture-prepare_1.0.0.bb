# SPDX-License-Identifier: MIT
SUMMARY = "Prepares pictures for fb_showpicture's screens"
DESCRIPTION = "fb_showpicture-prepare writes a BMP file in a screen's pixel \
layout and size from a PNG, JPEG or any picture Pillow reads, and checks that \
a file will show right. It runs where pictures are made: the program does not \
need it on the device."
SECTION = "graphics"

require recipes-graphics/fb-showpicture/fb-showpicture.inc

inherit allarch

# A Python script and its manual page, as `cmake --install --component
# prepare` installs them; nothing to build.
do_configure[noexec] = "1"
do_compile[noexec] = "1"
do_install() {
	install -D -m 0755 '${S}/prepare/fb_showpicture-prepare' '${D}${bindir}/fb_showpicture-prepare'
	install -D -m 0644 '${S}/prepare/fb_showpicture-prepare.1' '${D}${mandir}/man1/fb_showpicture-prepare.1'
}

RDEPENDS:${PN} = "python3-core python3-pillow python3-numpy"
