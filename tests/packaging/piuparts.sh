#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# piuparts on one package of this build: installed, removed and purged in a
# clean Debian 12 system of the package's own architecture (an arm64 one runs
# through binfmt_misc), with nothing left behind and no error on the way.
#   piuparts.sh BUILD_DIR PACKAGE
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"
# shellcheck source=cleanSystem.sh
. "$here/cleanSystem.sh"

package=${2:?usage: piuparts.sh BUILD_DIR PACKAGE}
deb="$package_dir/${package}_${package_version}_${package_arch}.deb"
[ -f "$deb" ] || { echo "no package $deb" >&2; exit 1; }

started=$SECONDS
tarball=$(clean_system bookworm "$package_arch")
log="$package_dir/piuparts-$package.log"
if piuparts --basetgz="$tarball" --distribution=bookworm --mirror="$debian_mirror main" \
  --tmpdir="$work" "$deb" >"$log" 2>&1; then
  tail -n 1 "$log"
else
  grep -E '^[0-9:]+ (ERROR|FAIL)' "$log" >&2 || tail -n 40 "$log" >&2
  fail "piuparts fails on $(basename "$deb"); the whole log is $log"
fi
step_took "piuparts of $(basename "$deb") in Debian 12 ($package_arch)" "$started"
finish
