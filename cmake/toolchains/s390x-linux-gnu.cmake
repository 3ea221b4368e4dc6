# SPDX-License-Identifier: MIT
# Linux on IBM Z (s390x, 64-bit and big-endian), built with Debian's s390x
# cross compiler (crossbuild-essential-s390x). Its programs run on this
# machine under qemu-user, as the aarch64 build's do: ctest starts the test
# programs through the emulator, and the programs those tests start (the
# launcher among them) run through the kernel's binfmt_misc handler that
# Debian's qemu-user-static registers.
#
# They run against the s390x multiarch run-time (libc6:s390x) when it is
# installed. Debian's archive can hold an s390x C library older than the
# machine's own, which multiarch cannot install beside it; tools/setup.sh
# then installs none, and the programs run against the cross tool chain's C
# library (libc6-s390x-cross) in /usr/s390x-linux-gnu, which the emulator
# takes as its root for absolute paths through QEMU_LD_PREFIX. There is no
# GTK 2 for that run-time, so the toolkit's tests skip.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
# The emulator is set when there is one, as in the aarch64 tool chain file:
# building needs only the cross compiler.
find_program(CORVANE_S390X_EMULATOR NAMES qemu-s390x-static qemu-s390x)
if(CORVANE_S390X_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_S390X_EMULATOR})
endif()
if(NOT EXISTS /lib/s390x-linux-gnu/libc.so.6)
  # The run-time's root: ctest runs every test with QEMU_LD_PREFIX set to it,
  # and the packages take their dependencies from its libraries.
  set(CORVANE_CROSS_RUNTIME /usr/s390x-linux-gnu)
endif()
