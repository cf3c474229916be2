# SPDX-License-Identifier: MIT
# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE): names
# a missing tool that CPackDeb would otherwise skip quietly or report without
# saying where it comes from.
set(tools "file (Debian package file)")
if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  list(APPEND tools "dpkg-shlibdeps (Debian package dpkg-dev)")
endif()
foreach(tool IN LISTS tools)
  string(REGEX REPLACE " .*" "" program "${tool}")
  find_program(found_${program} ${program})
  if(NOT found_${program})
    message(FATAL_ERROR "${tool} is missing: scripts/install-package-deps installs it")
  endif()
endforeach()
