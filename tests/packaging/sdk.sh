#!/usr/bin/env bash
# The SDK without the package database: the corvane-dev component installed
# into a temporary prefix, the example application built against it with
# CMake and with pkg-config and started through its link; then a table of
# builds that the SDK must refuse, each with the reason it gives.
#   sdk.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

stage="$work/stage/usr"
cmake --install "$build_dir" --component sdk --prefix "$stage" >"$work/stage.log" 2>&1 || {
  cat "$work/stage.log" >&2
  echo "the sdk component does not install" >&2
  exit 1
}
pc_dir="$stage/lib/$package_multiarch/pkgconfig"
check_sdk_consumer staged "$stage" "$pc_dir" --define-variable=prefix="$stage"

# A project of a few lines, configured against the staged SDK: its
# configuration must fail with the expected reason.
#   title | extra C flags | CMake lines | the reason, as a grep -E pattern
cmake_dir="$stage/lib/$package_multiarch/cmake/Corvane"
if [ "$package_corvane_arch" = x86 ]; then other_size_flags=-m64; else other_size_flags=-m32; fi
refusals="a newer major version | | find_package(Corvane 2.0 REQUIRED) | not accepted:.*version: $package_version
a build for the other word size | $other_size_flags | find_package(Corvane 1.0 REQUIRED) | version: $package_version \\((32|64)bit\\)
a static companion library | | find_package(Corvane REQUIRED)\nadd_library(app STATIC app.c)\ncorvane_install_application(NAME app LIBRARY app) | is a STATIC_LIBRARY
a version without a dot | | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app VERSION 2) | VERSION '2' must hold a '\\.'
a version with an underscore | | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app VERSION 2_1.0) | VERSION '2_1.0' has a '_'
a library that is no target | | find_package(Corvane REQUIRED)\ncorvane_install_application(NAME app LIBRARY missing) | LIBRARY missing is not a target
a link with an absolute folder | | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app DESTINATION /opt/app LINK bin) | LINK needs a relative"
n=0
while IFS='|' read -r title flags lines reason; do
  title=$(echo "$title" | xargs)
  flags=$(echo "$flags" | xargs)
  reason=$(echo "$reason" | sed 's/^ *//; s/ *$//')
  n=$((n + 1))
  project="$work/refusal-$n"
  mkdir -p "$project"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(app VERSION 1.0 LANGUAGES C)\n%b\n' "$lines" >"$project/CMakeLists.txt"
  echo 'int app(void) { return 0; }' >"$project/app.c"
  c_flags="${consumer_c_flags[*]}"
  [ -n "$flags" ] && c_flags=$flags
  if log=$(cmake -S "$project" -B "$project/build" -DCorvane_DIR="$cmake_dir" \
      -DCMAKE_C_FLAGS="$c_flags" 2>&1); then
    fail "$title: the configuration succeeded"
  elif ! tr -s ' \n' ' ' <<<"$log" | grep -Eq -- "$reason"; then
    fail "$title: the reason is not /$reason/:"
    echo "$log" >&2
  fi
done <<<"$refusals"

finish
