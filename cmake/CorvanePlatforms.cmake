# SPDX-License-Identifier: MIT
# The target platforms the launcher is built for, one call of
# corvane_platform() each, and the detection of the one this build compiles
# for. Everything that differs between them is a field here, and nowhere
# else: the word that names the platform in the launcher fragment's name, the
# compiler's mark of a build for it, the Debian architecture and multiarch
# triplet of its packages, the ELF class, machine and byte order of its
# binaries, its dynamic loader with the loader's own folders and the entry
# flags it takes from its cache, the processor's control-flow protection, and
# Debian's cross compiler. A new platform is one more call.
#
# The build passes the facts on: corvane_write_platform_header() gives the
# code (the launcher, the doctor, the tests) one generated header, and the
# package checks get the table itself (CORVANE_PLATFORMS). Where a fact is
# the loader's own (its folders, its cache flags), a test holds it to the
# real loader.
#
# Each row of CORVANE_PLATFORMS is one string of fields separated by '|',
# in this order; a field with several values separates them by ','.
#   1. NAME: the platform's word in the launcher fragment's name (CORVANE_ARCH)
#   2. MACRO: the compiler's predefined macro that marks a build for it
#   3. DEBIAN: the Debian architecture of its packages
#   4. TRIPLET: its multiarch triplet
#   5. ELF_CLASS: the ELF class of its binaries (1: 32-bit, 2: 64-bit)
#   6. ELF_MACHINE: the ELF machine of its binaries (e_machine)
#   7. CROSS_CC: Debian's C compiler that builds for it on any machine
#   8. ELF_DATA: the byte order of its binaries (1: little-endian, 2: big-endian)
#   9. LOADER: the dynamic loader's path, which its programs name (PT_INTERP)
#  10. LOADER_FOLDERS: the loader's own folders, in its order (after its cache)
#  11. CACHE_FLAGS: the entry flags ldconfig writes for its libraries, then
#      any other value its loader takes from the cache
#  12. CONTROL_FLOW: the compiler flags of the processor's control-flow
#      protection; empty where none is known
#  13. CONTROL_FLOW_NOTE: the property that marks a binary built with it, as
#      readelf -n shows it
#  14. CONTROL_FLOW_INSTRUCTION: the instruction it puts at function entries,
#      as objdump shows it
set(CORVANE_PLATFORM_FIELDS NAME MACRO DEBIAN TRIPLET ELF_CLASS ELF_MACHINE CROSS_CC ELF_DATA LOADER
  LOADER_FOLDERS CACHE_FLAGS CONTROL_FLOW CONTROL_FLOW_NOTE CONTROL_FLOW_INSTRUCTION)

# The launcher fragments' names: the family, the window system and the
# operating system, then the platform's word, '_' and a version.
set(CORVANE_FRAGMENT_FAMILY "org.corvane.talmira.launcher")
set(CORVANE_WINDOW_SYSTEM gtk)
set(CORVANE_OPERATING_SYSTEM linux)
set(CORVANE_FRAGMENT_PREFIX "${CORVANE_FRAGMENT_FAMILY}.${CORVANE_WINDOW_SYSTEM}.${CORVANE_OPERATING_SYSTEM}.")

set(CORVANE_PLATFORMS "")

# corvane_platform(<name> <FIELD> <value>...): appends a row; every field of
# CORVANE_PLATFORM_FIELDS but NAME and the control-flow ones must be given.
function(corvane_platform name)
  set(multi LOADER_FOLDERS CACHE_FLAGS CONTROL_FLOW)
  set(single ${CORVANE_PLATFORM_FIELDS})
  list(REMOVE_ITEM single NAME ${multi})
  cmake_parse_arguments(PARSE_ARGV 1 platform "" "${single}" "${multi}")
  set(row "${name}")
  foreach(field IN LISTS CORVANE_PLATFORM_FIELDS)
    if(field STREQUAL "NAME")
      continue()
    endif()
    if(NOT DEFINED platform_${field} AND NOT field MATCHES "^CONTROL_FLOW")
      message(FATAL_ERROR "corvane_platform(${name}): no ${field}")
    endif()
    list(JOIN platform_${field} "," value)
    string(APPEND row "|${value}")
  endforeach()
  list(APPEND CORVANE_PLATFORMS "${row}")
  set(CORVANE_PLATFORMS "${CORVANE_PLATFORMS}" PARENT_SCOPE)
