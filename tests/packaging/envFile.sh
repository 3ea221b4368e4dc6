#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build's environment files (packaging.env, bench.env) carry compiler
# flags and paths to the scripts as plain text. This configures the project
# in a scratch folder with flags that a shell would act on, reads both files
# as the scripts do, and checks that each value arrives exactly as given and
# that nothing ran: a flag that holds a single quote and ';' (the command
# after it would create a file if the text were handed to the shell), and
# an ordinary flag with quotes, -DNAME='"x"'.
#   envFile.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: envFile.sh SOURCE_DIR}
# shellcheck source=../../tools/envFile.sh
. "$source_dir/tools/envFile.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=verdict.sh
. "$source_dir/tests/packaging/verdict.sh"

marker="$work/ran"
#   title | the flag
cases="a quote and a ';' | -DCORVANE_PROBE=' ; touch $marker ; echo '
quotes around a value | -DNAME='\"x\"'"
n=0
while IFS='|' read -r title flag; do
  title=$(sed "s/^ *//; s/ *$//" <<<"$title")
  flag=${flag# }
  n=$((n + 1))
  build="$work/build-$n"
  if ! cmake -S "$source_dir" -B "$build" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_C_FLAGS="$flag" -DCMAKE_CXX_FLAGS="$flag" >"$work/configure-$n.log" 2>&1; then
    cat "$work/configure-$n.log" >&2
    fail "$title: the configuration fails"
    continue
  fi
  package_c_flags="" bench_build=""
  read_env_file "$build/packaging.env" package_ || fail "$title: packaging.env does not read"
  read_env_file "$build/bench/bench.env" bench_ || fail "$title: bench.env does not read"
  [ "$package_c_flags" = "$flag" ] || fail "$title: packaging.env gives the C flags as [$package_c_flags], not [$flag]"
  [[ $bench_build == *", flags $flag" ]] || fail "$title: bench.env gives the build as [$bench_build], without the flags [$flag]"
  [ "$package_dir" = "$build" ] || fail "$title: packaging.env gives the build folder as [$package_dir]"
  [ ! -e "$marker" ] || fail "$title: reading the environment files ran the command in the flag"
done <<<"$cases"

finish
