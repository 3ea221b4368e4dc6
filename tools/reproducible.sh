#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the packages are reproducible: builds them twice from the last
# commit, in two clones whose folders differ in name and depth, with
# different umasks, time zones and locales, and compares the .deb files byte
# for byte. Uncommitted changes are not part of the check. Prints each
# package with its size and checksum.
#   tools/reproducible.sh [preset...]      (default: x86 x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(x86 x86_64)

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "reproducible: the work tree has uncommitted changes; checking the last commit, $commit"
fi

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
first="$work/a/corvane"
second="$work/second-build/of/the-same-commit/corvane"

# build_in FOLDER UMASK TZ LOCALE PRESET: a clone of the commit, configured
# and packaged without the tests, which the packages do not contain.
build_in() {
  local dir=$1 mask=$2 zone=$3 locale=$4 preset=$5
  if [ ! -d "$dir" ]; then
    git clone -q --no-checkout --shared . "$dir"
    git -C "$dir" checkout -q --detach "$commit"
  fi
  (
    umask "$mask"
    export TZ="$zone" LC_ALL="$locale"
    cd "$dir"
    cmake --preset "$preset" -DBUILD_TESTING=OFF >"$work/$preset-configure.log" 2>&1
    cmake --build --preset "$preset" --target package >"$work/$preset-build.log" 2>&1
  ) || {
    cat "$work/$preset-configure.log" "$work/$preset-build.log" >&2
    echo "reproducible: the $preset build in $dir failed" >&2
    exit 1
  }
}

status=0
for preset in "${presets[@]}"; do
  build_in "$first" 022 UTC C.UTF-8 "$preset"
  build_in "$second" 002 Pacific/Auckland C "$preset"
  count=0
  for deb in "$first/build/$preset"/*.deb; do
    name=$(basename "$deb")
    count=$((count + 1))
    other="$second/build/$preset/$name"
    if [ ! -f "$other" ]; then
      echo "reproducible: $preset: the second build made no $name" >&2
      status=1
    elif cmp -s "$deb" "$other"; then
      printf 'reproducible: %-36s %7d bytes  sha256 %s  identical\n' "$name" "$(stat -c %s "$deb")" \
        "$(sha256sum "$deb" | cut -d' ' -f1)"
    else
      echo "reproducible: $preset: $name differs between the two builds:" >&2
      mkdir -p "$work/diff/one" "$work/diff/two"
      dpkg-deb -R "$deb" "$work/diff/one/$name"
      dpkg-deb -R "$other" "$work/diff/two/$name"
      diff -r "$work/diff/one/$name" "$work/diff/two/$name" >&2 || true
      status=1
    fi
  done
  if [ "$count" -eq 0 ]; then
    echo "reproducible: $preset: no package was built" >&2
    status=1
  fi
done
exit $status
