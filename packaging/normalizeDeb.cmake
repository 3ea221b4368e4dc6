# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS, with
# CPACK_PACKAGE_FILES). It writes each package's ar archive anew, member by
# member, for what CPack's DEB generator cannot do:
#
# - The same mode in every member's header, the 100644 that dpkg-deb writes.
#   CPack gives each member the mode its temporary file got from the umask
#   of the build, so that the same commit built under another umask would
#   give other bytes.
# - Installed-Size as dpkg-gencontrol computes it in a debhelper build: 1 KiB
#   for each folder and other entry of the package's tree, its root and its
#   DEBIAN folder included, and for each file and symbolic link its size in
#   KiB rounded up; the control files that exist by then (conffiles) count,
#   control and md5sums, written later, do not. CPack takes the disk usage of
#   its staging folder instead, which depends on the file system it lies on.
# - md5sums without the conffiles, as dh_md5sums writes it.
# - The Multi-Arch field, for which CPack has no variable: a component's
#   CPACK_CORVANE_<COMPONENT>_MULTI_ARCH value goes into its package's
#   control file, after the Architecture field.
#
# An ar archive is "!<arch>\n" and then, for each member, a 60-byte header
# (name 16, time 12, owner 6, group 6, mode 8, size 10, end 2 bytes) and the
# member's data, padded to an even length.

cmake_policy(VERSION 3.25)

# The text padded with blanks to the width of a header field.
function(corvane_ar_field out text width)
  string(LENGTH "${text}" length)
  if(length GREATER width)
    message(FATAL_ERROR "'${text}' does not fit an ar header field of ${width} bytes")
  endif()
  math(EXPR blanks "${width} - ${length}")
  string(REPEAT " " ${blanks} padding)
  set(${out} "${text}${padding}" PARENT_SCOPE)
endfunction()

