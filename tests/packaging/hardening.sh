#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every ELF file in the packages as Debian's hardening-check sees it: a
# position-independent executable, the stack protector, fortified C library
# calls, read-only relocations and binding at load time. hardening-check's
# control-flow check knows only x86's property and fails wherever the linker
# drops it, so it is skipped, and the protection is checked here instead:
# each binary carries the property of its processor
# (cmake/CorvaneHardening.cmake), unless the C library's start files, which
# every binary links, carry none, in which case the linker drops it from any
# binary and the check says so. Either way the code must hold the
# protection's instruction at function entries: more of them than an empty
# program of the same tool chain gets from the C library alone.
#   hardening.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

# The property notes of an ELF file, as readelf shows them.
properties() {
  LC_ALL=C readelf -n "$1" 2>/dev/null | sed -n 's/^ *Properties: *//p'
}

# Whether the linker can keep the property: every start file of the C
# library that a binary links must carry it.
read -r -a c_flags <<<"$package_c_flags"
start_files_lack=""
for start in crti.o crtn.o; do
  path=$("$package_c_compiler" "${c_flags[@]}" -print-file-name="$start")
  if [ ! -f "$path" ]; then
    fail "the C compiler names no $start ($path)"
  elif [ -n "$package_control_flow_note" ] && ! grep -qF "$package_control_flow_note" <<<"$(properties "$path")"; then
    start_files_lack+=" $path"
  fi
done
if [ -z "$package_control_flow_note" ]; then
  echo "skipped: the property check; no control-flow protection is known for $package_corvane_arch"
elif [ -n "$start_files_lack" ]; then
  echo "skipped: the property \"$package_control_flow_note\"; the C library's start files carry none (readelf -n:$start_files_lack), so the linker drops it from every binary"
fi

# Counts the control-flow instructions in the code of an ELF file.
instructions() {
  "$package_objdump" -d "$1" 2>/dev/null | grep -cw "$package_control_flow_instruction" || true
}
baseline=0
if [ -n "$package_control_flow_instruction" ]; then
  echo 'int main(void) { return 0; }' >"$work/empty.c"
  "$package_c_compiler" "${c_flags[@]}" -O2 "$work/empty.c" -o "$work/empty"
  baseline=$(instructions "$work/empty")
fi

checked=0
for deb in "${debs[@]}"; do
  root="$work/$(basename "$deb" .deb)"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    checked=$((checked + 1))
    name="$(basename "$deb"): ${file#"$root"/}"
    if ! report=$(hardening-check --nocfprotection "$file" 2>&1); then
      fail "$name: hardening-check finds a protection missing:"
      echo "$report" >&2
    fi
    if [ -n "$package_control_flow_note" ] && [ -z "$start_files_lack" ] &&
      ! grep -qF "$package_control_flow_note" <<<"$(properties "$file")"; then
      fail "$name: no property \"$package_control_flow_note\" (readelf -n: $(properties "$file" | tr '\n' ' '))"
    fi
    if [ -n "$package_control_flow_instruction" ]; then
      count=$(instructions "$file")
      [ "$count" -gt "$baseline" ] ||
        fail "$name: $count $package_control_flow_instruction instructions, no more than an empty program's $baseline"
    fi
  done < <(find "$root" -type f -print0)
done
[ "$checked" -gt 0 ] || fail "no ELF file in the packages"
echo "hardening-check: $checked ELF files"
finish
