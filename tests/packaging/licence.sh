#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence as the packages and the sources state it: every tracked source
# file (code, build files, scripts, manual pages) opens with the SPDX line,
# after a shebang line in a script; debian/copyright is machine-readable
# (DEP-5), names the licence as Debian calls it (Expat) and carries the very
# text of LICENSE.
#   licence.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: licence.sh SOURCE_DIR}
# shellcheck source=verdict.sh
. "$source_dir/tests/packaging/verdict.sh"
cd "$source_dir"

spdx='SPDX-License-Identifier: MIT'
# What counts as a source file: its name, or a shebang line.
is_source() {
  case $1 in
    *.c | *.cpp | *.h | *.cmake | *.cmake.in | *.in | CMakeLists.txt | */CMakeLists.txt | *.sh | *.[1-9] | Makefile | */Makefile) return 0 ;;
  esac
  has_shebang "$1"
}

has_shebang() {
  [ "$(head -c 2 "$1" | tr -d '\0')" = '#!' ]
}

checked=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  is_source "$file" || continue
  checked=$((checked + 1))
  head_lines=1
  has_shebang "$file" && head_lines=2
  head -n "$head_lines" "$file" | tail -n 1 | grep -qF "$spdx" ||
    fail "$file: line $head_lines is not the $spdx line"
done < <(git ls-files -z)
[ "$checked" -gt 0 ] || fail "no tracked source file found in $source_dir"

copyright=debian/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "$copyright does not name the Expat licence"
# The licence paragraph's text, as the file format indents it, against LICENSE
# from its permission notice on.
stated=$(sed -n '/^License: Expat$/,/^$/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//')
licence=$(sed -n '/^Permission is hereby granted/,$p' LICENSE)
if [ -z "$stated" ] || [ "$stated" != "$licence" ]; then
  fail "the Expat paragraph of $copyright is not the text of LICENSE"
  diff <(echo "$licence") <(echo "$stated") >&2 || true
fi

finish "$checked source files"
