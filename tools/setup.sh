#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the demo or the tests need on a Debian 12 machine.
#   tools/setup.sh demo: the reference (x86) build and its sample: CMake,
#     the i686 cross compiler and the i386 run-time.
#   tools/setup.sh test (the default): everything building, testing,
#     benchmarking and packaging the launcher needs: the native compilers and
#     Debian's cross compilers for i686, aarch64, armhf and s390x
#     (gcc-multilib cannot be installed beside a cross compiler, so the 32-bit
#     build uses the i686 one), the i386, arm64 and armhf multiarch run-times
#     with the GTK 2 runtime for every target (the launcher binds it at run
#     time, so no -dev package), the s390x run-time as far as apt can give it
#     (below), qemu-user with binfmt_misc so that the ARM and s390x programs
#     run here, GoogleTest's sources, elfutils' libelf for every target,
#     nlohmann-json and the Unicode data for corvane-doctor and its tests, CPython's embedding
#     library for the example that hosts Python, the tools the end-to-end
#     tests, the dialog tests, the fault-injection sweeps and the benchmark
#     drive, and those that make and check the Debian packages.
# Only what is missing is installed, as root directly or through sudo, and
# only once apt has agreed to install all of it; --simulate says what would
# be installed and changes nothing.
set -euo pipefail

usage() {
  echo "usage: tools/setup.sh [demo|test] [--simulate]" >&2
  echo "  demo        what tools/demo.sh needs: the reference (x86) build and its sample" >&2
  echo "  test        what tools/test.sh needs: every target, the checks and the packages (the default)" >&2
  echo "  --simulate  decide and say what would be installed; install nothing" >&2
  exit 2
}
purpose=test
simulate=0
for arg in "$@"; do
  case $arg in
    demo | test) purpose=$arg ;;
    --simulate) simulate=1 ;;
    *) usage ;;
  esac
done

# What the demo needs: CMake and Ninja, the i686 cross compiler that builds
# the reference launcher and the i386 run-time it runs on, and what the
# reference build configures with (GoogleTest's sources, libelf,
# nlohmann-json and the Unicode data for corvane-doctor).
demo_packages=(
  build-essential cmake ninja-build googletest
  crossbuild-essential-i386 libc6:i386 libstdc++6:i386
  libelf-dev:i386 nlohmann-json3-dev unicode-data
)
packages=("${demo_packages[@]}")
if [ "$purpose" = test ]; then
  packages+=(
    crossbuild-essential-arm64 crossbuild-essential-armhf crossbuild-essential-s390x
    clang valgrind libc6-dbg:i386 strace libcap2-bin
    libgtk2.0-0 libgtk2.0-0:i386 libgtk2.0-0:arm64 libc6:arm64 libstdc++6:arm64
    libgtk2.0-0:armhf libc6:armhf libstdc++6:armhf
    qemu-user-static binfmt-support dpkg-cross
    libelf-dev libelf-dev:arm64 libelf-dev:armhf
    libpython3-dev libpython3-dev:i386 libpython3-dev:arm64 libpython3-dev:armhf
    xvfb xdotool imagemagick hyperfine time
    git dpkg-dev lintian desktop-file-utils pkgconf man-db bsdextrautils tzdata
    devscripts mmdebstrap arch-test piuparts
  )
fi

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
update_lists() {
  if [ $updated -eq 0 ]; then
    need_root apt-get update -q
    updated=1
  fi
}

# True when apt agrees to install the whole list at once; what it said is in
# apt_said. A simulation changes nothing, and needs no root.
apt_agrees() {
  apt_said=$(apt-get -s -q --no-install-recommends install "$@" 2>&1)
}

# Installs what is missing of the list; apt has agreed to it already.
install_missing() {
  find_missing "$@"
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ $simulate -eq 1 ]; then
    echo "setup: would install ${#missing[@]} packages: ${missing[*]}"
    return 0
  fi
  if [ "${as_root[*]}" = none ]; then
    echo "setup: these packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
    exit 1
  fi
  update_lists
  local before
  before=$(dpkg-query -W -f='${Status}\n' 2>/dev/null | grep -c ' installed$' || true)
  echo "setup: installing ${#missing[@]} packages (and what they depend on): ${missing[*]}"
  need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "setup: $(($(dpkg-query -W -f='${Status}\n' 2>/dev/null | grep -c ' installed$') - before)) packages installed"
}

