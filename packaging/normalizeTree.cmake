# SPDX-License-Identifier: MIT
# Run by cpack once it has installed every component into its staging folder
# and before it archives them (CPACK_PRE_BUILD_SCRIPTS). It makes the staged
# trees what Debian's own tools make of a package's tree, so that the
# packages do not depend on who builds them, or where:
#
# - Modes as dh_fixperms leaves them: folders 0755, files 0755 when anyone
#   may execute them and 0644 otherwise, nothing writable by group or others.
#   The folders that `cmake --install` creates take the builder's umask (077
#   gives 0700), and the archive keeps what it finds.
# - ELF files stripped as dh_strip strips them: without their symbols and
#   the .comment and .note sections, shared libraries with --strip-unneeded,
#   using the strip of the build's tool chain (CPACK_CORVANE_STRIP).
#
# Symbolic links are left alone: their own mode means nothing.
#
# Then it measures each component's tree as dpkg-gencontrol does for
# Installed-Size (1 KiB for each folder, its root included, and for each
# file and link its size in KiB rounded up), before CPack adds its own files
# to the folder, for normalizeDeb.cmake to write into the control file.

cmake_policy(VERSION 3.25)

set(tree "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${tree}")
  message(FATAL_ERROR "cpack's staging folder '${tree}' is not there")
endif()

execute_process(COMMAND find "${tree}" -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find "${tree}" -type f -perm /111 -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find "${tree}" -type f ! -perm /111 -exec chmod 0644 {} + COMMAND_ERROR_IS_FATAL ANY)

if(NOT CPACK_CORVANE_STRIP)
  message(FATAL_ERROR "CPACK_CORVANE_STRIP names no strip program; the packages would hold unstripped files")
endif()
# The regular files below the tree, one name a line in find's output; with
# -perm /111 those that anyone may execute.
function(corvane_files_of out)
  execute_process(COMMAND find "${tree}" -type f ${ARGN} OUTPUT_VARIABLE names RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the files of ${tree} cannot be listed")
  endif()
  if(names MATCHES ";" OR names MATCHES "\\\\")
    message(FATAL_ERROR "a file below ${tree} has a ';' or a '\\' in its name, which this script cannot hold in a list")
  endif()
  string(REPLACE "\n" ";" names "${names}")
  list(FILTER names EXCLUDE REGEX "^$")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# dh_strip's rule: an ELF file named as a shared library is stripped as one,
# any other ELF file that anyone may execute as an executable (whatever its
# header says: a position-independent executable is a shared object there),
# and the rest is left alone.
corvane_files_of(files)
corvane_files_of(executables -perm /111)
foreach(file IN LISTS files)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "\\.so(\\.[0-9]+)*$")
    set(options --strip-unneeded)
  elseif(file IN_LIST executables)
    set(options "")
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_CORVANE_STRIP}" --remove-section=.comment --remove-section=.note ${options} "${file}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Size in KiB, rounded up, of what find prints as "<type> <size>" lines: a
# file or a link its size (a link's is the length of its target), anything
# else 1.
function(corvane_kib_of out listing)
  set(total 0)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([fl]) ([0-9]+)$")
      math(EXPR total "${total} + (${CMAKE_MATCH_2} + 1023) / 1024")
    elseif(line MATCHES "^[a-z] [0-9]+$")
      math(EXPR total "${total} + 1")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "cannot read the find line '${line}'")
    endif()
  endforeach()
  set(${out} ${total} PARENT_SCOPE)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(component_tree "${tree}/${component}")
  if(NOT IS_DIRECTORY "${component_tree}")
    message(FATAL_ERROR "the component ${component} has no staged tree ${component_tree}")
  endif()
  execute_process(COMMAND find "${component_tree}" -printf "%y %s\\n"
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${component_tree} cannot be listed")
  endif()
  corvane_kib_of(size "${listing}")
  file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/installed-size/${component}" "${size}\n")
endforeach()
