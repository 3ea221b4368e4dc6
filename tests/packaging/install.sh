#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages on the system, end to end. Installs talmira-sample with dpkg,
# starts it by its bare name from PATH and checks that the start went through
# the link in /usr/bin, read its configuration file in /etc/talmira-sample
# through the link beside the launcher copy, gave the application's name to
# its reports and loaded the packaged library; runs the packaged
# corvane-doctor on it when the build has one; purges it and checks that none
# of its files is left.
# Then installs corvane-dev, builds the SDK's example application against it
# with CMake and with pkg-config, starts it through the installed launcher's
# copy, and purges corvane-dev the same way.
#
# This changes the system's package database: it needs root (or sudo without
# a password) and runs alone (the tests hold one resource lock). Without
# either it is skipped, with exit status 77. Whatever it installed is purged
# on every way out.
#   install.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "skipped: installing packages needs root or sudo without a password, and there is neither"
  exit 77
fi

if [ -n "$package_cross_runtime" ]; then
  echo "skipped: the $package_arch packages depend on the $package_arch multiarch run-time, which cannot be installed here (this build runs against the cross tool chain's C library in $package_cross_runtime)"
  exit 77
fi

packages=(talmira-sample corvane-dev corvane-doctor)
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv '^unknown ok not-installed$\|^deinstall ok config-files$'; then
    echo "$package is installed already; this check installs and purges its own copy, so purge it first:" >&2
    echo "  dpkg --purge $package" >&2
    exit 1
  fi
done

installed=()
purge_installed() {
  if [ ${#installed[@]} -gt 0 ]; then
    "${as_root[@]}" dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true
    installed=()
  fi
  cleanup_work
}
trap purge_installed EXIT

# Installs a package file, keeping its list of files for the check after purging.
install_deb() {
  local package=$1 deb=$2
  installed+=("$package")
  if ! "${as_root[@]}" dpkg -i "$deb" >"$work/dpkg-$package.log" 2>&1; then
    cat "$work/dpkg-$package.log" >&2
    fail "dpkg -i $(basename "$deb") failed"
    return 1
  fi
  dpkg-query -L "$package" >"$work/files-$package"
}

# Purges a package and checks that nothing of it is left: every path it
# listed is gone, unless it is a folder that another package owns or that
# holds other files.
purge_deb() {
  local package=$1
  "${as_root[@]}" dpkg --purge "$package" >"$work/purge-$package.log" 2>&1 ||
    fail "dpkg --purge $package failed: $(cat "$work/purge-$package.log")"
  local remaining=()
  local n
  for ((n = 0; n < ${#installed[@]}; n++)); do
    [ "${installed[n]}" = "$package" ] || remaining+=("${installed[n]}")
  done
  installed=("${remaining[@]}")
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv '^unknown ok not-installed$'; then
    fail "$package is still known to dpkg after the purge: $(dpkg-query -W -f='${Status}' "$package")"
  fi
  local path left=""
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      dpkg-query -S "$path" >/dev/null 2>&1 && continue
      [ -n "$(ls -A "$path")" ] && continue
    fi
    left+=" $path"
  done <"$work/files-$package"
  [ -z "$left" ] || fail "$package left files behind after the purge:$left"
}

# ---- talmira-sample ----------------------------------------------------------

if install_deb talmira-sample "$sample_deb"; then
  if [ "$(readlink /usr/bin/talmira-sample)" != ../lib/talmira-sample/talmira-sample ]; then
    fail "/usr/bin/talmira-sample is not the relative link ../lib/talmira-sample/talmira-sample"
  fi
  # Started by its bare name, from a folder that holds nothing of it, with
  # /usr/bin first in PATH.
  found=$(cd "$work" && PATH="/usr/bin:$PATH" command -v talmira-sample)
  [ "$found" = /usr/bin/talmira-sample ] || fail "talmira-sample is found at '$found', not /usr/bin/talmira-sample"
  status=0
  out=$(cd "$work" && PATH="/usr/bin:$PATH" talmira-sample --sample.exit=3 2>&1) || status=$?
  check_sample_start talmira-sample "$out" "$status"

  # Reports carry the application's name.
  status=0
  out=$(cd "$work" && talmira-sample --launcher.suppressErrors --launcher.library "$work/none" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 1 ] || fail "talmira-sample without its library ended with status $status, not 1"
  [ "$(head -n 2 <<<"$out")" = "Talmira Sample:
The Talmira Sample executable launcher was unable to locate its " ] ||
    fail "talmira-sample's report does not carry the application's name: $out"

  if [ "$package_doctor" = 1 ]; then
    if install_deb corvane-doctor "$doctor_deb"; then
      status=0
      report=$(cd "$work" && PATH="/usr/bin:$PATH" corvane-doctor talmira-sample 2>&1) || status=$?
      [ "$status" -eq 0 ] || fail "corvane-doctor talmira-sample ended with status $status, not 0: $report"
      status=0
      json=$(cd "$work" && PATH="/usr/bin:$PATH" corvane-doctor --json talmira-sample 2>&1) || status=$?
      grep -Eq '"verdict": *"ok"' <<<"$json" || fail "corvane-doctor --json talmira-sample gives no verdict ok: $json"
      grep -qF "\"$sample_library\"" <<<"$json" ||
        fail "corvane-doctor --json talmira-sample does not name the packaged library: $json"
      purge_deb corvane-doctor
    fi
  else
    echo "this build has no corvane-doctor; its check is left out"
  fi
  purge_deb talmira-sample
fi

# ---- corvane-dev -------------------------------------------------------------

if install_deb corvane-dev "$sdk_deb"; then
  # The machine's own pkg-config searches its own triplet; another
  # architecture's files are named explicitly, as a cross build names them.
  pc_libdir=""
  [ "$package_arch" = "$(dpkg --print-architecture)" ] || pc_libdir="/usr/lib/$package_multiarch/pkgconfig"
  check_sdk_consumer installed "" "$pc_libdir"
  purge_deb corvane-dev
fi

finish
