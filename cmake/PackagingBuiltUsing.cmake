# SPDX-License-Identifier: MIT
# Run by cpack after it has built the Debian package of a static executable:
# cpack has no Built-Using field, so the package is unpacked, the field added
# to its control file, and the package built again with dpkg-deb.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  set(_tree ${_deb}.tree)
  file(REMOVE_RECURSE ${_tree})
  execute_process(COMMAND dpkg-deb -R ${_deb} ${_tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${_tree}/DEBIAN/control _control)
  string(REPLACE "\nDescription:" "\nBuilt-Using: ${CPACK_FBSP_BUILT_USING}\nDescription:" _control "${_control}")
  file(WRITE ${_tree}/DEBIAN/control "${_control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${_tree} ${_deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${_tree})
endforeach()
