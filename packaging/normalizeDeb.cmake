# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS, with
# CPACK_PACKAGE_FILES). CPack gives each member of a package's ar archive the
# mode its temporary file got from the umask of the build, so that the same
# commit built under another umask gives other bytes. This writes the mode
# that dpkg-deb uses, 100644, into every member's header.
#
# An ar archive is "!<arch>\n" and then, for each member, a 60-byte header
# (name 16, time 12, owner 6, group 6, mode 8, size 10, end 2 bytes) and the
# member's data, padded to an even length.
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" total)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS total)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no member header at byte ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(
      COMMAND dd "if=${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode" "of=${deb}" bs=1 seek=${mode_offset}
        conv=notrunc status=none
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${deb}: the mode of the member at byte ${offset} cannot be written")
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
