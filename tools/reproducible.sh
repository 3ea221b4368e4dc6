#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the packages are reproducible: builds them twice from the last
# commit, in two clones whose folders differ in name and depth, with
# different umasks (the second 077, which leaves new folders 0700), time
# zones and locales, the second on another file system (a tmpfs in
# /dev/shm, where the machine has one), and compares the .deb files byte for
# byte; the second build's packages must also hold only folders of mode 0755
# and files of 0644 or 0755. Uncommitted changes are not part of the check.
# Prints each package with its size and checksum.
#
# With --built COMMIT, the packages in build/<preset> are the first build: the
# test command has just made them there from a work tree that was COMMIT, so
# only the second build is made, in a clone whose folder, umask, time zone and
# locale differ from this one's. When the last commit is another one, or the
# work tree differs from it, both builds are made as without --built.
#   tools/reproducible.sh [--built COMMIT] [preset...]      (default: x86 x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."

built=
if [ "${1:-}" = --built ]; then
  built=$2
  shift 2
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(x86 x86_64)

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "reproducible: the work tree has uncommitted changes; checking the last commit, $commit"
fi
# Untracked files count too here: a build of the work tree may have read them.
if [ -n "$built" ] && { [ "$built" != "$commit" ] || [ -n "$(git status --porcelain)" ]; }; then
  echo "reproducible: the packages in build/ are not those of the last commit, so both builds are made from it"
  built=
fi

work=$(mktemp -d)
# The second build's folder: on a tmpfs when there is one and the first
# build's folder is not on one; block sizes, and so the disk usage of a
# folder, differ between file systems.
elsewhere=$work
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] &&
  [ "$(stat -f -c %T "$work")" != tmpfs ] && [ "$(stat -f -c %T .)" != tmpfs ]; then
  elsewhere=$(mktemp -d /dev/shm/corvane-reproducible.XXXXXX)
else
  echo "reproducible: no tmpfs in /dev/shm beside this file system; both builds are made on $(stat -f -c %T "$work")"
fi
trap '[ -n "${KEEP:-}" ] || rm -rf "$work" "$elsewhere"' EXIT
first="$work/a/corvane"
second="$elsewhere/second-build/of/the-same-commit/corvane"
first_umask=022 first_zone=UTC first_locale=C.UTF-8
second_umask=077 second_zone=Pacific/Auckland second_locale=C
if [ -n "$built" ]; then
  # The first build is the test command's, made here with this shell's
  # settings; the second takes others.
  first=$PWD
  [ "$(umask)" != 0077 ] || second_umask=022
  [ "${TZ:-}" != "$second_zone" ] || second_zone=UTC
  [ "${LC_ALL:-${LANG:-}}" != "$second_locale" ] || second_locale=C.UTF-8
fi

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
  [ -n "$built" ] || build_in "$first" "$first_umask" "$first_zone" "$first_locale" "$preset"
  build_in "$second" "$second_umask" "$second_zone" "$second_locale" "$preset"
  count=0
  for deb in "$first/build/$preset"/*.deb; do
    name=$(basename "$deb")
    count=$((count + 1))
    other="$second/build/$preset/$name"
    if [ ! -f "$other" ]; then
      echo "reproducible: $preset: the second build made no $name" >&2
      status=1
      continue
    fi
    # Folders 0755, files 0644 or 0755, links as they are: nothing of the
    # second build's umask reaches the package.
    modes=$(dpkg-deb -c "$other" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ { print $1, $6 }')
    if [ -n "$modes" ]; then
      echo "reproducible: $preset: $name, built under umask $second_umask, has entries of other modes:" >&2
      echo "$modes" >&2
      status=1
    fi
    if cmp -s "$deb" "$other"; then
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
