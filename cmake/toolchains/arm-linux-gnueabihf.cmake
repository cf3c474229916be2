# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM Linux modules (armhf) with Debian's
# g++-arm-linux-gnueabihf. Test programs run on the build machine under
# qemu-arm, which loads the armhf C library from the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(ARMHF_SYSROOT /usr/arm-linux-gnueabihf CACHE PATH "armhf C library and loader used by qemu-arm")
# Libraries that the cross toolchain does not package (OpenSSL for the
# simulator): Debian's armhf packages unpacked by scripts/install-cross-deps.
# Their configuration headers sit in a multiarch include directory, which the
# cross compiler does not search by itself. Programs linked against them
# carry that library directory in their run path.
set(ARMHF_DEPS_ROOT /opt/armhf-deps CACHE PATH "Unpacked armhf library packages")
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT} ${ARMHF_DEPS_ROOT})
foreach(lang C CXX)
  # -Wno-psabi: GCC notes an ARM calling-convention change of GCC 7.1 at every
  # std::vector instantiation; nothing here crosses that boundary.
  set(CMAKE_${lang}_FLAGS_INIT
      "-idirafter ${ARMHF_DEPS_ROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE} -Wno-psabi")
endforeach()
# pkg-config knows only the build machine's packages; keep it out.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L ${ARMHF_SYSROOT})
