# SPDX-License-Identifier: MIT
# The files in which the build tells its scripts about itself (packaging.env
# for the package checks, bench.env for the benchmark): one NAME=VALUE line
# each, the value as it is, never quoted. tools/envFile.sh reads them back as
# plain text, without handing any of it to the shell, so that a value holding
# quotes, blanks, ';' or '$' (a compiler flag such as -DNAME='"x"', a folder
# name) is taken as it is and runs nothing.

# corvane_env_line(<variable> <name> <value>): appends the line NAME=VALUE
# to the text in <variable>. A line holds one value, so a value with a line
# break stops the configuration.
function(corvane_env_line variable name value)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "corvane_env_line: '${name}' is not a shell variable name")
  endif()
  if(value MATCHES "[\r\n]")
    message(FATAL_ERROR "${name}: the value holds a line break, which an environment file line cannot: '${value}'")
  endif()
  set(${variable} "${${variable}}${name}=${value}\n" PARENT_SCOPE)
endfunction()
