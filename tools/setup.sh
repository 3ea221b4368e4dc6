#!/usr/bin/env bash
# Installs what building, testing, benchmarking and packaging the launcher
# needs on a Debian 12 machine: the compilers and the 32-bit multilib
# toolchain, the GTK 2 runtime for both targets (the launcher binds it at run
# time, so no -dev package), GoogleTest's sources, elfutils' libelf for both
# targets and nlohmann-json for corvane-doctor and its tests, the tools the
# end-to-end tests, the dialog tests, the fault-injection sweeps and the
# benchmark drive, and those that make and check the Debian packages
# (dpkg-shlibdeps, lintian, desktop-file-validate, pkg-config, man and col for
# the manual pages). Only what is missing is installed, as root directly or
# through sudo; nothing is changed before it is clear that the changes can be
# made.
set -euo pipefail

packages=(
  build-essential cmake ninja-build gcc-multilib g++-multilib googletest
  clang valgrind libc6-dbg:i386 strace
  libgtk2.0-0 libgtk2.0-0:i386
  libelf-dev libelf-dev:i386 nlohmann-json3-dev
  xvfb xdotool imagemagick hyperfine time
  git dpkg-dev lintian desktop-file-utils pkgconf man-db bsdextrautils tzdata
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(none)
fi

# True when the package is installed: for a name without an architecture,
# in the machine's own one (a multiarch package may be there for others only).
native=$(dpkg --print-architecture)
installed() {
  local wanted=$1 arch=
  case $1 in *:*) arch=${1##*:} ;; esac
  dpkg-query -W -f='${Status} ${Architecture}\n' "$wanted" 2>/dev/null |
    awk -v arch="$arch" -v native="$native" '$1 == "install" && $3 == "installed" &&
      (arch != "" ? $4 == arch : ($4 == native || $4 == "all")) { found = 1 } END { exit !found }'
}

# The packages of the list that are missing, in missing[].
find_missing() {
  missing=()
  local p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
}

# Runs a command as root, or stops with what would have been needed.
need_root() {
  if [ "${as_root[*]}" = none ]; then
    echo "setup: this needs root or sudo, and there is neither: $*" >&2
    exit 1
  fi
  "${as_root[@]}" "$@"
}

updated=0
install_missing() {
  find_missing "$@"
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "${as_root[*]}" = none ]; then
    echo "setup: these packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  if [ $updated -eq 0 ]; then
    need_root apt-get update -q
    updated=1
  fi
  need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  find_missing "${packages[@]}"
  echo "setup: adding the i386 architecture for the 32-bit x86 build"
  need_root dpkg --add-architecture i386
fi
install_missing "${packages[@]}"

# libFuzzer and the sanitizers' run-time come with the clang that is installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then
  echo "setup: cannot tell the version of the installed clang" >&2
  exit 1
fi
install_missing "libclang-rt-$clang_major-dev"
echo "setup: every package is installed"
