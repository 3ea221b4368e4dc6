#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the packages of a build, shows every tag it gives
# (informational and pedantic ones included) and fails on any error or
# warning. The packages carry no override.
#   lintian.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

# lintian says that running as root is not recommended; it reads the
# packages only, so that line is dropped.
status=0
report=$(lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 \
  "${debs[@]}" 2>&1) || status=$?
report=$(grep -v '^running with root privileges is not recommended!$' <<<"$report" || true)
names=$(for deb in "${debs[@]}"; do basename "$deb"; done | tr '\n' ' ')
echo "lintian $(lintian --version | sed 's/^Lintian v//') on ${names% }:"
echo "${report:-(no tags)}"
if [ "$status" -ne 0 ]; then
  fail "lintian reports errors or warnings (status $status)"
fi
if grep -Eq '^[EW]: ' <<<"$report"; then
  fail "lintian reports errors or warnings"
fi
finish
