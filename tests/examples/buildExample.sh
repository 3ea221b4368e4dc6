#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds one of examples/ as its author would: the corvane SDK installed
# from this build into a staging prefix, the example configured against it
# with this build's tool chain and flags (pkg-config looking at the target
# platform's files), built with every warning an error, and installed.
#   buildExample.sh BUILD_DIR SOURCE_DIR EXAMPLE PREFIX MULTIARCH [TOOLCHAIN_FILE [C_FLAGS]]
set -euo pipefail
build_dir=$1 source_dir=$2 example=$3 prefix=$4 multiarch=$5 toolchain=${6:-} c_flags=${7:-}

work="$build_dir/examples/$example"
rm -rf "$work" "$prefix"
mkdir -p "$work"
log="$work/build.log"
stage="$work/sdk/usr"
args=(-S "$source_dir/examples/$example" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_C_FLAGS="$c_flags -Wall -Wextra -Werror")
[ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

if ! {
  cmake --install "$build_dir" --component sdk --prefix "$stage" &&
    PKG_CONFIG_LIBDIR="/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig" cmake "${args[@]}" &&
    cmake --build "$work/build" &&
    cmake --install "$work/build" --prefix "$prefix"
} >"$log" 2>&1; then
  cat "$log" >&2
  echo "examples/$example does not build against the SDK of $build_dir" >&2
  exit 1
fi
echo "examples/$example installed in $prefix"
