# SPDX-License-Identifier: MIT
# corvane_add_companion(): a companion library as the launcher loads it. The
# same file serves the launcher's own tree, where the tests, the benchmark and
# the sample application build theirs, and the installed SDK's CMake package
# (find_package(Corvane)), where an application's build uses it; both define
# Corvane::sdk, the target that carries the header corvaneLauncher.h.
#
#   corvane_add_companion(<target> <source>...)
#
# The library is a MODULE library (the launcher opens it at run time; nothing
# links against it), built with the header, named without the "lib" prefix,
# and compiled with hidden visibility, so that it exports only what is marked
# for export: the two entry points, which the header marks. Further settings
# (an output name, compile definitions, more libraries) go on the target as
# on any other.

function(corvane_add_companion target)
  if(ARGC LESS 2)
    message(FATAL_ERROR "corvane_add_companion(${target}): give the library's sources")
  endif()
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE Corvane::sdk)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
