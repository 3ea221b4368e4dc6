#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages on a system, end to end, in a clean Debian 12 system of this
# machine's architecture with the packages' own added (the machine's own
# package database is never touched). Installs talmira-sample with dpkg,
# starts it by its bare name from PATH and checks that the start went through
# the link in /usr/bin, read its configuration file in /etc/talmira-sample
# through the link beside the launcher copy, gave the application's name to
# its reports and loaded the packaged library; runs the packaged
# corvane-doctor on it when the build has one; purges it and checks that none
# of its files is left.
# Then installs corvane-dev, builds the SDK's example application against it
# with CMake and with pkg-config, with the build's C compiler and the tool
# chain file that corvane-dev ships, starts it through the installed
# launcher's copy, and purges corvane-dev the same way.
#
# The system's packages come from the release alone, so that every
# architecture's run-time installs at one version (cleanSystem.sh). Without
# root the check is skipped, with exit status 77.
#   install.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"
# shellcheck source=cleanSystem.sh
. "$here/cleanSystem.sh"

started=$SECONDS
native=$(dpkg --print-architecture)
new_system bookworm "$native" install.log
[ "$package_arch" = "$native" ] || in_system "$root" dpkg --add-architecture "$package_arch"
mkdir -p "$root/srv/packages"
cp "${debs[@]}" "$root/srv/packages/"

# What the example is built with: CMake, make and pkg-config, and the
# build's C compiler, the system's own or Debian's cross compiler with the
# target's C library, and the emulator that the shipped tool chain file of
# an emulated target looks up.
tools=(cmake make pkgconf)
if [ -z "$package_toolchain" ]; then
  tools+=(gcc libc6-dev)
else
  compiler=$(basename "$package_c_compiler")
  tools+=("gcc-${compiler%-gcc}" "libc6-dev-$package_arch-cross")
  grep -q qemu "$package_toolchain" && tools+=(qemu-user-static)
fi
# What the packages depend on comes from the archive: apt installs the
# package files once, with their dependencies, and they are purged again,
# so that dpkg -i below finds their dependencies and nothing of them.
packages=()
files=()
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
  files+=("/srv/packages/$(basename "$deb")")
done
if ! apt_in_system "$root" "$log" update ||
  ! apt_in_system "$root" "$log" install --no-install-recommends "${tools[@]}" "${files[@]}" ||
  ! in_system "$root" dpkg --purge "${packages[@]}" >>"$log" 2>&1; then
  echo "FAIL: apt cannot give the clean system what the packages and the example need; the log is $log" >&2
  exit 1
fi
step_took "a Debian 12 system with the $package_arch packages' dependencies" "$started"

# Runs a command in the system from a folder that holds nothing of the
# packages; prints its output and ends with its status.
in_root() {
  in_system "$root" sh -c 'cd /srv && exec "$@"' sh "$@"
}

# Installs a package file, keeping its list of files for the check after purging.
install_deb() {
  local package=$1 deb=$2
  if ! in_system "$root" dpkg -i "/srv/packages/$(basename "$deb")" >"$work/dpkg-$package.log" 2>&1; then
    cat "$work/dpkg-$package.log" >&2
    fail "dpkg -i $(basename "$deb") failed"
    return 1
  fi
  in_system "$root" dpkg-query -L "$package" >"$work/files-$package"
}

# Purges a package and checks that nothing of it is left: every path it
# listed is gone, unless it is a folder that another package owns or that
# holds other files.
purge_deb() {
  local package=$1
  in_system "$root" dpkg --purge "$package" >"$work/purge-$package.log" 2>&1 ||
    fail "dpkg --purge $package failed: $(cat "$work/purge-$package.log")"
  local status
  status=$(in_system "$root" dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] ||
    fail "$package is still known to dpkg after the purge: $status"
  local path left=""
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$root$path" ] || [ -L "$root$path" ] || continue
    if [ -d "$root$path" ] && [ ! -L "$root$path" ]; then
      in_system "$root" dpkg-query -S "$path" >/dev/null 2>&1 && continue
      [ -n "$(ls -A "$root$path")" ] && continue
    fi
    left+=" $path"
  done <"$work/files-$package"
  [ -z "$left" ] || fail "$package left files behind after the purge:$left"
}

# ---- talmira-sample ----------------------------------------------------------

started=$SECONDS
if install_deb talmira-sample "$sample_deb"; then
  if [ "$(readlink "$root/usr/bin/talmira-sample")" != ../lib/talmira-sample/talmira-sample ]; then
    fail "/usr/bin/talmira-sample is not the relative link ../lib/talmira-sample/talmira-sample"
  fi
  # Started by its bare name, from a folder that holds nothing of it.
  found=$(in_root sh -c 'command -v talmira-sample')
  [ "$found" = /usr/bin/talmira-sample ] || fail "talmira-sample is found at '$found', not /usr/bin/talmira-sample"
  status=0
  out=$(in_root talmira-sample --sample.exit=3 2>&1) || status=$?
  check_sample_start talmira-sample "$out" "$status"

  # Reports carry the application's name.
  status=0
  out=$(in_root sh -c 'exec talmira-sample --launcher.suppressErrors --launcher.library /srv/none 2>&1 >/dev/null') ||
    status=$?
  [ "$status" -eq 1 ] || fail "talmira-sample without its library ended with status $status, not 1"
  [ "$(head -n 2 <<<"$out")" = "Talmira Sample:
The Talmira Sample executable launcher was unable to locate its " ] ||
    fail "talmira-sample's report does not carry the application's name: $out"

  if [ "$package_doctor" = 1 ]; then
    if install_deb corvane-doctor "$doctor_deb"; then
      status=0
      report=$(in_root corvane-doctor talmira-sample 2>&1) || status=$?
      [ "$status" -eq 0 ] || fail "corvane-doctor talmira-sample ended with status $status, not 0: $report"
      status=0
      json=$(in_root corvane-doctor --json talmira-sample 2>&1) || status=$?
      grep -Eq '"verdict": *"ok"' <<<"$json" || fail "corvane-doctor --json talmira-sample gives no verdict ok: $json"
      grep -qF "\"$sample_library\"" <<<"$json" ||
        fail "corvane-doctor --json talmira-sample does not name the packaged library: $json"
      # --load starts the helper that the package installs beside the doctor's own file.
      status=0
      json=$(in_root corvane-doctor --json --load talmira-sample 2>&1) || status=$?
      [ "$status" -eq 0 ] || fail "corvane-doctor --load talmira-sample ended with status $status, not 0: $json"
      grep -qF '"helper": "/usr/lib/corvane-doctor/corvane-doctor-load"' <<<"$json" ||
        fail "corvane-doctor --load talmira-sample did not open the library with the packaged helper: $json"
      purge_deb corvane-doctor
    fi
  else
    echo "this build has no corvane-doctor; its check is left out"
  fi
  purge_deb talmira-sample
fi
step_took "talmira-sample installed, started and purged" "$started"

# ---- corvane-dev -------------------------------------------------------------

started=$SECONDS
if install_deb corvane-dev "$sdk_deb"; then
  # The system's own pkg-config searches its own triplet; another
  # architecture's files are named explicitly, as a cross build names them.
  pc_libdir=""
  [ "$package_arch" = "$native" ] || pc_libdir="/usr/lib/$package_multiarch/pkgconfig"
  consumer_system=$root
  check_sdk_consumer installed "" "$pc_libdir"
  purge_deb corvane-dev
fi
step_took "corvane-dev installed, the example built and started, corvane-dev purged" "$started"
echo "the whole log is $log"
finish
