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
# changed conffile that the new package did not change. Last, dpkg's prompt:
# an upgrade whose package changes the configuration file that was edited
# locally too, run with the prompt at the end of its input, with
# --force-confold and with --force-confnew; each must end as dpkg says it
# does (the local file kept or replaced, the other version beside it, the
# package configured or left unpacked).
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

# And one whose configuration file differs from this build's: a line added
# to it in the staged tree, before cpack measures and packs it.
changed_version="$package_version+2"
changed_dir="$work/changed"
cat >"$work/change.cmake" <<'CHANGE'
file(APPEND "${CPACK_TEMPORARY_DIRECTORY}/sample/etc/talmira-sample/talmira-sample.ini"
  "# A line that the next release adds.\n")
CHANGE
cat >"$work/changed.cmake" <<CHANGED
include("$package_dir/CPackConfig.cmake")
set(CPACK_PACKAGE_VERSION "$changed_version")
set(CPACK_COMPONENTS_ALL sample)
set(CPACK_PACKAGE_DIRECTORY "$changed_dir")
set(CPACK_PRE_BUILD_SCRIPTS "$work/change.cmake" \${CPACK_PRE_BUILD_SCRIPTS})
CHANGED
if ! cpack --config "$work/changed.cmake" >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  fail "the build of talmira-sample with a changed configuration file cannot be made"
fi
changed_deb="$changed_dir/talmira-sample_${changed_version}_${package_arch}.deb"

mkdir -p "$root/srv/packages"
cp "$sample_deb" "$root/srv/packages/"
[ -f "$next_deb" ] && cp "$next_deb" "$root/srv/packages/"
[ -f "$changed_deb" ] && cp "$changed_deb" "$root/srv/packages/"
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

# ---- the conffile prompt -------------------------------------------------------

# One row a way of running the upgrade to the package with the changed file:
#   label | dpkg's options | its status | the file afterwards (the local
#   edit or the package's) | the file beside it, which holds the other
#   version | the package's state (dpkg-query's db:Status-Abbrev)
# At the end of its input the prompt is an error: dpkg leaves the package
# unpacked and the package's file as .dpkg-new. Keeping the old file puts
# the new one beside it as .dpkg-dist; taking the new one keeps the old as
# .dpkg-old.
conffile_rows="prompt at the end of input |                 | 1 | local   | .dpkg-new  | iU
--force-confold                   | --force-confold | 0 | local   | .dpkg-dist | ii
--force-confnew                   | --force-confnew | 0 | package | .dpkg-old  | ii"

started=$SECONDS
if [ "$failures" -eq 0 ] && [ -f "$changed_deb" ]; then
  package_config="$work/packaged.ini"
  dpkg-deb --fsys-tarfile "$changed_deb" | tar -xOf - ".$config" >"$package_config"
  while IFS="|" read -r -u 3 label options want_status want_file beside want_state; do
    label=$(xargs <<<"$label") want_status=$(xargs <<<"$want_status") want_file=$(xargs <<<"$want_file")
    beside=$(xargs <<<"$beside") want_state=$(xargs <<<"$want_state")
    read -r -a options <<<"$options"
    # The installed package as the user has it: this build's, its file edited.
    in_system "$root" dpkg --purge talmira-sample >>"$log" 2>&1 || true
    rm -rf "$root/etc/talmira-sample"
    if ! in_system "$root" dpkg -i "/srv/packages/$(basename "$sample_deb")" >>"$log" 2>&1 </dev/null; then
      fail "$label: dpkg cannot install $(basename "$sample_deb") again"
      continue
    fi
    echo "# edited on this machine" >>"$root$config"
    cp "$root$config" "$work/local.ini"
    status=0
    out=$(in_system "$root" dpkg "${options[@]}" -i "/srv/packages/$(basename "$changed_deb")" 2>&1 </dev/null) || status=$?
    echo "$out" >>"$log"
    [ "$status" -eq "$want_status" ] || fail "$label: dpkg ended with status $status, not $want_status"
    if [ "$want_status" -ne 0 ]; then
      grep -qF 'end of file on stdin at conffile prompt' <<<"$out" ||
        fail "$label: dpkg does not say that its input ended at the conffile prompt"
    fi
    state=$(in_system "$root" dpkg-query -W -f='${db:Status-Abbrev}' talmira-sample | xargs)
    [ "$state" = "$want_state" ] || fail "$label: the package's state is '$state', not '$want_state'"
    other=package
    [ "$want_file" = package ] && other=local
    for pair in "$config:$want_file" "$config$beside:$other"; do
      file=${pair%:*} version=${pair##*:}
      expected="$work/local.ini"
      [ "$version" = package ] && expected=$package_config
      if [ ! -f "$root$file" ]; then
        fail "$label: there is no $file"
      elif ! cmp -s "$root$file" "$expected"; then
        fail "$label: $file is not the $version version"
      fi
    done
    for leftover in "$root$config".dpkg-*; do
      if [ -e "$leftover" ] && [ "$leftover" != "$root$config$beside" ]; then
        fail "$label: dpkg left ${leftover#"$root"} too"
      fi
    done
  done 3<<<"$conffile_rows"
fi
step_took "the upgrade to $changed_version, whose configuration file changed, three ways" "$started"
echo "the whole log is $log"
finish
