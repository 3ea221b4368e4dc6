# SPDX-License-Identifier: MIT
# Shared by the package checks: what the build says about its packages
# (packaging.env, written by packaging/CMakeLists.txt), the package files,
# failure reporting, and the build-and-run check of the SDK's example
# application. Sourced, never run; the first argument of the check is the
# build folder.

set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
# shellcheck source=../../tools/envFile.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/envFile.sh"
read_env_file "$build_dir/packaging.env" package_

sample_deb="$package_dir/talmira-sample_${package_version}_${package_arch}.deb"
sdk_deb="$package_dir/corvane-dev_${package_version}_${package_arch}.deb"
doctor_deb="$package_dir/corvane-doctor_${package_version}_${package_arch}.deb"
# Every package of the build.
debs=("$sample_deb" "$sdk_deb")
[ "$package_doctor" = 1 ] && debs+=("$doctor_deb")

failures=0
# Reports one fault and goes on, so that one run shows all of them.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the check with the verdict of everything reported so far.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures fault(s)" >&2
    exit 1
  fi
  echo "ok"
}

for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ]; then
    echo "no package $deb; the package_build test (or cmake --build --target package) makes it" >&2
    exit 1
  fi
done

work=$(mktemp -d)
cleanup_work() { rm -rf "$work"; }
trap cleanup_work EXIT

# The fields of one row of the platform table for a Debian architecture, as
# "corvane_arch elf_class elf_machine"; nothing when no row has it.
platform_of_deb_arch() {
  local row
  local IFS=';'
  for row in $package_platforms; do
    IFS='|' read -r arch _macro deb_arch _triplet elf_class elf_machine <<<"$row"
    if [ "$deb_arch" = "$1" ]; then
      echo "$arch $elf_class $elf_machine"
      return 0
    fi
  done
}

# True when the file starts with the ELF magic number.
is_elf() {
  [ "$(head -c 4 "$1" | od -An -t x1 | tr -d ' \n')" = 7f454c46 ]
}

# How the example is built for this build's platform: its C compiler and
# flags, and for a cross build the same tool chain file.
read -r -a consumer_c_flags <<<"$package_c_flags"
consumer_cmake_args=()
[ -n "$package_toolchain" ] && consumer_cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$package_toolchain")

# Builds examples/sdk-consumer with CMake and with pkg-config against an SDK,
# installs both, and starts each through the link in its bin/ with two
# arguments; the companion library must receive what the launcher copy,
# its configuration file and its plugins/ folder give it.
#   check_sdk_consumer LABEL CMAKE_PREFIX_PATH PKG_CONFIG_LIBDIR [PKG_CONFIG OPTION...]
# An empty CMAKE_PREFIX_PATH or PKG_CONFIG_LIBDIR leaves CMake's or
# pkg-config's own search alone.
check_sdk_consumer() {
  local label=$1 prefix_path=$2 pc_libdir=$3
  shift 3
  local pkg_config=(pkg-config "$@")
  local source="$package_source_dir/examples/sdk-consumer"
  local root="$work/consumer-$label"
  local cmake_args=(-S "$source" -B "$root/cmake-build" -DCMAKE_BUILD_TYPE=Release "${consumer_cmake_args[@]}")
  [ -n "$prefix_path" ] && cmake_args+=(-DCMAKE_PREFIX_PATH="$prefix_path")
  [ ${#consumer_c_flags[@]} -gt 0 ] && cmake_args+=(-DCMAKE_C_FLAGS="${consumer_c_flags[*]}")
  mkdir -p "$root/make-build"

  if ! cmake "${cmake_args[@]}" >"$root/cmake.log" 2>&1 ||
    ! cmake --build "$root/cmake-build" >>"$root/cmake.log" 2>&1 ||
    ! cmake --install "$root/cmake-build" --prefix "$root/cmake-app" >>"$root/cmake.log" 2>&1; then
    cat "$root/cmake.log" >&2
    fail "$label: the example does not build and install with CMake"
  else
    check_lantern "$label, CMake" "$root/cmake-app"
  fi

  local env_args=()
  [ -n "$pc_libdir" ] && env_args+=(PKG_CONFIG_LIBDIR="$pc_libdir")
  if ! (cd "$root/make-build" && env "${env_args[@]}" make -f "$source/Makefile" \
      PKG_CONFIG="${pkg_config[*]}" CC="$package_c_compiler" CFLAGS="-O2 ${consumer_c_flags[*]}" \
      install DESTDIR="$root/make-app" prefix=) >"$root/make.log" 2>&1; then
    cat "$root/make.log" >&2
    fail "$label: the example does not build and install with pkg-config"
  else
    check_lantern "$label, pkg-config" "$root/make-app"
  fi
}

# Starts an installed example from a folder of its own, by its link, and
# checks its output and status.
check_lantern() {
  local label=$1 app=$2
  local fragment="org.corvane.talmira.launcher.gtk.linux.${package_corvane_arch}_2.1.0"
  local real
  real=$(cd "$app/lib/lantern" && pwd -P)/lantern
  local expected="library: $(cd "$app/lib/lantern" && pwd -P)/plugins/$fragment/corvane_2.1.0.so
program: $real
argument: -name
argument: Lantern
argument: --lantern.from-configuration
argument: --lantern.exit=7
argument: two words
vm: -Dlantern.vm=1"
  if [ "$(readlink "$app/bin/lantern")" != ../lib/lantern/lantern ]; then
    fail "$label: bin/lantern is not the link ../lib/lantern/lantern"
  fi
  local out status=0
  out=$(cd "$work" && "$app/bin/lantern" --lantern.exit=7 "two words" 2>&1) || status=$?
  if [ "$status" -ne 7 ]; then
    fail "$label: the application ended with status $status, not 7"
  fi
  if [ "$out" != "$expected" ]; then
    fail "$label: the companion library received other things"
    diff <(echo "$expected") <(echo "$out") >&2 || true
  fi
}