endfunction()

# corvane_platform_field(<row> <FIELD> <variable>): one field of a row, a
# field of several values as a list.
function(corvane_platform_field row field variable)
  string(REPLACE "|" ";" fields "${row}")
  list(FIND CORVANE_PLATFORM_FIELDS ${field} index)
  if(index LESS 0)
    message(FATAL_ERROR "corvane_platform_field: no field ${field}")
  endif()
  list(GET fields ${index} value)
  string(REPLACE "," ";" value "${value}")
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# The Debian loaders' folders are the multiarch ones, then the classic ones.
# The 32-bit ARM row is the hard-float ABI only: __ARM_PCS_VFP tells it from
# the soft-float one, whose binaries Debian's armhf cannot run. Of the cache
# flags, 0x0003 marks a library of the GNU C library, 0x0001 a generic ELF
# one; the bits above say the platform. The 64-bit loaders take their own
# flags alone; the 32-bit x86 one takes a generic entry too, and the armhf
# one an entry of the GNU C library without the hard-float mark.
corvane_platform(x86
  MACRO __i386__ DEBIAN i386 TRIPLET i386-linux-gnu CROSS_CC i686-linux-gnu-gcc
  ELF_CLASS 1 ELF_MACHINE 3 ELF_DATA 1
  LOADER /lib/ld-linux.so.2
  LOADER_FOLDERS /lib/i386-linux-gnu /usr/lib/i386-linux-gnu /lib /usr/lib
  CACHE_FLAGS 0x0003 0x0001
  CONTROL_FLOW -fcf-protection CONTROL_FLOW_NOTE "x86 feature: IBT, SHSTK" CONTROL_FLOW_INSTRUCTION endbr32)
corvane_platform(x86_64
  MACRO __x86_64__ DEBIAN amd64 TRIPLET x86_64-linux-gnu CROSS_CC x86_64-linux-gnu-gcc
  ELF_CLASS 2 ELF_MACHINE 62 ELF_DATA 1
  LOADER /lib64/ld-linux-x86-64.so.2
  LOADER_FOLDERS /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib /usr/lib
  CACHE_FLAGS 0x0303
  CONTROL_FLOW -fcf-protection CONTROL_FLOW_NOTE "x86 feature: IBT, SHSTK" CONTROL_FLOW_INSTRUCTION endbr64)
corvane_platform(aarch64
  MACRO __aarch64__ DEBIAN arm64 TRIPLET aarch64-linux-gnu CROSS_CC aarch64-linux-gnu-gcc
  ELF_CLASS 2 ELF_MACHINE 183 ELF_DATA 1
  LOADER /lib/ld-linux-aarch64.so.1
  LOADER_FOLDERS /lib/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu /lib /usr/lib
  CACHE_FLAGS 0x0a03
  CONTROL_FLOW -mbranch-protection=standard CONTROL_FLOW_NOTE "AArch64 feature: BTI, PAC"
  CONTROL_FLOW_INSTRUCTION paciasp)
corvane_platform(arm
  MACRO __ARM_PCS_VFP DEBIAN armhf TRIPLET arm-linux-gnueabihf CROSS_CC arm-linux-gnueabihf-gcc
  ELF_CLASS 1 ELF_MACHINE 40 ELF_DATA 1
  LOADER /lib/ld-linux-armhf.so.3
  LOADER_FOLDERS /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /lib /usr/lib
  CACHE_FLAGS 0x0903 0x0003)
