#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, testing, benchmarking and packaging the launcher
# needs on a Debian 12 machine: the native compilers and Debian's cross
# compilers for i686 and aarch64 (gcc-multilib cannot be installed beside a
# cross compiler, so the 32-bit build uses the i686 one), the i386 and arm64
# multiarch run-times with the GTK 2 runtime for every target (the launcher
# binds it at run time, so no -dev package), qemu-user with binfmt_misc so
# that aarch64 programs run here, GoogleTest's sources, elfutils' libelf for
# every target and nlohmann-json for corvane-doctor and its tests, the tools the
# end-to-end tests, the dialog tests, the fault-injection sweeps and the
# benchmark drive, and those that make and check the Debian packages
# (dpkg-shlibdeps, lintian, desktop-file-validate, pkg-config, man and col for
# the manual pages, hardening-check; mmdebstrap, arch-test and piuparts for
# the clean systems they are tried in). Only what is missing is installed, as root directly or
# through sudo; nothing is changed before it is clear that the changes can be
# made.
set -euo pipefail

packages=(
  build-essential cmake ninja-build googletest
  crossbuild-essential-i386 crossbuild-essential-arm64
  clang valgrind libc6-dbg:i386 strace
  libgtk2.0-0 libgtk2.0-0:i386 libgtk2.0-0:arm64 libc6:arm64 libstdc++6:arm64
  qemu-user-static binfmt-support
  libelf-dev libelf-dev:i386 libelf-dev:arm64 nlohmann-json3-dev
  xvfb xdotool imagemagick hyperfine time
  git dpkg-dev lintian desktop-file-utils pkgconf man-db bsdextrautils tzdata
  devscripts mmdebstrap arch-test piuparts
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

for arch in i386 arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "setup: adding the $arch architecture, for the run-time of the $arch build's programs"
    need_root dpkg --add-architecture "$arch"
  fi
done

# The aarch64 build's programs, the launcher started by a test among them,
# run here through the kernel's binfmt_misc, with which qemu-user-static
# registers its emulator when it is installed; a machine that boots without
# binfmt_misc mounted gets it mounted first.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/status" ]; then
  echo "setup: mounting binfmt_misc, so that aarch64 programs run through qemu-user"
  need_root mount -t binfmt_misc binfmt_misc "$binfmt"
fi
install_missing "${packages[@]}"
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
  echo "setup: registering qemu-aarch64 with binfmt_misc"
  need_root update-binfmts --enable qemu-aarch64
fi

# libFuzzer and the sanitizers' run-time come with the clang that is installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then
  echo "setup: cannot tell the version of the installed clang" >&2
  exit 1
fi
install_missing "libclang-rt-$clang_major-dev"
echo "setup: every package is installed"
