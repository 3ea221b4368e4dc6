#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the manual pages in docs/man/ (roff sources, shipped in the
# packages) as plain text beside them, docs/man/<page>.txt, so that they can
# be read in the tree without installing anything. Run it after changing a
# page and commit both files; --check only compares, and fails when a
# rendering is missing or out of date, or when man warns about a page.
#   tools/man.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[ "${1:-}" = --check ] && check=1

# One rendering for everyone: 80 columns, UTF-8, no overstriking.
render() {
  LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man -E UTF-8 -l "$1" 2>/dev/null | col -bx
}

status=0
for page in docs/man/*.[1-9]; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "man: $page: $warnings" >&2
    status=1
  fi
  text="$page.txt"
  if [ $check -eq 1 ]; then
    if ! render "$page" | cmp -s - "$text"; then
      echo "man: $text is not the rendering of $page; run tools/man.sh" >&2
      status=1
    fi
  else
    render "$page" >"$text"
    echo "man: wrote $text"
  fi
done
exit $status
