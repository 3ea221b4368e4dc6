# SPDX-License-Identifier: MIT
# The reference platform, Linux on 32-bit x86, built with Debian's i686 cross
# compiler (crossbuild-essential-i386), which can be installed beside the
# aarch64 one where gcc-multilib cannot. Its programs run natively here
# against the i386 multiarch run-time (libc6:i386).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# Headers and libraries of the target come from the cross tool chain and the
# i386 multiarch folders, programs such as valgrind and strace from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
