#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The source package (debian/) built as a distribution's build daemon builds
# it: `dpkg-buildpackage -us -uc -b`, run by a user who is not root, in a
# clean Debian 12 system of this machine's architecture that holds the build
# dependencies and nothing else the build might use (mmdebstrap's buildd
# variant and `apt-get build-dep` of debian/control, kept with the other
# clean systems). What it builds must be what CPack made for this build:
# the same packages (its -dbgsym ones aside), the same files, folders and
# links with the same modes, owners and targets, the same control files,
# and the same control fields but Installed-Size, since the binaries differ
# (dpkg-buildflags' flags, debug links). Then lintian, Debian 12's and 13's,
# on those and on the source package, which dpkg-source --build makes first
# from the same tree.
#
# The build is made with the nocheck profile and option, so that neither
# the tests' build dependencies nor the tests are in it: the preset whose
# packages it is compared with has just built and run the whole suite from
# the same sources. CORVANE_SOURCE_PACKAGE_TESTS=1 builds it with them, as
# a distribution does, and dh_auto_test runs the tests that need no root,
# network or display.
#   sourcePackage.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"
# shellcheck source=cleanSystem.sh
. "$here/cleanSystem.sh"

native=$(dpkg --print-architecture)
if [ "$package_arch" != "$native" ]; then
  echo "skipped: the source package is built for this machine's architecture, $native, and this build is for $package_arch"
  exit 77
fi
control="$package_source_dir/debian/control"
with_tests=${CORVANE_SOURCE_PACKAGE_TESTS:-0}
profile=(-o APT::Build-Profiles=nocheck)
build_env=("DEB_BUILD_OPTIONS=nocheck parallel=$(nproc)" DEB_BUILD_PROFILES=nocheck)
kind=nocheck
if [ "$with_tests" = 1 ]; then
  profile=()
  build_env=("DEB_BUILD_OPTIONS=parallel=$(nproc)")
  kind=check
fi

# ---- the build system ---------------------------------------------------------

started=$SECONDS
# Kept under the build dependencies it was made for: another debian/control
# makes another system.
key=$(sed -n '/^Build-Depends/,/^[^ ]/p' "$control" | sha256sum | cut -c1-12)
# mmdebstrap copies debian/ in, apt-get satisfies its build dependencies as
# a build daemon does, and the copy is removed before the system is packed.
tarball=$(clean_system bookworm "$native" "build-$kind-$key" --variant=buildd \
  --customize-hook="copy-in $package_source_dir/debian /tmp" \
  --customize-hook="chroot \"\$1\" apt-get build-dep -y -q ${profile[*]} /tmp" \
  --customize-hook='rm -rf "$1/tmp/debian"')
# The systems made for other build dependencies are of no more use.
for old in "$package_chroot_dir/bookworm-$native-build-$kind-"*.tar.gz; do
  [ "$old" = "$tarball" ] || [ ! -f "$old" ] || rm -f "$old" "$old.log" "$old.lock"
done
root=$(unpack_system "$tarball")
log="$package_dir/source-package.log"
: >"$log"
# The build user, as a build daemon has one.
echo 'builder:x:1000:1000:package builder:/srv/corvane:/bin/sh' >>"$root/etc/passwd"
echo 'builder:x:1000:' >>"$root/etc/group"
step_took "the Debian 12 build system ($kind)" "$started"

# ---- the build ------------------------------------------------------------------

started=$SECONDS
# The source as the work tree has it: the tracked files and the new ones
# that git does not ignore, never a build folder.
src="$root/srv/corvane"
if ! copy_work_tree "$package_source_dir" "$src"; then
  fail "the source tree $package_source_dir cannot be copied (is it a git work tree?)"
  finish
fi
chown -R 1000:1000 "$root/srv"
if in_system "$root" env "${build_env[@]}" setpriv --reuid=1000 --regid=1000 --clear-groups \
  sh -c 'cd /srv/corvane && export HOME=/srv/corvane && dpkg-source --build . && dpkg-buildpackage -us -uc -b' \
  >>"$log" 2>&1; then
  grep -E '^(100|[0-9]{1,2})% tests passed' "$log" || true
else
  tail -n 40 "$log" >&2
  fail "dpkg-source --build or dpkg-buildpackage -us -uc -b fails in the clean Debian 12 system"
  finish
fi
step_took "dpkg-source --build and dpkg-buildpackage -us -uc -b ($kind)" "$started"

# ---- the same packages as CPack's -------------------------------------------------

started=$SECONDS
# The entries of a package's data, one a line: mode, owner and group, path,
# and a link's target; sizes and times differ between the builds. The root
# folder, which dpkg-deb lists and CPack leaves out, is no entry.
entries_of() {
  dpkg-deb --fsys-tarfile "$1" | tar -tvf - --numeric-owner |
    awk '{ $3 = $4 = $5 = ""; print }' | sed -E 's/  +/ /g' | grep -v ' \./$' | sort -k3
}

# The control fields, sorted, Installed-Size left out.
fields_of() {
  dpkg-deb -f "$1" | sorted_control_fields | grep -v '^Installed-Size:'
}

# The control files but control itself, each with its content; md5sums by
# the files it names, since the sums of the binaries differ.
control_files_of() {
  local tree="$work/control-$2"
  rm -rf "$tree"
  mkdir -p "$tree"
  dpkg-deb -e "$1" "$tree"
  local path file
  for path in "$tree"/*; do
    file=$(basename "$path")
    case $file in
      control) ;;
      md5sums) echo "md5sums:"; awk '{ print "  " $2 }' "$tree/md5sums" | sort ;;
      *) echo "$file:"; sed 's/^/  /' "$tree/$file" ;;
    esac
  done
}

built=()
for deb in "$root"/srv/*.deb; do
  name=$(basename "$deb")
  case $name in *-dbgsym_*) continue ;; esac
  built+=("$name")
done
expected=()
for deb in "${debs[@]}"; do expected+=("$(basename "$deb")"); done
if [ "$(printf '%s\n' "${built[@]}" | sort)" != "$(printf '%s\n' "${expected[@]}" | sort)" ]; then
  fail "the source package builds ${built[*]}, and CPack ${expected[*]}"
fi
for deb in "${debs[@]}"; do
  name=$(basename "$deb")
  other="$root/srv/$name"
  [ -f "$other" ] || continue
  package=${name%%_*}
  for what in entries fields control_files; do
    if ! diff -u --label "CPack's $name" --label "the source package's $name" \
      <("${what}_of" "$deb" cpack) <("${what}_of" "$other" source) >"$work/diff" 2>&1; then
      fail "$package: the ${what/_/ } differ between CPack's package and the source package's:"
      cat "$work/diff" >&2
    fi
  done
done
step_took "comparing the packages with CPack's" "$started"

# ---- lintian ------------------------------------------------------------------------

package_files=("$root"/srv/*.dsc "$root"/srv/*.tar.* "$root"/srv/*.changes "$root"/srv/*.buildinfo "$root"/srv/*.deb)
bash "$here/lintian.sh" "$build_dir" "" "${package_files[@]}" || fail "lintian of Debian 12 reports errors or warnings"
status=0
bash "$here/lintian.sh" "$build_dir" trixie "${package_files[@]}" || status=$?
[ "$status" -eq 0 ] || fail "lintian of Debian 13 reports errors or warnings (status $status)"
echo "the whole log is $log"
finish
