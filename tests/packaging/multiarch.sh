#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The SDKs of several architectures side by side, as Multi-Arch: same
# promises: in one clean Debian 12 system of this machine's architecture,
# with the other architectures added, apt installs corvane-dev of every
# build given at once (dpkg refuses when a file that they share differs),
# and the SDK consumer (examples/sdk-consumer) is built for a foreign
# architecture with that architecture's cross compiler and the tool chain
# file that corvane-dev ships, then started there.
#   multiarch.sh BUILD_DIR...      (the builds of the architectures, packaged)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/envFile.sh
. "$here/../../tools/envFile.sh"
[ $# -ge 2 ] || { echo "usage: multiarch.sh BUILD_DIR BUILD_DIR..." >&2; exit 2; }

# The architectures of the builds; the consumer is built for the first one
# that is not this machine's and has a tool chain file.
native=$(dpkg --print-architecture)
builds=("$@")
archs=()
consumer_build=""
for build in "${builds[@]}"; do
  read_env_file "$build/packaging.env" package_ || exit 1
  archs+=("$package_arch")
  if [ -z "$consumer_build" ] && [ "$package_arch" != "$native" ] &&
    grep -lqx "set(CMAKE_LIBRARY_ARCHITECTURE $package_multiarch)" "$package_source_dir"/cmake/toolchains/*.cmake; then
    consumer_build=$build
  fi
done
[ -n "$consumer_build" ] || {
  echo "none of the builds (${archs[*]}) is for a foreign architecture with a tool chain file" >&2
  exit 1
}

# From here on the consumer's build is the build of the checks.
set -- "$consumer_build"
# shellcheck source=support.sh
. "$here/support.sh"
# shellcheck source=cleanSystem.sh
. "$here/cleanSystem.sh"

started=$SECONDS
new_system bookworm "$native" multiarch.log

toolchain=$(grep -lx "set(CMAKE_LIBRARY_ARCHITECTURE $package_multiarch)" "$package_source_dir"/cmake/toolchains/*.cmake | head -n 1)
toolchain=/usr/share/corvane/toolchains/$(basename "$toolchain")
mkdir -p "$root/srv/packages"
installs=()
for build in "${builds[@]}"; do
  deb=$(ls "$build"/corvane-dev_*.deb)
  cp "$deb" "$root/srv/packages/"
  installs+=("/srv/packages/$(basename "$deb")")
done
for arch in "${archs[@]}"; do
  [ "$arch" = "$native" ] || in_system "$root" dpkg --add-architecture "$arch"
done
cp -r "$package_source_dir/examples/sdk-consumer" "$root/srv/sdk-consumer"

if apt_in_system "$root" "$log" update &&
  apt_in_system "$root" "$log" install --no-install-recommends "${installs[@]}" \
    cmake make "crossbuild-essential-$package_arch"; then
  for arch in "${archs[@]}"; do
    status=$(in_system "$root" dpkg-query -W -f='${db:Status-Abbrev}' "corvane-dev:$arch" 2>/dev/null || true)
    [ "$status" = "ii " ] || fail "corvane-dev:$arch is not installed beside the others (status '$status')"
  done
  if in_system "$root" sh -c 'cmake -S /srv/sdk-consumer -B /srv/build -DCMAKE_TOOLCHAIN_FILE="$1" &&
      cmake --build /srv/build && cmake --install /srv/build --prefix /srv/app' sh "$toolchain" >>"$log" 2>&1; then
    check_lantern "the $package_arch SDK beside ${archs[*]}" /srv/app "$root"
  else
    tail -n 30 "$log" >&2
    fail "the SDK consumer does not build for $package_arch with $toolchain"
  fi
else
  fail "corvane-dev for ${archs[*]} does not install side by side"
fi
step_took "corvane-dev for ${archs[*]} side by side in Debian 12, the consumer built for $package_arch" "$started"
echo "the whole log is $log"
finish
