# SPDX-License-Identifier: MIT
# The target platforms the launcher is built for, one row each, and the
# detection of the one this build compiles for. Everything that differs
# between them comes from this table: the launcher fragment's platform
# identifier, the Debian architecture and multiarch triplet of the packages,
# the ELF class and machine that every binary of those packages must have,
# and Debian's cross compiler for it. A new platform is one more row: the
# launcher's code takes its identifier from CORVANE_ARCH, the doctor its
# class and machine from CORVANE_ELF_CLASS and CORVANE_ELF_MACHINE, and the
# tests "the other platform" from CORVANE_OTHER_ARCH.
#
# Fields of a row, separated by '|':
#   1. the platform identifier in the launcher fragment's name (CORVANE_ARCH)
#   2. the compiler's predefined macro that marks a build for it
#   3. the Debian architecture of its packages
#   4. its multiarch triplet
#   5. the ELF class of its binaries (1: 32-bit, 2: 64-bit)
#   6. the ELF machine of its binaries (e_machine)
#   7. Debian's C compiler that builds for it on any machine
# The 32-bit ARM row is the hard-float ABI only: __ARM_PCS_VFP tells it from
# the soft-float one, whose binaries Debian's armhf cannot run.
set(CORVANE_PLATFORMS
  "x86|__i386__|i386|i386-linux-gnu|1|3|i686-linux-gnu-gcc"
  "x86_64|__x86_64__|amd64|x86_64-linux-gnu|2|62|x86_64-linux-gnu-gcc"
  "aarch64|__aarch64__|arm64|aarch64-linux-gnu|2|183|aarch64-linux-gnu-gcc"
  "arm|__ARM_PCS_VFP|armhf|arm-linux-gnueabihf|1|40|arm-linux-gnueabihf-gcc"
  "s390x|__s390x__|s390x|s390x-linux-gnu|2|22|s390x-linux-gnu-gcc")

# The fragment names' part before the platform identifier.
set(CORVANE_FRAGMENT_PREFIX "org.corvane.talmira.launcher.gtk.linux.")

# Every row's ELF machine and identifier as C initializers, {40,"arm"},...,
# for the doctor, which names the platform of any binary it reads.
set(CORVANE_PLATFORM_MACHINES "")
foreach(row IN LISTS CORVANE_PLATFORMS)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 arch)
  list(GET fields 5 elfMachine)
  if(NOT CORVANE_PLATFORM_MACHINES STREQUAL "")
    string(APPEND CORVANE_PLATFORM_MACHINES ",")
  endif()
  string(APPEND CORVANE_PLATFORM_MACHINES "{${elfMachine},\"${arch}\"}")
endforeach()

include(CheckCSourceCompiles)

# Sets CORVANE_ARCH, CORVANE_DEB_ARCH, CORVANE_MULTIARCH, CORVANE_ELF_CLASS and
# CORVANE_ELF_MACHINE in the caller's scope for the platform that the C
# compiler, with this build's tool chain and flags, produces code for. The
# compiler is asked rather than the host or the pointer size, which cannot
# tell a 32-bit build on a 64-bit host, or two 64-bit processors, apart.
# Also sets CORVANE_OTHER_ARCH and CORVANE_OTHER_CC: the first row of the
# other word size, whose fragments the tests lay out beside this build's (they
# must never be chosen) and whose compiler builds the library of the wrong
# class that the doctor must refuse.
function(corvane_detect_platform)
  foreach(row IN LISTS CORVANE_PLATFORMS)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 arch)
    list(GET fields 1 macro)
    check_c_source_compiles("
#ifndef ${macro}
#error not this platform
#endif
int main(void) { return 0; }" CORVANE_TARGETS_${arch})
    if(CORVANE_TARGETS_${arch})
      list(GET fields 2 debArch)
      list(GET fields 3 triplet)
      list(GET fields 4 elfClass)
      list(GET fields 5 elfMachine)
      set(CORVANE_ARCH ${arch} PARENT_SCOPE)
      set(CORVANE_DEB_ARCH ${debArch} PARENT_SCOPE)
      set(CORVANE_MULTIARCH ${triplet} PARENT_SCOPE)
      set(CORVANE_ELF_CLASS ${elfClass} PARENT_SCOPE)
      set(CORVANE_ELF_MACHINE ${elfMachine} PARENT_SCOPE)
      foreach(other IN LISTS CORVANE_PLATFORMS)
        string(REPLACE "|" ";" otherFields "${other}")
        list(GET otherFields 4 otherClass)
        if(NOT otherClass EQUAL elfClass)
          list(GET otherFields 0 otherArch)
          list(GET otherFields 6 otherCompiler)
          set(CORVANE_OTHER_ARCH ${otherArch} PARENT_SCOPE)
          set(CORVANE_OTHER_CC ${otherCompiler} PARENT_SCOPE)
          break()
        endif()
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "The C compiler (${CMAKE_C_COMPILER} ${CMAKE_C_FLAGS}) builds for none of the "
    "launcher's platforms; cmake/CorvanePlatforms.cmake lists them")
endfunction()
