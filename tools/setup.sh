#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, testing, benchmarking and packaging the launcher
# needs on a Debian 12 machine: the native compilers and Debian's cross
# compilers for i686, aarch64, armhf and s390x (gcc-multilib cannot be
# installed beside a cross compiler, so the 32-bit build uses the i686 one),
# the i386, arm64 and armhf multiarch run-times with the GTK 2 runtime for
# every target (the launcher binds it at run time, so no -dev package), the
# s390x run-time as far as it can be had (below), qemu-user with binfmt_misc
# so that the ARM and s390x programs run here, GoogleTest's sources,
# elfutils' libelf for every target and nlohmann-json for corvane-doctor and
# its tests, CPython's embedding library for the targets that run the example
# that hosts Python, the tools the
# end-to-end tests, the dialog tests, the fault-injection sweeps and the
# benchmark drive (setcap among them, for the launcher given file
# capabilities), and those that make and check the Debian packages
# (dpkg-shlibdeps, lintian, desktop-file-validate, pkg-config, man and col for
# the manual pages, hardening-check; mmdebstrap, arch-test and piuparts for
# the clean systems they are tried in). Only what is missing is installed, as root directly or
# through sudo; nothing is changed before it is clear that the changes can be
# made.
set -euo pipefail

packages=(
  build-essential cmake ninja-build googletest
  crossbuild-essential-i386 crossbuild-essential-arm64 crossbuild-essential-armhf crossbuild-essential-s390x
  clang valgrind libc6-dbg:i386 strace libcap2-bin
  libgtk2.0-0 libgtk2.0-0:i386 libgtk2.0-0:arm64 libc6:arm64 libstdc++6:arm64
  libgtk2.0-0:armhf libc6:armhf libstdc++6:armhf
  qemu-user-static binfmt-support dpkg-cross
  libelf-dev libelf-dev:i386 libelf-dev:arm64 libelf-dev:armhf nlohmann-json3-dev
  libpython3-dev libpython3-dev:i386 libpython3-dev:arm64 libpython3-dev:armhf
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

added=0
for arch in i386 arm64 armhf s390x; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "setup: adding the $arch architecture, for the run-time of the $arch build's programs"
    need_root dpkg --add-architecture "$arch"
    added=1
  fi
done
# The choice for s390x below reads the new architecture's package lists.
if [ $added -eq 1 ]; then
  need_root apt-get update -q
  updated=1
fi

# The s390x run-time. Multiarch needs libc6 at one version on every
# architecture, and Debian's archive can hold an s390x build of it older
# than this machine's own (a security update that has not reached s390x
# yet). Then the s390x programs run against the cross tool chain's C library
# (libc6-s390x-cross, in /usr/s390x-linux-gnu, through QEMU_LD_PREFIX), which
# has no GTK 2, so the s390x toolkit tests skip; the doctor's libelf comes as
# cross packages that dpkg-cross makes from the archive's s390x ones, and the
# C.UTF-8 locale, which that C library does not ship, is compiled big-endian
# for it.
host_libc=$(dpkg-query -W -f='${Version}' "libc6:$native")
if installed libc6:s390x ||
  apt-cache madison libc6:s390x | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' | grep -qxF "$host_libc"; then
  echo "setup: s390x runs on its multiarch run-time (libc6:s390x $host_libc)"
  packages+=(libc6:s390x libstdc++6:s390x libgtk2.0-0:s390x libelf-dev:s390x)
  s390x_cross=0
else
  echo "setup: libc6:s390x cannot be had at this machine's libc6 version $host_libc, so s390x runs on the cross" \
    "tool chain's C library (libc6-s390x-cross, QEMU_LD_PREFIX=/usr/s390x-linux-gnu) and its toolkit tests skip"
  s390x_cross=1
fi

# The ARM and s390x builds' programs, the launcher started by a test among
# them, run here through the kernel's binfmt_misc, with which
# qemu-user-static registers its emulators when it is installed; a machine
# that boots without binfmt_misc mounted gets it mounted first.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/status" ]; then
  echo "setup: mounting binfmt_misc, so that ARM and s390x programs run through qemu-user"
  need_root mount -t binfmt_misc binfmt_misc "$binfmt"
fi
install_missing "${packages[@]}"
for emulator in qemu-aarch64 qemu-arm qemu-s390x; do
  if ! grep -qx enabled "$binfmt/$emulator" 2>/dev/null; then
    echo "setup: registering $emulator with binfmt_misc"
    need_root update-binfmts --enable "$emulator"
  fi
done

if [ $s390x_cross -eq 1 ]; then
  if ! installed libelf-dev-s390x-cross; then
    echo "setup: making cross packages of the s390x libelf for the cross tool chain"
    debs=$(mktemp -d)
    chmod 0777 "$debs"
    (cd "$debs" && apt-get download -q libelf1:s390x libelf-dev:s390x zlib1g:s390x zlib1g-dev:s390x &&
      dpkg-cross --convert-multiarch -a s390x -b ./*_s390x.deb >/dev/null)
    need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 \
      --no-install-recommends "$debs"/*-cross_*.deb
    rm -rf "$debs"
  fi
  locales=/usr/s390x-linux-gnu/usr/lib/locale
  if [ ! -e "$locales/C.utf8/LC_CTYPE" ]; then
    echo "setup: compiling the C.UTF-8 locale big-endian for the s390x cross C library"
    need_root mkdir -p "$locales"
    need_root localedef --big-endian -i C -f UTF-8 "$locales/C.utf8"
  fi
fi

# libFuzzer and the sanitizers' run-time come with the clang that is installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then
  echo "setup: cannot tell the version of the installed clang" >&2
  exit 1
fi
install_missing "libclang-rt-$clang_major-dev"
echo "setup: every package is installed"
