# SPDX-License-Identifier: MIT
# The Debian package, made where FBSP_DEBIAN_PACKAGE is on (presets default
# and aarch64-static) on a Debian machine:
#
#   cpack -G DEB --config BUILD/CPackConfig.cmake
#
# It holds the components fb_showpicture and boot_splash (systemd) of
# Install.cmake at the prefix /usr, with Debian's documentation files.
# A native dynamic build gets its Depends from dpkg-shlibdeps and Debian's
# hardening flags. A static build needs no shared libraries, so its package
# has no Depends but a Built-Using naming what was linked into it; this is
# how the arm64 package is made (preset aarch64-static). A dynamic cross
# build is refused by cpack, since dpkg-shlibdeps cannot work out the
# target's libraries from the cross toolchain.

set(_fbsp_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_fbsp_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/fb-showpicture)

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

# Debian's hardening flags: what dpkg-buildflags gives with hardening=+all
# beyond what it gives with hardening=-all, so that the optimisation level
# stays the build type's. Not for a static executable (static PIE is another
# matter) nor for Debug builds (_FORTIFY_SOURCE needs optimisation).
if(NOT FBSP_STATIC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(FBSP_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(_fbsp_kind CPPFLAGS CXXFLAGS LDFLAGS)
    foreach(_fbsp_mode all no)
      set(_fbsp_option "+all")
      if(_fbsp_mode STREQUAL "no")
        set(_fbsp_option "-all")
      endif()
      execute_process(
        COMMAND env DEB_HOST_ARCH=${_fbsp_deb_arch} DEB_BUILD_MAINT_OPTIONS=hardening=${_fbsp_option}
                ${FBSP_DPKG_BUILDFLAGS} --get ${_fbsp_kind}
        OUTPUT_VARIABLE _fbsp_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(_fbsp_${_fbsp_mode} UNIX_COMMAND "${_fbsp_flags}")
    endforeach()
    list(REMOVE_ITEM _fbsp_all ${_fbsp_no})
    set(_fbsp_hardening_${_fbsp_kind} ${_fbsp_all})
  endforeach()
  foreach(_fbsp_target fb_showpicture fbsp_core)
    target_compile_options(${_fbsp_target} PRIVATE
      ${_fbsp_hardening_CPPFLAGS} ${_fbsp_hardening_CXXFLAGS})
  endforeach()
  target_link_options(fb_showpicture PRIVATE ${_fbsp_hardening_LDFLAGS})
endif()

# The manual page and the changelog, compressed as Debian wants them.
foreach(_fbsp_file doc/fb_showpicture.1 packaging/debian/changelog)
  get_filename_component(_fbsp_name ${_fbsp_file} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${_fbsp_name}.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${_fbsp_file} > ${PROJECT_BINARY_DIR}/${_fbsp_name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${_fbsp_file})
  list(APPEND _fbsp_compressed ${PROJECT_BINARY_DIR}/${_fbsp_name}.gz)
endforeach()
add_custom_target(fbsp_compressed_docs ALL DEPENDS ${_fbsp_compressed})

# The changelog's latest entry is the version being packaged.
file(STRINGS ${_fbsp_packaging}/debian/changelog _fbsp_latest LIMIT_COUNT 1)
if(NOT _fbsp_latest MATCHES "^fb-showpicture \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: latest entry is not ${PROJECT_VERSION}: ${_fbsp_latest}")
endif()

install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${_fbsp_packaging}/debian/copyright
  DESTINATION ${_fbsp_docdir}
  COMPONENT fb_showpicture)
install(FILES ${PROJECT_SOURCE_DIR}/README.md OPTIONAL
  DESTINATION ${_fbsp_docdir}
  COMPONENT fb_showpicture)

# lintian's overrides: the boot splash's, and the static executable's in the
# package that carries one.
file(READ ${_fbsp_packaging}/debian/lintian-overrides _fbsp_overrides)
if(FBSP_STATIC)
  file(READ ${_fbsp_packaging}/debian/lintian-overrides-static _fbsp_static_overrides)
  string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" _fbsp_static_overrides
    "${_fbsp_static_overrides}")
  string(APPEND _fbsp_overrides "${_fbsp_static_overrides}")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/lintian-overrides CONTENT "${_fbsp_overrides}" @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME fb-showpicture
  COMPONENT fb_showpicture)

set(FBSP_PACKAGE_MAINTAINER "fb_showpicture maintainers <maintainers@fb-showpicture.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME fb-showpicture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a BMP picture on the Linux framebuffer")
set(CPACK_PACKAGE_DESCRIPTION [=[fb_showpicture draws an uncompressed BMP picture centred and unscaled into
the screen memory of /dev/fb0, pans the display to its first page, holds
one second and exits. It is small enough for an initramfs or early boot.
.
The package shows the picture that /etc/default/fb-showpicture names as a
boot splash, from the initramfs and from a systemd unit that udev starts
when /dev/fb0 appears, without delaying the boot.]=])
set(CPACK_PACKAGE_CONTACT "${FBSP_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};fb_showpicture;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};boot_splash;/")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FBSP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_fbsp_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The maintainer scripts enable the units with deb-systemd-helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_fbsp_packaging}/debian/conffiles
  ${_fbsp_packaging}/debian/triggers
  ${_fbsp_packaging}/debian/postinst
  ${_fbsp_packaging}/debian/prerm
  ${_fbsp_packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# fb_showpicture-prepare (component prepare) is not in the package: it runs
# where pictures are made, and would bring Python onto the device.
if(FBSP_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  # Policy 7.8: a static executable names the source packages whose code it
  # holds, here the C library and the compiler's runtime.
  foreach(_fbsp_archive libc.a libgcc.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_fbsp_archive}
      OUTPUT_VARIABLE _fbsp_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_fbsp_path "${_fbsp_path}" REALPATH)
    execute_process(COMMAND dpkg-query -S "${_fbsp_path}"
      OUTPUT_VARIABLE _fbsp_owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _fbsp_status)
    string(REGEX REPLACE ":.*" "" _fbsp_owner "${_fbsp_owner}")
    if(NOT _fbsp_status EQUAL 0 OR _fbsp_owner STREQUAL "")
      message(FATAL_ERROR "fb_showpicture: no Debian package holds ${_fbsp_path}, so Built-Using cannot be given")
    endif()
    set(_fbsp_format "\${source:Package} (= \${source:Version})")
    execute_process(COMMAND dpkg-query -W "-f=${_fbsp_format}" ${_fbsp_owner}
      OUTPUT_VARIABLE _fbsp_source OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND _fbsp_built_using "${_fbsp_source}")
  endforeach()
  list(REMOVE_DUPLICATES _fbsp_built_using)
  list(JOIN _fbsp_built_using ", " _fbsp_built_using)
  set(CPACK_FBSP_BUILT_USING "${_fbsp_built_using}")
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagingBuiltUsing.cmake)
elseif(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Read by PackagingCheck.cmake when cpack runs.
  set(CPACK_FBSP_REFUSE_DEB "a dynamic cross build cannot compute Depends; package the static build (preset aarch64-static)")
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingCheck.cmake)
include(CPack)
