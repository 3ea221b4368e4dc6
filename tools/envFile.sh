# SPDX-License-Identifier: MIT
# Reads an environment file that the build wrote (cmake/CorvaneEnvFile.cmake:
# NAME=VALUE lines, values as they are) into shell variables. Every value is
# taken as plain text: nothing of it is run, expanded or split, whatever
# quotes, ';' or '$' it holds. Sourced by the scripts that read such a file.

# read_env_file FILE PREFIX: sets every NAME of FILE, each of which must
# start with PREFIX; fails on any other line.
read_env_file() {
  local file=$1 prefix=$2 line name
  [ -f "$file" ] || {
    echo "$file: no such environment file; configure the build first" >&2
    return 1
  }
  while IFS= read -r line || [ -n "$line" ]; do
    name=${line%%=*}
    if [[ $line != *=* ]] || ! [[ $name =~ ^${prefix}[A-Za-z0-9_]*$ ]]; then
      echo "$file: not a ${prefix}NAME=VALUE line: $line" >&2
      return 1
    fi
    printf -v "$name" '%s' "${line#*=}"
  done <"$file"
}
