# SPDX-License-Identifier: MIT
# Linux on 32-bit ARM with hardware floating point (Debian's armhf), built
# with Debian's armhf cross compiler (crossbuild-essential-armhf). Its
# programs run on this machine under qemu-user, as the aarch64 build's do:
# ctest starts the test programs through the emulator, and the programs those
# tests start (the launcher among them) run through the kernel's binfmt_misc
# handler that Debian's qemu-user-static registers, against the armhf
# multiarch run-time (libc6:armhf, libgtk2.0-0:armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# The emulator is set when there is one, as in the aarch64 tool chain file:
# building needs only the cross compiler.
find_program(CORVANE_ARM_EMULATOR NAMES qemu-arm-static qemu-arm)
if(CORVANE_ARM_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_ARM_EMULATOR})
endif()
