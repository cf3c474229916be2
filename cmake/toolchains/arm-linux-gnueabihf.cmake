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
# simulator) come from Debian's armhf packages installed side by side with
# the native ones (multiarch): libraries in /usr/lib/arm-linux-gnueabihf,
# their configuration headers in /usr/include/arm-linux-gnueabihf, which the
# cross compiler does not search by itself. At run time qemu-arm falls back
# from the sysroot to those host paths.
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT} /)
# pkg-config must describe the armhf packages, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT "-idirafter /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L ${ARMHF_SYSROOT})
