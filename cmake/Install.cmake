# SPDX-License-Identifier: MIT
# What `cmake --install BUILD [--prefix PREFIX] [--strip]` installs (DESTDIR
# honoured), by component:
#
#   fb_showpicture  bin/fb_showpicture and its manual page;
#   boot_splash     the boot splash for the init system that FBSP_BOOT_SPLASH
#                   names (none by default);
#   prepare         fb_showpicture-prepare and its manual page, only when
#                   asked for: cmake --install BUILD --component prepare.
#                   It runs where pictures are made, not on the device.

include(GNUInstallDirs)

set(_fbsp_splash_default none)
if(FBSP_DEBIAN_PACKAGE)
  set(_fbsp_splash_default systemd)
endif()
set(FBSP_BOOT_SPLASH ${_fbsp_splash_default} CACHE STRING
  "Boot splash to install: none; systemd (units, udev rule, initramfs-tools hook and scripts, /etc/default file); busybox (/etc/init.d script, /etc/default file)")
set_property(CACHE FBSP_BOOT_SPLASH PROPERTY STRINGS none systemd busybox)
if(NOT FBSP_BOOT_SPLASH MATCHES "^(none|systemd|busybox)$")
  message(FATAL_ERROR "fb_showpicture: FBSP_BOOT_SPLASH is '${FBSP_BOOT_SPLASH}'; it must be none, systemd or busybox")
endif()
if(FBSP_DEBIAN_PACKAGE AND NOT FBSP_BOOT_SPLASH STREQUAL "systemd")
  message(FATAL_ERROR "fb_showpicture: the Debian package's maintainer scripts enable the systemd units, so FBSP_DEBIAN_PACKAGE needs FBSP_BOOT_SPLASH=systemd, not '${FBSP_BOOT_SPLASH}'")
endif()
message(STATUS "fb_showpicture: boot splash to install: ${FBSP_BOOT_SPLASH}")

install(TARGETS fb_showpicture
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT fb_showpicture)
# Debian compresses its manual pages (Packaging.cmake); a board's build
# system does as it likes with them.
if(FBSP_DEBIAN_PACKAGE)
  set(_fbsp_manual ${PROJECT_BINARY_DIR}/fb_showpicture.1.gz)
else()
  set(_fbsp_manual ${PROJECT_SOURCE_DIR}/doc/fb_showpicture.1)
endif()
install(FILES ${_fbsp_manual}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT fb_showpicture)

if(NOT FBSP_BOOT_SPLASH STREQUAL "none")
  # The files name the program's and the configuration's paths, which depend
  # on the prefix that `cmake --install` is given: they are filled in then.
  install(CODE "
    set(FBSP_BOOT_SPLASH [[${FBSP_BOOT_SPLASH}]])
    set(FBSP_SOURCE_DIR [[${PROJECT_SOURCE_DIR}]])
    set(FBSP_BINARY_DIR [[${PROJECT_BINARY_DIR}]])
    set(FBSP_INSTALL_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(FBSP_INSTALL_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
    set(FBSP_INSTALL_SYSCONFDIR [[${CMAKE_INSTALL_SYSCONFDIR}]])
    include([[${CMAKE_CURRENT_LIST_DIR}/BootSplashInstall.cmake]])"
    COMPONENT boot_splash)
endif()

install(PROGRAMS ${PROJECT_SOURCE_DIR}/prepare/fb_showpicture-prepare
  DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT prepare EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/prepare/fb_showpicture-prepare.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT prepare EXCLUDE_FROM_ALL)
