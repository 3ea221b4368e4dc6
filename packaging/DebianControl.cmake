# SPDX-License-Identifier: MIT
# Reads debian/control, the source package's description of its binary
# packages, so that the packages CPack makes say what a distribution's build
# of the same source says: one text for both.
#
# corvane_read_debian_control(<file> <prefix>) sets, in the caller's scope,
#   <prefix>_packages                 the binary packages, in their order
#   <prefix>_source_<Field>           each field of the source paragraph
#   <prefix>_<package>_<Field>        each field of a binary package's paragraph
#   <prefix>_<package>_fields         the names of those fields, in their order
# with the field names as written (Multi-Arch, Description). A value that
# goes on over more lines keeps them: its first line, then each continuation
# line without the one blank that starts it, joined with newlines (so a
# Description is its synopsis and its extended lines, "." for an empty one).
# Comment lines (starting with '#') are skipped. A ';' or a '\' anywhere,
# or a line with a '[' that no ']' closes, stops the read: CMake's lists,
# which hold the lines here, would not keep them apart.
function(corvane_read_debian_control file prefix)
  file(READ "${file}" text)
  if(text MATCHES ";" OR text MATCHES "\\\\")
    message(FATAL_ERROR "${file} holds a ';' or a '\\', which this reader cannot keep in a CMake list")
  endif()
  # One list element per line; a blank line ends a paragraph.
  string(REPLACE "\n" ";" lines "${text}")
  string(REGEX MATCHALL "\n" newlines "${text}")
  list(LENGTH newlines expected)
  list(LENGTH lines count)
  math(EXPR expected "${expected} + 1")
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "${file} has a line with a '[' that no ']' closes, which this reader cannot keep apart")
  endif()
  list(APPEND lines "")
  set(paragraph "")  # "source", or the package of the paragraph being read
  set(field "")      # the field whose value is being read
  set(packages "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^#")
      continue()
    elseif(line MATCHES "^[ \t]*$")
      set(paragraph "")
      set(field "")
    elseif(line MATCHES "^[ \t](.*)$")
      if(field STREQUAL "")
        message(FATAL_ERROR "${file}:${number}: a continuation line outside a field")
      endif()
      string(APPEND value_${paragraph}_${field} "\n${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Za-z0-9][A-Za-z0-9-]*):[ \t]*(.*)$")
      set(field "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" first)
      if(paragraph STREQUAL "")
        if(field STREQUAL "Source")
          set(paragraph source)
        elseif(field STREQUAL "Package")
          set(paragraph "${first}")
          list(APPEND packages "${first}")
        else()
          message(FATAL_ERROR "${file}:${number}: a paragraph starts with ${field}, not Source or Package")
        endif()
      endif()
      set(value_${paragraph}_${field} "${first}")
      list(APPEND fields_${paragraph} "${field}")
    else()
      message(FATAL_ERROR "${file}:${number}: cannot read the line '${line}'")
    endif()
  endforeach()
  if(NOT DEFINED fields_source)
    message(FATAL_ERROR "${file} has no source paragraph")
  endif()
  foreach(paragraph IN ITEMS source ${packages})
    foreach(field IN LISTS fields_${paragraph})
      # A value that starts on the line after its name has an empty first line.
      string(REGEX REPLACE "^\n" "" value "${value_${paragraph}_${field}}")
      set(${prefix}_${paragraph}_${field} "${value}" PARENT_SCOPE)
    endforeach()
    set(${prefix}_${paragraph}_fields "${fields_${paragraph}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_packages "${packages}" PARENT_SCOPE)
endfunction()
