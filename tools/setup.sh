#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the demo or the tests need on a Debian 12 machine.
#   tools/setup.sh demo: the reference (x86) build and its sample: CMake,
#     the i686 cross compiler and the i386 run-time, and what that build
#     configures with (below).
#   tools/setup.sh test (the default): everything building, testing,
#     benchmarking and packaging the launcher needs: the native compilers and
#     Debian's cross compilers for i686, aarch64, armhf and s390x
#     (gcc-multilib cannot be installed beside a cross compiler, so the 32-bit
#     build uses the i686 one), the i386, arm64 and armhf multiarch run-times
#     with the GTK 2 runtime for every target (the launcher binds it at run
#     time, so no -dev package), the s390x run-time as far as apt can give it
#     (below), qemu-user with binfmt_misc so that the ARM and s390x programs
#     run here, GoogleTest's sources, elfutils' libelf for every target,
#     nlohmann-json and the Unicode data for corvane-doctor and its tests,
#     CPython's embedding library for the example that hosts Python, the
#     tools the end-to-end tests, the dialog tests, the fault-injection
#     sweeps and the benchmark drive, and those that make and check the
#     Debian packages.
# Only what is missing is installed, as root directly or through sudo, and
# nothing is changed, not even an architecture added, before apt has agreed
# to install all of it (on a machine that lacks an architecture apt answers
# from package lists of setup's own); --simulate says what would be
# installed and changes nothing.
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

# What the demo needs: CMake and Ninja; the i686 cross compiler that builds
# the reference launcher, the sample and corvane-doctor, and the i386
# run-time they run on; what the reference build configures with, since the
# demo configures the very build the tests use: GoogleTest's sources,
# nlohmann-json, the Unicode data and the machine's own C compiler (the
# doctor's tests build a library of the other word size with it); and libelf
# for the doctor, which the sample installation holds.
demo_packages=(
  cmake ninja-build g++-i686-linux-gnu libc6:i386 libstdc++6:i386
  gcc googletest nlohmann-json3-dev unicode-data libelf-dev:i386
)
packages=("${demo_packages[@]}")
if [ "$purpose" = test ]; then
  packages+=(
    build-essential crossbuild-essential-i386
    crossbuild-essential-arm64 crossbuild-essential-armhf crossbuild-essential-s390x
    clang libclang-rt-dev valgrind libc6-dbg:i386 strace libcap2-bin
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

# Options for every apt-get that decides: none, or for a simulation on a
# machine that lacks an architecture, package lists of its own in
# private_lists (removed on the way out).
apt_options=()
private_lists=
remove_private_lists() { [ -z "$private_lists" ] || rm -rf "$private_lists"; }
trap remove_private_lists EXIT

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
  apt_said=$(apt-get "${apt_options[@]}" -s -q --no-install-recommends install "$@" 2>&1)
}

# What apt said it would do, from its summary line: "N newly installed" and
# "M upgraded" when it upgrades any.
apt_summary() {
  awk '/ upgraded, .* newly installed, / {
    printf "%d newly installed", $3
    if ($1 > 0) printf ", %d upgraded", $1
    exit
  }' <<<"$apt_said"
}

# The installed packages, counted.
installed_count() {
  dpkg-query -W -f='${db:Status-Abbrev}\n' | awk '$1 ~ /^.i/ { n++ } END { print n + 0 }'
}

