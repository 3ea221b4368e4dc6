#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that each package's Architecture field is this build's and agrees
# with the ELF class and machine of every binary in it, as the platform table
# (cmake/CorvanePlatforms.cmake) gives them. lintian does not notice a 32-bit
# build packaged as amd64; this check must, and it is shown one: this build's
# sample package relabelled with another architecture of the table.
#   architecture.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

# Prints one line for each fault of the package; nothing when it has none.
deb_faults() {
  local deb=$1 root="$work/tree-$(basename "$1")"
  local arch
  arch=$(dpkg-deb -f "$deb" Architecture)
  local platform
  platform=$(platform_of_deb_arch "$arch")
  if [ -z "$platform" ]; then
    echo "Architecture $arch is not in the platform table"
    return
  fi
  read -r _ want_class want_machine <<<"$platform"
  rm -rf "$root"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  local binaries=0
  while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    binaries=$((binaries + 1))
    local ident class data machine
    ident=$(od -An -t u1 -j 4 -N 2 "$file")
    read -r class data <<<"$ident"
    local bytes
    bytes=$(od -An -t u1 -j 18 -N 2 "$file")
    read -r m0 m1 <<<"$bytes"
    # EI_DATA 1 is little-endian, 2 big-endian.
    if [ "$data" = 2 ]; then machine=$((m0 * 256 + m1)); else machine=$((m1 * 256 + m0)); fi
    if [ "$class" != "$want_class" ] || [ "$machine" != "$want_machine" ]; then
      echo "${file#"$root"/}: ELF class $class, machine $machine; $arch wants class $want_class, machine $want_machine"
    fi
  done < <(find "$root" -type f -print0)
  [ "$binaries" -gt 0 ] || echo "no ELF binary at all"
}

for deb in "${debs[@]}"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$arch" = "$package_arch" ] || fail "$(basename "$deb"): Architecture $arch, this build is $package_arch"
  faults=$(deb_faults "$deb")
  [ -z "$faults" ] || fail "$(basename "$deb"): $faults"
done

# The same binaries under every other architecture of the table whose ELF
# class or machine differs must be caught.
own=$(platform_of_deb_arch "$package_arch")
IFS=';' read -r -a rows <<<"$package_platforms"
for row in "${rows[@]}"; do
  IFS='|' read -r _ _ other_arch _ other_class other_machine _ <<<"$row"
  [ "$other_arch" = "$package_arch" ] && continue
  [ "$(echo "$own" | cut -d' ' -f2-)" = "$other_class $other_machine" ] && continue
  forged="$work/forged-$other_arch"
  mkdir -p "$forged"
  dpkg-deb -R "$sample_deb" "$forged/tree"
  sed -i "s/^Architecture: .*/Architecture: $other_arch/" "$forged/tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$forged/tree" "$forged/forged.deb" >/dev/null
  if [ -z "$(deb_faults "$forged/forged.deb")" ]; then
    fail "the $package_arch binaries packaged as $other_arch were not caught"
  fi
done

finish
