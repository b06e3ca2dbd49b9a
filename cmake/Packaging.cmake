# SPDX-License-Identifier: MIT
# Installation layout and Debian packaging.
#
#   cmake --install BUILD [--prefix /usr] [--strip]     (DESTDIR honoured)
#   cpack -G DEB --config BUILD/CPackConfig.cmake
#
# A native dynamic build gets its Depends from dpkg-shlibdeps. A static build
# needs no shared libraries, so its package has no Depends; this is how the
# arm64 package is made (preset aarch64-static). A dynamic cross build is
# refused by cpack, since dpkg-shlibdeps cannot work out the target's
# libraries from the cross toolchain.

include(GNUInstallDirs)

install(TARGETS fb_showpicture
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT fb_showpicture)
install(FILES ${PROJECT_SOURCE_DIR}/doc/fb_showpicture.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT fb_showpicture)
install(FILES ${PROJECT_SOURCE_DIR}/README.md OPTIONAL
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT fb_showpicture)
# The picture preparer runs on the build machine, not on the device: a
# component of its own, which the Debian package leaves out.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/fb_showpicture-prepare
  DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT prepare)
install(FILES ${PROJECT_SOURCE_DIR}/doc/fb_showpicture-prepare.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT prepare)

# Debian's name for the target architecture.
set(_fbsp_processor "${CMAKE_SYSTEM_PROCESSOR}")
string(TOLOWER "${_fbsp_processor}" _fbsp_processor)
if(_fbsp_processor MATCHES "^(x86_64|amd64)$")
  set(_fbsp_deb_arch amd64)
elseif(_fbsp_processor MATCHES "^(aarch64|arm64)$")
  set(_fbsp_deb_arch arm64)
elseif(_fbsp_processor MATCHES "^arm")
  set(_fbsp_deb_arch armhf)
elseif(_fbsp_processor MATCHES "^i[3-6]86$")
  set(_fbsp_deb_arch i386)
elseif(_fbsp_processor MATCHES "^riscv64$")
  set(_fbsp_deb_arch riscv64)
else()
  set(_fbsp_deb_arch "${_fbsp_processor}")
endif()

set(FBSP_PACKAGE_MAINTAINER "fb_showpicture maintainers <maintainers@fb-showpicture.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME fb-showpicture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a BMP picture on the Linux framebuffer")
set(CPACK_PACKAGE_DESCRIPTION [=[fb_showpicture draws an uncompressed BMP picture centred and unscaled into
the screen memory of /dev/fb0, pans the display to its first page, holds
one second and exits. It is small enough for an initramfs or early boot
and serves as a boot splash.]=])
set(CPACK_PACKAGE_CONTACT "${FBSP_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};fb_showpicture;/")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FBSP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_fbsp_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(FBSP_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
elseif(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Read by PackagingCheck.cmake when cpack runs.
  set(CPACK_FBSP_REFUSE_DEB "a dynamic cross build cannot compute Depends; package the static build (preset aarch64-static)")
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingCheck.cmake)
include(CPack)
