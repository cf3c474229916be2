# SPDX-License-Identifier: MIT
# GoogleTest for a cross build. Debian ships GoogleTest as host libraries and
# as sources (package googletest); the cross sysroot has no GoogleTest, so a
# cross build compiles it from those sources for the target. find_package(GTest)
# is then answered by the targets built here, so tests/ needs no special case.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${GOOGLETEST_SOURCE_DIR}: install Debian's googletest package")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The sources define the GTest:: aliases themselves. Their warnings are not
# ours to fail on.
foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -w)
endforeach()

file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
  "# GoogleTest is built from source in this tree (see cmake/CrossGTest.cmake).\n")
