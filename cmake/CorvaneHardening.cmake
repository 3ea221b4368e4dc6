# SPDX-License-Identifier: MIT
# The hardening every preset's build gets, so that the tested build is the
# shipped build: Debian's hardening flags (what dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: position-independent executables,
# the strong stack protector, fortified C library calls, format-string
# errors, full RELRO and binding at load time), stack clash protection, and
# the control-flow protection of the processor, the fields of this build's
# row of cmake/CorvanePlatforms.cmake: Intel CET's indirect branch tracking
# and shadow stack on x86, ARM's branch target identification and return
# address signing on aarch64. A platform without one there gets every other
# flag and no control-flow protection, and says so.
#
# Defines the INTERFACE target corvane_hardening, which the top level links
# into every target of the project.

include(CheckCCompilerFlag)

# Position-independent code for every target that links corvane_hardening:
# executables become PIE (-fPIE when compiled, -pie when linked, which
# policy CMP0083 makes this property add), static libraries -fPIC, so that
# shared objects may link them.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_library(corvane_hardening INTERFACE)
set_target_properties(corvane_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)

set(hardening_compile_flags -fstack-protector-strong -Wformat -Werror=format-security)
# Flags that a compiler for another processor may not know: tried first.
set(hardening_optional_flags -fstack-clash-protection ${CORVANE_PLATFORM_CONTROL_FLOW})
if(CORVANE_PLATFORM_CONTROL_FLOW STREQUAL "")
  message(STATUS "Hardening: no control-flow protection is known for ${CORVANE_ARCH}; "
    "cmake/CorvanePlatforms.cmake names one per platform")
endif()
# What the package checks look for; empty without the protection.
set(CORVANE_CONTROL_FLOW_NOTE "${CORVANE_PLATFORM_CONTROL_FLOW_NOTE}")
set(CORVANE_CONTROL_FLOW_INSTRUCTION "${CORVANE_PLATFORM_CONTROL_FLOW_INSTRUCTION}")
foreach(flag IN LISTS hardening_optional_flags)
  string(MAKE_C_IDENTIFIER "CORVANE_HAS${flag}" have_flag)
  check_c_compiler_flag(${flag} ${have_flag})
  if(${have_flag})
    list(APPEND hardening_compile_flags ${flag})
  else()
    message(STATUS "Hardening: ${CMAKE_C_COMPILER} does not take ${flag}; it is left out")
    if(flag IN_LIST CORVANE_PLATFORM_CONTROL_FLOW)
      set(CORVANE_CONTROL_FLOW_NOTE "")
      set(CORVANE_CONTROL_FLOW_INSTRUCTION "")
    endif()
  endif()
endforeach()
target_compile_options(corvane_hardening INTERFACE ${hardening_compile_flags})

# The C library's fortified calls need the optimiser (glibc warns without
# it). Under the sanitizers they stay too: the sanitizers intercept the
# checked variants of the calls as well.
target_compile_definitions(corvane_hardening INTERFACE
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)

# Full RELRO: the relocations are done at load time and their tables made
# read-only. Binding at load covers the object's own imports only: a library
# that the launcher opens with dlopen(RTLD_LAZY) keeps its own binding. A
# target with the property CORVANE_LAZY_BINDING (a test's companion library
# that must show lazy binding) is linked without it.
target_link_options(corvane_hardening INTERFACE
  LINKER:-z,relro
  $<$<NOT:$<BOOL:$<TARGET_PROPERTY:CORVANE_LAZY_BINDING>>>:LINKER:-z,now>)