corvane_platform(s390x
  MACRO __s390x__ DEBIAN s390x TRIPLET s390x-linux-gnu CROSS_CC s390x-linux-gnu-gcc
  ELF_CLASS 2 ELF_MACHINE 22 ELF_DATA 2
  LOADER /lib/ld64.so.1
  LOADER_FOLDERS /lib/s390x-linux-gnu /usr/lib/s390x-linux-gnu /lib /usr/lib
  CACHE_FLAGS 0x0403)

include(CheckCSourceCompiles)

# Sets, in the caller's scope, for the platform that the C compiler (with
# this build's tool chain and flags) produces code for: CORVANE_PLATFORM, its
# row, and CORVANE_ARCH, CORVANE_DEB_ARCH, CORVANE_MULTIARCH,
# CORVANE_ELF_CLASS, CORVANE_ELF_MACHINE, CORVANE_LOADER and
# CORVANE_PLATFORM_CONTROL_FLOW (a list), CORVANE_PLATFORM_CONTROL_FLOW_NOTE
# and CORVANE_PLATFORM_CONTROL_FLOW_INSTRUCTION, its fields. The compiler is
# asked rather than the host or the pointer size, which cannot tell a 32-bit
# build on a 64-bit host, or two 64-bit processors, apart.
# Also sets CORVANE_OTHER_ARCH and CORVANE_OTHER_CC: the first row of the
# other word size, whose fragments the tests lay out beside this build's (they
# must never be chosen) and whose compiler builds the library of the wrong
# class that the doctor must refuse.
function(corvane_detect_platform)
  foreach(row IN LISTS CORVANE_PLATFORMS)
    corvane_platform_field("${row}" NAME arch)
    corvane_platform_field("${row}" MACRO macro)
    check_c_source_compiles("
#ifndef ${macro}
#error not this platform
#endif
int main(void) { return 0; }" CORVANE_TARGETS_${arch})
    if(NOT CORVANE_TARGETS_${arch})
      continue()
    endif()
    set(CORVANE_PLATFORM "${row}" PARENT_SCOPE)
    foreach(pair IN ITEMS NAME:ARCH DEBIAN:DEB_ARCH TRIPLET:MULTIARCH ELF_CLASS:ELF_CLASS ELF_MACHINE:ELF_MACHINE
        LOADER:LOADER CONTROL_FLOW:PLATFORM_CONTROL_FLOW CONTROL_FLOW_NOTE:PLATFORM_CONTROL_FLOW_NOTE
        CONTROL_FLOW_INSTRUCTION:PLATFORM_CONTROL_FLOW_INSTRUCTION)
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 field)
      list(GET pair 1 variable)
      corvane_platform_field("${row}" ${field} value)
      set(CORVANE_${variable} "${value}" PARENT_SCOPE)
    endforeach()
    corvane_platform_field("${row}" ELF_CLASS elfClass)
    foreach(other IN LISTS CORVANE_PLATFORMS)
      corvane_platform_field("${other}" ELF_CLASS otherClass)
      if(NOT otherClass EQUAL elfClass)
        corvane_platform_field("${other}" NAME otherArch)
        corvane_platform_field("${other}" CROSS_CC otherCompiler)
        set(CORVANE_OTHER_ARCH ${otherArch} PARENT_SCOPE)
        set(CORVANE_OTHER_CC ${otherCompiler} PARENT_SCOPE)
        break()
      endif()
    endforeach()
    return()
  endforeach()
  message(FATAL_ERROR "The C compiler (${CMAKE_C_COMPILER} ${CMAKE_C_FLAGS}) builds for none of the "
    "launcher's platforms; cmake/CorvanePlatforms.cmake lists them")
endfunction()