# Installs what is missing of the list, saying how many packages that is
# with everything they depend on. apt has agreed to this very list already,
# and apt_said holds its answer: on a new machine one simulation of the
# test's whole set takes apt a minute or more.
install_missing() {
  find_missing "$@"
  [ ${#missing[@]} -gt 0 ] || return 0
  local summary
  summary=$(apt_summary)
  if [ $simulate -eq 1 ]; then
    echo "setup: would install ${#missing[@]} packages: ${missing[*]}"
    echo "setup: with what they depend on, apt would install: ${summary:-an unknown number}"
    return 0
  fi
  if [ "${as_root[*]}" = none ]; then
    echo "setup: these packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
    exit 1
  fi
  update_lists
  local before
  before=$(installed_count)
  echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
  echo "setup: with what they depend on, apt installs: ${summary:-an unknown number}"
  need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}"
  echo "setup: $(($(installed_count) - before)) packages installed"
}

# Two setups on one machine (two checkouts tested side by side) would race
# for apt's and dpkg's locks and decide on a state that the other is
# changing: a real run holds the machine-wide setup lock from its first look
# at the packages to its end. The bound only stops a setup that hangs.
if [ $simulate -eq 0 ]; then
  lock=/run/lock/corvane-setup.lock
  [ -d /run/lock ] || lock=/tmp/corvane-setup.lock
  [ -e "$lock" ] || (umask 0 && : >>"$lock") 2>/dev/null || true
  exec 9<"$lock"
  if ! flock -n 9; then
    echo "setup: another setup runs on this machine; waiting for it"
    flock -w 3600 9 || { echo "setup: the other setup has not ended within an hour" >&2; exit 1; }
  fi
fi

architectures=(i386)
[ "$purpose" = demo ] || architectures+=(arm64 armhf s390x)
foreign=$(dpkg --print-foreign-architectures)
absent=()
for arch in "${architectures[@]}"; do
  grep -qxF "$arch" <<<"$foreign" || absent+=("$arch")
done
if [ ${#absent[@]} -gt 0 ]; then
  # What the new architectures hold is known only from their package lists,
  # and nothing here changes before apt has agreed to the whole set: apt
  # fetches them into a folder of its own, beside the machine's, for every
  # architecture the machine will have, and decides from those. A real run
  # adds the architectures once it has agreed.
  echo "setup: this machine has no ${absent[*]} architecture yet; apt answers from package lists of its own," \
    "fetched for this answer"
  private_lists=$(mktemp -d)
  mkdir -p "$private_lists/lists/partial" "$private_lists/cache/archives/partial"
  apt_options=(-o Dir::State::Lists="$private_lists/lists" -o Dir::Cache="$private_lists/cache"
    -o APT::Architectures::="$native")
  for arch in $foreign "${absent[@]}"; do apt_options+=(-o APT::Architectures::="$arch"); done
  # As root apt fetches as its own user, who cannot enter a private folder.
  [ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
  if ! fetched=$(apt-get "${apt_options[@]}" -q update 2>&1); then
    printf '%s\n' "$fetched" >&2
    echo "setup: apt cannot fetch the package lists (above); nothing was changed" >&2
    exit 1
  fi
else
  # The decisions below are made on fresh package lists.
  find_missing "${packages[@]}"
  if [ ${#missing[@]} -gt 0 ] && [ $simulate -eq 0 ]; then
    update_lists
  fi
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
agreed=   # the list apt has agreed to install at once, if any
if [ "$purpose" = test ]; then
  s390x_packages=(libc6:s390x libstdc++6:s390x libgtk2.0-0:s390x libelf-dev:s390x)
  read -r -a s390x_extra <<<"${CORVANE_SETUP_S390X_EXTRA:-}"
  s390x_packages+=("${s390x_extra[@]}")
  find_missing "${packages[@]}" "${s390x_packages[@]}"
  if [ ${#missing[@]} -eq 0 ] || apt_agrees "${missing[@]}"; then
    echo "setup: s390x runs on its multiarch run-time (libc6:s390x)"
    packages+=("${s390x_packages[@]}")
    agreed="${missing[*]}"
  else
    # The cause is the first problem apt explains that is not a consequence
    # of another ("but it is not going to be installed"), else its error.
    # Read from a string, not a pipe: awk stops at its line, and printf
    # writing on into a pipe that has lost its reader would die of SIGPIPE,
    # which pipefail and errexit turn into a silent exit of the whole setup.
    reason=$(awk '
      /^E: / && error == "" { error = $0 }
      /^ [^ ]+ : / { package = $1 }
      /^ +([^ ]+ : )?(Depends|PreDepends|Breaks|Conflicts): .* but / && !/but it is not going to be installed$/ {
        sub(/^ +/, ""); gsub(/  +/, " ")
        if ($0 ~ /^(Depends|PreDepends|Breaks|Conflicts):/) $0 = package " : " $0
        print; found = 1; exit
      }
      END { if (!found && error != "") print error }' <<<"$apt_said")
    echo "setup: apt would not install the s390x multiarch run-time with the rest (${reason:-apt refused}), so s390x" \
      "runs on the cross tool chain's C library (libc6-s390x-cross, QEMU_LD_PREFIX=/usr/s390x-linux-gnu) and its toolkit tests skip"
    s390x_cross=1
  fi
fi
find_missing "${packages[@]}"
if [ ${#missing[@]} -gt 0 ] && [ "${missing[*]}" != "$agreed" ] && ! apt_agrees "${missing[@]}"; then
  printf '%s\n' "$apt_said" >&2
  echo "setup: apt would not install what the $purpose needs (above); nothing was changed" >&2
  exit 1
fi

if [ $simulate -eq 1 ]; then
  install_missing "${packages[@]}"
  [ ${#missing[@]} -gt 0 ] || echo "setup: everything the $purpose needs is installed"
  exit 0
fi
# apt has agreed: the new architectures, then the machine's own lists for them.
for arch in "${absent[@]}"; do
  echo "setup: adding the $arch architecture, for the run-time of the $arch build's programs"
  need_root dpkg --add-architecture "$arch"
done
[ ${#absent[@]} -eq 0 ] || update_lists
if [ "$purpose" = demo ]; then
  install_missing "${packages[@]}"
  echo "setup: everything the demo needs is installed"
  exit 0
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
    need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 \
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
echo "setup: every package is installed"
