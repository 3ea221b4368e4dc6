#!/usr/bin/env bash
# Installs what building, testing and benchmarking the launcher needs on a
# Debian 12 machine: the compilers and the 32-bit multilib toolchain, the GTK 2
# runtime for both targets (the launcher binds it at run time, so no -dev
# package), GoogleTest's sources, and the tools the end-to-end tests, the
# dialog tests, the fault-injection sweeps and the benchmark drive. Only what
# is missing is installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build gcc-multilib g++-multilib googletest
  clang libclang-rt-14-dev valgrind libc6-dbg:i386
  libgtk2.0-0 libgtk2.0-0:i386
  xvfb xdotool imagemagick hyperfine time strace
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=()
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture for the 32-bit x86 build"
  "${as_root[@]}" dpkg --add-architecture i386
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && [ ${#as_root[@]} -eq 0 ]; then
  echo "setup: these packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
