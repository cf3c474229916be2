# SPDX-License-Identifier: MIT
# Installation layout and Debian packages of the two programs.
#
# Both are administrator tools (they need the eMMC's device node read-write),
# so they go to sbin. `cpack` (or the release presets' package step) builds a
# .deb for the architecture of the build: amd64 natively, armhf in the cross
# build.
include(GNUInstallDirs)

set(MENDORA_TOOLS_PACKAGE mendora-tools)
set(MENDORA_TOOLS_MAINTAINER "Mendora tools maintainers <maintainers@mendora-tools.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

option(MENDORA_TOOLS_STATIC
  "Link mendora, lockscan and emmcsim-capture fully statically, so they run on a module whatever its C library" OFF)
if(MENDORA_TOOLS_STATIC)
  foreach(program mendora lockscan emmcsim-capture)
    target_link_options(${program} PRIVATE -static)
  endforeach()
  # A separate package name: the static build replaces the dynamic one.
  set(MENDORA_TOOLS_PACKAGE mendora-tools-static)
endif()

install(TARGETS mendora lockscan RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES README.md docs/operator-guide.md docs/repair-states.svg docs/fleet.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mendora-tools)

# Fleet tools (docs/fleet.md). The units name /usr/sbin and /usr/lib, the
# package's prefix, and go where Debian 12 keeps packaged units (systemd.pc's
# systemdsystemunitdir); none is enabled by installing them.
install(FILES contrib/systemd/lockscan@.service contrib/systemd/lockscan@.timer
              contrib/systemd/mendora-repair@.service contrib/systemd/mendora-repair-hold@.service
  DESTINATION /lib/systemd/system)
install(PROGRAMS contrib/systemd/record-result contrib/systemd/repair-due-stages
                 contrib/systemd/keep-document contrib/systemd/repair-outcome
  DESTINATION lib/mendora-tools)
# The maintenance boot of a module whose root is on the eMMC it repairs: a
# hook that puts mendora into the initramfs and the script that runs the
# repair there, before init, with the root read-only. The package's trigger
# rebuilds the initramfs when it is installed or upgraded.
install(PROGRAMS contrib/initramfs/hook
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/initramfs-tools/hooks RENAME mendora-tools)
install(PROGRAMS contrib/initramfs/local-bottom
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/initramfs-tools/scripts/local-bottom RENAME mendora-tools)
install(DIRECTORY contrib/ansible contrib/prometheus
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mendora-tools/examples)
# The man pages are installed by docs/.

# Every package carries its licence as a machine-readable Debian copyright
# file and its changelog, in its own documentation directory.
set(MENDORA_TOOLS_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MENDORA_TOOLS_PACKAGE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
  @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${MENDORA_TOOLS_PACKAGE_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MENDORA_TOOLS_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "check and repair eMMCs at risk of forced read-only mode")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "lockscan reads an on-board eMMC's vendor health report and EXT_CSD register
and tells whether the eMMC is at risk of falling into forced read-only mode,
has been repaired, or needs the repair run again. mendora takes an affected
eMMC through the field repair (vendor parameters, interim firmware,
power-off notification, final firmware), one stage per run, from a
directory holding the firmware images. Both talk to the device only through
the Linux MMC pass-through (MMC_IOC_CMD).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MENDORA_TOOLS_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageTools.cmake)

if(CMAKE_CROSSCOMPILING)
  # dpkg on the build machine knows only its own architecture; ask it for the
  # Debian name of the target's GNU triplet instead.
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  if(NOT DPKG_ARCHITECTURE)
    message(FATAL_ERROR "dpkg-architecture (Debian package dpkg-dev) is missing: "
      "scripts/install-cross-deps installs it")
  endif()
  execute_process(
    COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE deb_arch_error RESULT_VARIABLE deb_arch_result)
  if(NOT deb_arch_result EQUAL 0)
    message(FATAL_ERROR "dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} failed "
      "(${deb_arch_result}): ${deb_arch_error}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
endif()

if(MENDORA_TOOLS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_PROVIDES mendora-tools)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS mendora-tools)
  set(CPACK_DEBIAN_PACKAGE_REPLACES mendora-tools)
elseif(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps cannot see the target's libraries (they are not installed
  # as armhf packages here). The programs need libc.so.6 (symbols up to
  # GLIBC_2.34) and libgcc_s.so.1 (the ARM unwinder personality, GCC_3.5);
  # scripts/check-packages fails if that list changes.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.5)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