architectures=(i386)
[ "$purpose" = demo ] || architectures+=(arm64 armhf s390x)
added=0
for arch in "${architectures[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    if [ $simulate -eq 1 ]; then
      echo "setup: would add the $arch architecture; what it holds is not known until then" >&2
      exit 1
    fi
    echo "setup: adding the $arch architecture, for the run-time of the $arch build's programs"
    need_root dpkg --add-architecture "$arch"
    added=1
  fi
done
# The decisions below read the new architectures' package lists, and what
# is missing is decided on fresh ones.
find_missing "${packages[@]}"
if [ $added -eq 1 ] || { [ ${#missing[@]} -gt 0 ] && [ $simulate -eq 0 ]; }; then
  update_lists
fi

# The s390x run-time. Multiarch needs libc6 (and every library two
# architectures share) at one version on every architecture, and Debian's
# archive can lack an s390x build of a security update that this machine
# installs with the rest, or already has. Which case holds is apt's to say:
# it is asked to install the whole set, the s390x run-time included, and
# when it refuses, the s390x programs run against the cross tool chain's C
# library (libc6-s390x-cross, in /usr/s390x-linux-gnu, through
# QEMU_LD_PREFIX) instead, which has no GTK 2, so the s390x toolkit tests
# skip; the doctor's libelf comes as cross packages that dpkg-cross makes from
# the archive's s390x ones, and the C.UTF-8 locale, which that C library does
# not ship, is compiled big-endian for it. CORVANE_SETUP_S390X_EXTRA adds
# package requests to the s390x set (the test of this choice asks for a
# version the archive lacks).
s390x_cross=0
if [ "$purpose" = test ]; then
  s390x_packages=(libc6:s390x libstdc++6:s390x libgtk2.0-0:s390x libelf-dev:s390x)
  read -r -a s390x_extra <<<"${CORVANE_SETUP_S390X_EXTRA:-}"
  s390x_packages+=("${s390x_extra[@]}")
  find_missing "${packages[@]}" "${s390x_packages[@]}"
  if [ ${#missing[@]} -eq 0 ] || apt_agrees "${missing[@]}"; then
    echo "setup: s390x runs on its multiarch run-time (libc6:s390x)"
    packages+=("${s390x_packages[@]}")
  else
    # The first package apt cannot install at all is the cause; the rest of
    # its answer is what follows from it.
    reason=$(printf '%s\n' "$apt_said" | awk '
      /^ [^ ]/ { package = $1 }
      /not installable|has no installation candidate|^E: / {
        sub(/^ +/, ""); gsub(/  +/, " ")
        if ($0 ~ /^(Depends|PreDepends|Breaks|Conflicts):/) $0 = package " : " $0
        print; exit
      }')
    echo "setup: apt would not install the s390x multiarch run-time with the rest (${reason:-apt refused}), so s390x" \
      "runs on the cross tool chain's C library (libc6-s390x-cross, QEMU_LD_PREFIX=/usr/s390x-linux-gnu) and its toolkit tests skip"
    s390x_cross=1
  fi
fi
find_missing "${packages[@]}"
if [ ${#missing[@]} -gt 0 ] && ! apt_agrees "${missing[@]}"; then
  printf '%s\n' "$apt_said" >&2
  echo "setup: apt would not install what the $purpose needs (above); nothing was installed" >&2
  exit 1
fi

if [ "$purpose" = demo ]; then
  install_missing "${packages[@]}"
  [ $simulate -eq 1 ] || echo "setup: everything the demo needs is installed"
  exit 0
fi

# The ARM and s390x builds' programs, the launcher started by a test among
# them, run here through the kernel's binfmt_misc, with which
# qemu-user-static registers its emulators when it is installed; a machine
# that boots without binfmt_misc mounted gets it mounted first.
binfmt=/proc/sys/fs/binfmt_misc
if [ $simulate -eq 1 ]; then
  install_missing "${packages[@]}"
  exit 0
fi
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