# corvane_write_platform_header(<file>): the header that gives the code the
# table: this build's platform as macros (CORVANE_ARCH, CORVANE_ELF_MACHINE
# and the rest, CORVANE_OTHER_ARCH, the fragment names' parts), and for C++
# the whole table as corvanePlatforms[], with this build's row at
# CORVANE_PLATFORM_INDEX. Written only when it changes.
function(corvane_write_platform_header file)
  set(rows "")
  set(index 0)
  set(own -1)
  foreach(row IN LISTS CORVANE_PLATFORMS)
    foreach(field IN LISTS CORVANE_PLATFORM_FIELDS)
      corvane_platform_field("${row}" ${field} ${field})
    endforeach()
    if(row STREQUAL CORVANE_PLATFORM)
      set(own ${index})
    endif()
    list(JOIN LOADER_FOLDERS ":" folders)
    list(APPEND CACHE_FLAGS 0)
    list(GET CACHE_FLAGS 0 flags)
    list(GET CACHE_FLAGS 1 alsoTaken)
    string(APPEND rows "    {\"${NAME}\", \"${DEBIAN}\", \"${TRIPLET}\", ${ELF_CLASS}, ${ELF_MACHINE}, ${ELF_DATA}, "
      "\"${LOADER}\", \"${folders}\", ${flags}, ${alsoTaken}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(CONCAT content
    "// SPDX-License-Identifier: MIT\n"
    "// Generated from cmake/CorvanePlatforms.cmake, the table of the launcher's\n"
    "// platforms; edit the table, not this file. This build's platform as macros,\n"
    "// and for C++ the whole table.\n"
    "#ifndef CORVANE_PLATFORM_H\n"
    "#define CORVANE_PLATFORM_H\n\n"
    "#define CORVANE_FRAGMENT_FAMILY \"${CORVANE_FRAGMENT_FAMILY}\"\n"
    "#define CORVANE_WINDOW_SYSTEM \"${CORVANE_WINDOW_SYSTEM}\"\n"
    "#define CORVANE_OPERATING_SYSTEM \"${CORVANE_OPERATING_SYSTEM}\"\n"
    "#define CORVANE_FRAGMENT_PREFIX \"${CORVANE_FRAGMENT_PREFIX}\"\n"
    "#define CORVANE_ARCH \"${CORVANE_ARCH}\"\n"
    "#define CORVANE_DEB_ARCH \"${CORVANE_DEB_ARCH}\"\n"
    "#define CORVANE_MULTIARCH \"${CORVANE_MULTIARCH}\"\n"
    "#define CORVANE_ELF_CLASS ${CORVANE_ELF_CLASS}\n"
    "#define CORVANE_ELF_MACHINE ${CORVANE_ELF_MACHINE}\n"
    "#define CORVANE_LOADER \"${CORVANE_LOADER}\"\n"
    "#define CORVANE_OTHER_ARCH \"${CORVANE_OTHER_ARCH}\"\n"
    "#define CORVANE_PLATFORM_INDEX ${own}\n\n"
    "#ifdef __cplusplus\n"
    "// One platform of the table.\n"
    "struct CorvanePlatform {\n"
    "    const char* name;           // the word in the launcher fragment's name\n"
    "    const char* debianArch;     // the Debian architecture of its packages\n"
    "    const char* triplet;        // its multiarch triplet\n"
    "    int elfClass;               // ELFCLASS32 or ELFCLASS64\n"
    "    int elfMachine;             // e_machine\n"
    "    int elfData;                // ELFDATA2LSB or ELFDATA2MSB\n"
    "    const char* loader;         // the dynamic loader's path\n"
    "    const char* loaderFolders;  // the loader's own folders in its order, separated by ':'\n"
    "    int cacheFlags;             // the cache entry flags ldconfig writes for its libraries\n"
    "    int cacheFlagsAlso;         // another value its loader takes from the cache; 0 for none\n"
    "};\n\n"
    "// Every platform of the table, in its order; this build's is corvanePlatforms[CORVANE_PLATFORM_INDEX].\n"
    "inline constexpr CorvanePlatform corvanePlatforms[] = {\n${rows}};\n"
    "#endif\n\n"
    "#endif\n")
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
endfunction()
