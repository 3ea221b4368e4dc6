#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the packages of a build, shows every tag it gives
# (informational and pedantic ones included) and fails on any error or
# warning. The packages carry no override.
#
# Without a RELEASE it is this machine's lintian (Debian 12's); with one, the
# lintian of that Debian release, in a clean system of it that has lintian
# installed (root only: skipped otherwise). With package files (.deb,
# .changes, .buildinfo, .dsc and the source's tarball beside it), it looks
# at those instead of the build's packages.
#   lintian.sh BUILD_DIR [RELEASE [PACKAGE-FILE...]]
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"
release=${2:-}
files=("${@:3}")
[ ${#files[@]} -gt 0 ] || files=("${debs[@]}")

# The files that lintian is given; a source tarball is read through its .dsc.
checked=()
for file in "${files[@]}"; do
  case $file in *.deb | *.changes | *.buildinfo | *.dsc) checked+=("$file") ;; esac
done

lintian=(lintian)
if [ -n "$release" ]; then
  # shellcheck source=cleanSystem.sh
  . "$here/cleanSystem.sh"
  started=$SECONDS
  # lintian reads the packages as files, so the system is of this machine's
  # architecture whatever theirs.
  tarball=$(clean_system "$release" "$(dpkg --print-architecture)" lintian --include=lintian)
  root=$(unpack_system "$tarball")
  mkdir -p "$root/srv/lintian"
  cp "${files[@]}" "$root/srv/lintian/"
  lintian=(in_system "$root" lintian)
  for i in "${!checked[@]}"; do checked[i]="/srv/lintian/$(basename "${checked[i]}")"; done
fi

# lintian says that running as root is not recommended; it reads the
# packages only, so that line is dropped.
status=0
report=$("${lintian[@]}" --fail-on error,warning --display-info --pedantic --tag-display-limit 0 \
  "${checked[@]}" 2>&1) || status=$?
report=$(grep -v '^running with root privileges is not recommended!$' <<<"$report" || true)
names=$(for file in "${files[@]}"; do basename "$file"; done | tr '\n' ' ')
echo "lintian $("${lintian[@]}" --version | sed 's/^Lintian v//') on ${names% }:"
echo "${report:-(no tags)}"
if [ "$status" -ne 0 ]; then
  fail "lintian reports errors or warnings (status $status)"
fi
if grep -Eq '^[EW]: ' <<<"$report"; then
  fail "lintian reports errors or warnings"
fi
[ -z "$release" ] || step_took "lintian of Debian $release" "$started"
finish
