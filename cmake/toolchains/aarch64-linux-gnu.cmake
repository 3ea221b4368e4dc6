# SPDX-License-Identifier: MIT
# Linux on 64-bit ARM, built with Debian's aarch64 cross compiler
# (crossbuild-essential-arm64). Its programs run on this machine under
# qemu-user: ctest starts the test programs through the emulator, and the
# programs those tests start (the launcher among them) run through the
# kernel's binfmt_misc handler that Debian's qemu-user-static registers,
# against the arm64 multiarch run-time (libc6:arm64, libgtk2.0-0:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The emulator is looked up, not assumed: Debian's qemu-user-static names it
# qemu-aarch64-static, a qemu-user build of one's own qemu-aarch64. Building
# needs only the cross compiler, so a machine without either (an
# application's build against corvane-dev:arm64, say) configures all the
# same; only running this build's programs here needs it, and this project's
# tests ask for it themselves.
find_program(CORVANE_AARCH64_EMULATOR NAMES qemu-aarch64-static qemu-aarch64)
if(CORVANE_AARCH64_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_AARCH64_EMULATOR})
endif()