# The component whose package has this name, or an empty one.
function(corvane_component_of out package)
  set(found "")
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" upper)
    if(CPACK_DEBIAN_${upper}_PACKAGE_NAME STREQUAL package)
      set(found "${component}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The installed size of a package in KiB, as dpkg-gencontrol counts it (see
# above): its tree's, which normalizeTree.cmake measured in the staging
# folder before CPack put its own files there, and its control files'.
function(corvane_installed_size out component control_tree members)
  set(measured "${CPACK_TOPLEVEL_DIRECTORY}/installed-size/${component}")
  if(NOT EXISTS "${measured}")
    message(FATAL_ERROR "the installed size of the component ${component} was not measured (${measured})")
  endif()
  file(READ "${measured}" size)
  string(STRIP "${size}" size)
  # The DEBIAN folder, and each control file there before dpkg-gencontrol runs.
  math(EXPR size "${size} + 1")
  foreach(member IN LISTS members)
    string(REGEX REPLACE "^\\./" "" name "${member}")
    if(name STREQUAL "" OR name STREQUAL "control" OR name STREQUAL "md5sums")
      continue()
    endif()
    file(SIZE "${control_tree}/${name}" bytes)
    math(EXPR size "${size} + (${bytes} + 1023) / 1024")
  endforeach()
  set(${out} ${size} PARENT_SCOPE)
endfunction()

# Runs a command, or stops with what failed.
function(corvane_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "${what}: ${errors}")
  endif()
endfunction()

# Sets Installed-Size in the control file inside control.tar.gz, adds the
# Multi-Arch field when there is a value, leaves the conffiles out of
# md5sums, and writes the archive again as
# CPack writes it: the same members in the same order, owned by root, the
# modes and times the same whatever the umask.
function(corvane_rewrite_control control_tar component multi_arch work)
  set(tree "${work}/control")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  corvane_run("${control_tar} cannot be read" tar -xzf "${control_tar}" -C "${tree}")
  execute_process(COMMAND tar -tzf "${control_tar}" OUTPUT_VARIABLE members RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${control_tar} cannot be listed")
  endif()
  string(REPLACE "\n" ";" members "${members}")
  list(FILTER members EXCLUDE REGEX "^$")
  # A newline before the first field, so that every field starts after one.
  file(READ "${tree}/control" control)
  set(control "\n${control}")
  corvane_installed_size(size "${component}" "${tree}" "${members}")
  if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
    message(FATAL_ERROR "${control_tar}: the control file has no Installed-Size field")
  endif()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  if(NOT multi_arch STREQUAL "")
    if(control MATCHES "\nMulti-Arch:")
      message(FATAL_ERROR "${control_tar}: the control file has a Multi-Arch field already")
    endif()
    string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: ${multi_arch}\n" control "${control}")
  endif()
  string(SUBSTRING "${control}" 1 -1 control)
  file(WRITE "${tree}/control" "${control}")
  # A conffile's sum is kept with its name in dpkg's database; md5sums leaves
  # it out, as dh_md5sums does.
  if(EXISTS "${tree}/conffiles" AND EXISTS "${tree}/md5sums")
    file(STRINGS "${tree}/conffiles" conffiles)
    file(STRINGS "${tree}/md5sums" sums)
    set(kept "")
    foreach(line IN LISTS sums)
      string(REGEX REPLACE "^[0-9a-f]+  " "/" path "${line}")
      if(NOT path IN_LIST conffiles)
        string(APPEND kept "${line}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/md5sums" "${kept}")
  endif()
  corvane_run("${control_tar} cannot be written"
    tar --format=gnu --no-recursion --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
      --mtime=@$ENV{SOURCE_DATE_EPOCH} -C "${tree}" -cf "${work}/control.tar" ${members})
  execute_process(COMMAND gzip -9n -c "${work}/control.tar" OUTPUT_FILE "${control_tar}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${control_tar} cannot be compressed")
  endif()
endfunction()

set(work "${CPACK_TOPLEVEL_DIRECTORY}/normalized")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb -f "${deb}" Package OUTPUT_VARIABLE package
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${deb} is not a package that dpkg-deb reads")
  endif()
  corvane_component_of(component "${package}")
  if(component STREQUAL "")
    message(FATAL_ERROR "${deb}: no component makes the package ${package}")
  endif()
  string(TOUPPER "${component}" upper)
  set(multi_arch "${CPACK_CORVANE_${upper}_MULTI_ARCH}")

  file(SIZE "${deb}" total)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  file(WRITE "${work}/magic" "!<arch>\n")
  set(parts "${work}/magic")
  set(offset 8)
  set(n 0)
  while(offset LESS total)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 0 16 name)
    string(SUBSTRING "${header}" 16 12 time)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${name}" name)
    string(STRIP "${time}" time)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$" OR name STREQUAL "")
      message(FATAL_ERROR "${deb}: no member header at byte ${offset}")
    endif()
    math(EXPR n "${n} + 1")
    set(member "${work}/member-${n}")
    math(EXPR data_offset "${offset} + 60")
    corvane_run("${deb}: the member ${name} cannot be read"
      dd "if=${deb}" "of=${member}" bs=65536 skip=${data_offset} count=${size}
        iflag=skip_bytes,count_bytes status=none)
    if(name MATCHES "^control\\.tar\\.gz/?$")
      corvane_rewrite_control("${member}" "${component}" "${multi_arch}" "${work}")
    elseif(name MATCHES "^control\\.tar")
      message(FATAL_ERROR "${deb}: the control member ${name} is not compressed with gzip")
    endif()
    file(SIZE "${member}" new_size)
    corvane_ar_field(name_field "${name}" 16)
    corvane_ar_field(time_field "${time}" 12)
    corvane_ar_field(owner_field "0" 6)
    corvane_ar_field(mode_field "100644" 8)
    corvane_ar_field(size_field "${new_size}" 10)
    file(WRITE "${member}.header"
      "${name_field}${time_field}${owner_field}${owner_field}${mode_field}${size_field}`\n")
    list(APPEND parts "${member}.header" "${member}")
    math(EXPR odd "${new_size} % 2")
    if(odd)
      file(WRITE "${member}.pad" "\n")
      list(APPEND parts "${member}.pad")
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
  execute_process(COMMAND cat ${parts} OUTPUT_FILE "${work}/package.deb" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${deb} cannot be written anew")
  endif()
  file(RENAME "${work}/package.deb" "${deb}")
endforeach()
file(REMOVE_RECURSE "${work}")
