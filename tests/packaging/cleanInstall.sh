#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# talmira-sample in a clean Debian 13 system of its own architecture, as a
# user gets it: apt installs the package file with its recommendations and
# resolves the GTK 2 alternative (Debian 13 names the runtime
# libgtk2.0-0t64), the five toolkit libraries that the launcher opens are
# then there, and the application starts through its link with the name,
# greeting and VM argument of its configuration file in /etc. Then the
# upgrade: the configuration file edited locally, a newer build of the
# package installed over it, and the edit must survive, since dpkg keeps a
# changed conffile that the new package did not change.
#   cleanInstall.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"
# shellcheck source=cleanSystem.sh
. "$here/cleanSystem.sh"

started=$SECONDS
new_system trixie "$package_arch" clean-install.log

# A newer build of the same package, as the next release would give it: the
# package configuration of this build with a later version.
next_version="$package_version+1"
next_dir="$work/next"
cat >"$work/next.cmake" <<NEXT
include("$package_dir/CPackConfig.cmake")
set(CPACK_PACKAGE_VERSION "$next_version")
set(CPACK_COMPONENTS_ALL sample)
set(CPACK_PACKAGE_DIRECTORY "$next_dir")
NEXT
if ! cpack --config "$work/next.cmake" >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  fail "the newer build of talmira-sample cannot be made"
fi
next_deb="$next_dir/talmira-sample_${next_version}_${package_arch}.deb"

mkdir -p "$root/srv/packages"
cp "$sample_deb" "$root/srv/packages/"
[ -f "$next_deb" ] && cp "$next_deb" "$root/srv/packages/"
config=/etc/talmira-sample/talmira-sample.ini

# Runs the sample inside the system from a folder that holds nothing of it,
# by its bare name; prints its output and ends with its status.
run_sample() {
  in_system "$root" sh -c 'cd / && exec talmira-sample "$@"' sh "$@"
}

# ---- install and run ---------------------------------------------------------

if apt_in_system "$root" "$log" update &&
  apt_in_system "$root" "$log" install "/srv/packages/$(basename "$sample_deb")"; then
  toolkit=$(in_system "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'libgtk2.0-0*' 2>/dev/null |
    awk '$1 == "ii" { print $2 }' | tr '\n' ' ')
  echo "the GTK 2 alternative resolved to: ${toolkit:-nothing}"
  [ -n "$toolkit" ] || fail "apt installed no GTK 2 runtime for the recommendation"
  # The five libraries the launcher opens by name must be the loader's.
  libraries=$(in_system "$root" ldconfig -p | awk 'NR > 1 { print $1 }')
  while read -r _ _ library; do
    grep -qxF "$library" <<<"$libraries" || fail "the launcher's toolkit library $library is not installed"
  done < <(grep '^library ' "$package_source_dir/tests/gtk/toolkitNames.txt")

  status=0
  out=$(run_sample --sample.exit=3 2>&1) || status=$?
  check_sample_start "talmira-sample in Debian 13" "$out" "$status"
else
  fail "apt cannot install $(basename "$sample_deb") in a clean Debian 13 system"
fi
step_took "installing and running talmira-sample in Debian 13 ($package_arch)" "$started"

# ---- the upgrade keeps a local edit ------------------------------------------

started=$SECONDS
if [ "$failures" -eq 0 ] && [ -f "$next_deb" ]; then
  sed -i 's/^--sample.greeting=.*/--sample.greeting=Edited on this machine/' "$root$config"
  edited=$(sha256sum <"$root$config")
  if in_system "$root" dpkg -i "/srv/packages/$(basename "$next_deb")" >>"$log" 2>&1 </dev/null; then
    version=$(in_system "$root" dpkg-query -W -f='${Version}' talmira-sample)
    [ "$version" = "$next_version" ] || fail "after the upgrade talmira-sample is at $version, not $next_version"
    [ "$(sha256sum <"$root$config")" = "$edited" ] || fail "the upgrade replaced the locally edited $config"
    for leftover in "$root$config".dpkg-*; do
      if [ -e "$leftover" ]; then fail "the upgrade left ${leftover#"$root"} beside the configuration file"; fi
    done
    out=$(run_sample 2>&1) || true
    grep -qxF 'Edited on this machine' <<<"$out" || fail "after the upgrade talmira-sample does not read the edited $config"
  else
    tail -n 20 "$log" >&2
    fail "dpkg cannot upgrade talmira-sample to $next_version"
  fi
fi
step_took "the upgrade to $next_version with an edited configuration file" "$started"
echo "the whole log is $log"
finish
