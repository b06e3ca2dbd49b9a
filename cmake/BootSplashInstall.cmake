# SPDX-License-Identifier: MIT
# Run by `cmake --install` (component boot_splash, set up by Install.cmake):
# installs the boot splash of FBSP_BOOT_SPLASH's init system. Its files name
# the installed program and configuration, and those are where this install
# puts them: under the prefix given to `cmake --install --prefix`, which need
# not be the configured one. So the templates are filled in here, at install
# time, and not when the build is configured.
#
# Set by the caller: FBSP_BOOT_SPLASH (systemd or busybox), FBSP_SOURCE_DIR,
# FBSP_BINARY_DIR, and the configured GNUInstallDirs directories
# FBSP_INSTALL_BINDIR, FBSP_INSTALL_DATADIR and FBSP_INSTALL_SYSCONFDIR.

block(PROPAGATE CMAKE_INSTALL_MANIFEST_FILES CMAKE_ABSOLUTE_DESTINATION_FILES)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")

  # A directory of the prefix, as install(TARGETS ... DESTINATION) puts it.
  function(fbsp_under_prefix var dir)
    if(IS_ABSOLUTE "${dir}")
      set(${var} "${dir}" PARENT_SCOPE)
    elseif(prefix STREQUAL "/")
      set(${var} "/${dir}" PARENT_SCOPE)
    else()
      set(${var} "${prefix}/${dir}" PARENT_SCOPE)
    endif()
  endfunction()

  fbsp_under_prefix(bindir "${FBSP_INSTALL_BINDIR}")
  fbsp_under_prefix(datadir "${FBSP_INSTALL_DATADIR}")
  fbsp_under_prefix(libdir lib)
  # The configuration directory as GNUInstallDirs makes
  # CMAKE_INSTALL_FULL_SYSCONFDIR of a prefix: /etc for / and /usr,
  # /etc/opt/NAME for /opt/NAME.
  if(IS_ABSOLUTE "${FBSP_INSTALL_SYSCONFDIR}")
    set(sysconfdir "${FBSP_INSTALL_SYSCONFDIR}")
  elseif(prefix MATCHES "^/(usr)?$")
    set(sysconfdir "/${FBSP_INSTALL_SYSCONFDIR}")
  elseif(prefix MATCHES "^/opt/" AND NOT prefix MATCHES "^/opt/homebrew/")
    set(sysconfdir "/${FBSP_INSTALL_SYSCONFDIR}${prefix}")
  else()
    set(sysconfdir "${prefix}/${FBSP_INSTALL_SYSCONFDIR}")
  endif()

  # What the templates name (configure_file @ONLY).
  set(FBSP_PROGRAM "${bindir}/fb_showpicture")
  set(FBSP_SYSCONFDIR "${sysconfdir}")
  set(FBSP_LIBDIR "${libdir}")

  set(packaging "${FBSP_SOURCE_DIR}/packaging")
  string(MD5 key "${FBSP_PROGRAM} ${FBSP_SYSCONFDIR} ${FBSP_LIBDIR}")
  set(made "${FBSP_BINARY_DIR}/boot_splash/${key}")

  # fbsp_install(SOURCE DIRECTORY MODE [TEMPLATE]): SOURCE into DIRECTORY,
  # with MODE 644 or 755; a TEMPLATE is filled in first and loses its .in.
  function(fbsp_install source directory mode)
    get_filename_component(name "${source}" NAME)
    if(ARGN STREQUAL "TEMPLATE")
      string(REGEX REPLACE "\\.in$" "" name "${name}")
      file(RELATIVE_PATH filled "${packaging}" "${source}")
      string(REGEX REPLACE "\\.in$" "" filled "${made}/${filled}")
      configure_file("${source}" "${filled}" @ONLY)
      set(source "${filled}")
    endif()
    set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(mode STREQUAL "755")
      list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
    endif()
    # Like install(FILES): destinations outside the prefix are reported to
    # cpack and to callers that forbid them.
    string(FIND "${directory}/" "${prefix}/" at)
    if(NOT at EQUAL 0 AND NOT prefix STREQUAL "/")
      list(APPEND CMAKE_ABSOLUTE_DESTINATION_FILES "${directory}/${name}")
      if(CMAKE_WARN_ON_ABSOLUTE_INSTALL_DESTINATION)
        message(WARNING "ABSOLUTE path INSTALL DESTINATION : ${directory}/${name}")
      endif()
      if(CMAKE_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION)
        message(FATAL_ERROR "ABSOLUTE path INSTALL DESTINATION forbidden (by caller): ${directory}/${name}")
      endif()
      set(CMAKE_ABSOLUTE_DESTINATION_FILES "${CMAKE_ABSOLUTE_DESTINATION_FILES}" PARENT_SCOPE)
    endif()
    file(INSTALL DESTINATION "${directory}" TYPE FILE PERMISSIONS ${permissions} FILES "${source}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  endfunction()

  # The reader of the settings file, the same on every path that runs in a
  # shell (the initramfs-tools hook, the dracut module and the BusyBox init
  # script), pasted in for @FBSP_SETTINGS@ without its SPDX line: an
  # installed script is one file.
  file(READ "${packaging}/shell/fb-showpicture-settings.sh" FBSP_SETTINGS)
  string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" FBSP_SETTINGS "${FBSP_SETTINGS}")
  string(STRIP "${FBSP_SETTINGS}" FBSP_SETTINGS)

  # The initramfs-tools script's shell functions, shared so that every path
  # chooses and draws alike: from "# fb_showpicture_size:" to its splash()
  # the choice of the picture (the BusyBox init script's), and up to its
  # top-level code with splash() too (the dracut module's script).
  file(READ "${packaging}/initramfs-tools/scripts/fb-showpicture" script)
  string(FIND "${script}" "# fb_showpicture_size:" from)
  string(FIND "${script}" "\nsplash() {" to)
  string(FIND "${script}" "\ncase \"$0\" in" end)
  if(from LESS 0 OR to LESS from OR end LESS to)
    message(FATAL_ERROR "fb_showpicture: no picture choice and splash() in the initramfs script")
  endif()
  math(EXPR length "${to} - ${from}")
  string(SUBSTRING "${script}" ${from} ${length} FBSP_PICK_PICTURE)
  string(STRIP "${FBSP_PICK_PICTURE}" FBSP_PICK_PICTURE)
  math(EXPR length "${end} - ${from}")
  string(SUBSTRING "${script}" ${from} ${length} FBSP_INITRAMFS_SPLASH)
  string(STRIP "${FBSP_INITRAMFS_SPLASH}" FBSP_INITRAMFS_SPLASH)

  # The shutdown splash's picture choice and drawing, for @FBSP_SHUTDOWN@
  # (the systemd unit's script and the BusyBox init script), after the above.
  file(READ "${packaging}/shell/fb-showpicture-shutdown.sh" FBSP_SHUTDOWN)
  string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" FBSP_SHUTDOWN "${FBSP_SHUTDOWN}")
  string(STRIP "${FBSP_SHUTDOWN}" FBSP_SHUTDOWN)

  if(FBSP_BOOT_SPLASH STREQUAL "systemd")
    # Both splash units' sandbox, one text for @FBSP_SANDBOX@.
    file(READ "${packaging}/systemd/sandbox.conf" FBSP_SANDBOX)
    string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" FBSP_SANDBOX "${FBSP_SANDBOX}")
    string(STRIP "${FBSP_SANDBOX}" FBSP_SANDBOX)
    # Where systemd, udev and initramfs-tools look when the prefix is /usr.
    foreach(unit fb-showpicture.service fb-showpicture-shutdown.service fb-showpicture-initramfs.path
        fb-showpicture-initramfs.service)
      fbsp_install("${packaging}/systemd/${unit}.in" "${libdir}/systemd/system" 644 TEMPLATE)
    endforeach()
    # fb-showpicture-initramfs.service's command.
    fbsp_install("${packaging}/systemd/rebuild-initramfs.in" "${libdir}/fb-showpicture" 755 TEMPLATE)
    # fb-showpicture-shutdown.service's command.
    fbsp_install("${packaging}/systemd/shutdown-splash.in" "${libdir}/fb-showpicture" 755 TEMPLATE)
    fbsp_install("${packaging}/systemd/70-fb-showpicture.rules" "${libdir}/udev/rules.d" 644)
    # The unit's user, made by systemd-sysusers (the package's postinst runs it).
    fbsp_install("${packaging}/systemd/sysusers.d/fb-showpicture.conf" "${libdir}/sysusers.d" 644)
    fbsp_install("${packaging}/initramfs-tools/hooks/fb-showpicture.in"
      "${datadir}/initramfs-tools/hooks" 755 TEMPLATE)
    # Holds every initramfs-tools build while that command builds.
    fbsp_install("${packaging}/initramfs-tools/hooks/fb-showpicture-wait"
      "${datadir}/initramfs-tools/hooks" 755)
    # One script, twice: at init-top it draws or waits for /dev/fb0, at
    # init-bottom it stops the wait. It runs in the initramfs, where the
    # hook puts the program and the picture at fixed paths.
    foreach(phase init-top init-bottom)
      fbsp_install("${packaging}/initramfs-tools/scripts/fb-showpicture"
        "${datadir}/initramfs-tools/scripts/${phase}" 755)
    endforeach()
    set(defaults "${packaging}/default/fb-showpicture.in")
    # The dracut module, where dracut looks when the prefix is /usr: its
    # module-setup.sh names the installed program and configuration, its
    # script holds the initramfs-tools script's functions.
    set(dracut "${packaging}/dracut/50fb-showpicture")
    set(moddir "${libdir}/dracut/modules.d/50fb-showpicture")
    fbsp_install("${dracut}/module-setup.sh.in" "${moddir}" 755 TEMPLATE)
    fbsp_install("${dracut}/fb-showpicture-splash.sh.in" "${moddir}" 755 TEMPLATE)
    foreach(hook fb-showpicture-start.sh fb-showpicture-end.sh)
      fbsp_install("${dracut}/${hook}" "${moddir}" 755)
    endforeach()
    foreach(file fb-showpicture-initrd.service fb-showpicture-initrd.path fb-showpicture-shell.rules fb-showpicture-systemd.rules)
      fbsp_install("${dracut}/${file}" "${moddir}" 644)
    endforeach()
  elseif(FBSP_BOOT_SPLASH STREQUAL "busybox")
    fbsp_install("${packaging}/busybox/S01fb-showpicture.in" "${sysconfdir}/init.d" 755 TEMPLATE)
    # The settings file's text for this init system: no systemd, no
    # initramfs-tools, and the wait and the log, which only this script takes.
    set(defaults "${packaging}/busybox/default/fb-showpicture.in")
  else()
    message(FATAL_ERROR "fb_showpicture: no boot splash for FBSP_BOOT_SPLASH '${FBSP_BOOT_SPLASH}'")
  endif()
  fbsp_install("${defaults}" "${sysconfdir}/default" 644 TEMPLATE)
  # Where the picture goes (and what fb-showpicture-initramfs.path watches).
  file(INSTALL DESTINATION "${sysconfdir}/fb_showpicture" TYPE DIRECTORY FILES "")
endblock()
