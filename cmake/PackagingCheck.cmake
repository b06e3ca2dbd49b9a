# SPDX-License-Identifier: MIT
# Run by cpack before it packages: refuses a Debian package whose Depends
# cannot be worked out.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_FBSP_REFUSE_DEB)
  message(FATAL_ERROR "fb_showpicture: ${CPACK_FBSP_REFUSE_DEB}")
endif()
