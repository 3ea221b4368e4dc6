#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The SDKs of several architectures side by side, as Multi-Arch: same
# promises: in one clean Debian 12 system of this machine's architecture,
# with the other architectures added, apt installs corvane-dev of every
# build given at once (dpkg refuses when a file that they share differs),
# and the SDK consumer (examples/sdk-consumer) is built for every foreign
# architecture with that architecture's cross compiler and the tool chain
# file that corvane-dev ships, then started there. The system has no
# emulator, as an application's build machine need not: the tool chain
# files must configure with the cross compiler alone (the programs of
# another processor start through this machine's binfmt_misc handler).
#   multiarch.sh BUILD_DIR...      (the builds of the architectures, packaged)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/envFile.sh
. "$here/../../tools/envFile.sh"
[ $# -ge 2 ] || { echo "usage: multiarch.sh BUILD_DIR BUILD_DIR..." >&2; exit 2; }

# The architectures of the builds; the consumer is built for each that is
# not this machine's, with the tool chain file for its triplet.
native=$(dpkg --print-architecture)
builds=("$@")
archs=()
foreign=()
for build in "${builds[@]}"; do
  read_env_file "$build/packaging.env" package_ || exit 1
  archs+=("$package_arch")
  [ "$package_arch" = "$native" ] || foreign+=("$build")
done
[ ${#foreign[@]} -gt 0 ] || {
  echo "none of the builds (${archs[*]}) is for a foreign architecture" >&2
  exit 1
}

# From here on the first foreign build is the build of the checks; each
# consumer's build reads its own build's settings again.
set -- "${foreign[0]}"
# shellcheck source=support.sh
. "$here/support.sh"
# shellcheck source=cleanSystem.sh
. "$here/cleanSystem.sh"

# The shipped tool chain file for the triplet of the build whose settings
# are read, as corvane-dev installs it; nothing when the tree has none.
toolchain_of_build() {
  local file
  file=$(grep -lx "set(CMAKE_LIBRARY_ARCHITECTURE $package_multiarch)" "$package_source_dir"/cmake/toolchains/*.cmake |
    head -n 1) || return 0
  echo "/usr/share/corvane/toolchains/$(basename "$file")"
}

started=$SECONDS
new_system bookworm "$native" multiarch.log

mkdir -p "$root/srv/packages"
installs=()
for build in "${builds[@]}"; do
  deb=$(ls "$build"/corvane-dev_*.deb)
  cp "$deb" "$root/srv/packages/"
  installs+=("/srv/packages/$(basename "$deb")")
done
compilers=()
for arch in "${archs[@]}"; do
  [ "$arch" = "$native" ] && continue
  in_system "$root" dpkg --add-architecture "$arch"
  compilers+=("crossbuild-essential-$arch")
done
cp -r "$package_source_dir/examples/sdk-consumer" "$root/srv/sdk-consumer"

if apt_in_system "$root" "$log" update &&
  apt_in_system "$root" "$log" install --no-install-recommends "${installs[@]}" cmake make "${compilers[@]}"; then
  for arch in "${archs[@]}"; do
    status=$(in_system "$root" dpkg-query -W -f='${db:Status-Abbrev}' "corvane-dev:$arch" 2>/dev/null || true)
    [ "$status" = "ii " ] || fail "corvane-dev:$arch is not installed beside the others (status '$status')"
  done
  emulators=$(in_system "$root" sh -c 'ls /usr/bin/qemu-* /usr/libexec/qemu-binfmt 2>/dev/null' || true)
  [ -z "$emulators" ] || fail "the system has an emulator, which the tool chain files must not need: $emulators"
  for build in "${foreign[@]}"; do
    read_env_file "$build/packaging.env" package_
    toolchain=$(toolchain_of_build)
    if [ -z "$toolchain" ]; then
      fail "there is no tool chain file for $package_multiarch, whose corvane-dev is installed"
      continue
    fi
    if in_system "$root" sh -c 'cmake -S /srv/sdk-consumer -B "/srv/build-$2" -DCMAKE_TOOLCHAIN_FILE="$1" &&
        cmake --build "/srv/build-$2" && cmake --install "/srv/build-$2" --prefix "/srv/app-$2"' \
      sh "$toolchain" "$package_arch" >>"$log" 2>&1; then
      check_lantern "the $package_arch SDK beside ${archs[*]}" "/srv/app-$package_arch" "$root"
    else
      tail -n 30 "$log" >&2
      fail "the SDK consumer does not build for $package_arch with $toolchain"
    fi
  done
else
  fail "corvane-dev for ${archs[*]} does not install side by side"
fi
foreign_archs=$(for build in "${foreign[@]}"; do read_env_file "$build/packaging.env" package_ && echo "$package_arch"; done | xargs)
step_took "corvane-dev for ${archs[*]} side by side in Debian 12, the consumer built for $foreign_archs" "$started"
echo "the whole log is $log"
finish
