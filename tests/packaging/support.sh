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

# shellcheck source=verdict.sh
. "$(dirname "${BASH_SOURCE[0]}")/verdict.sh"

for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ]; then
    echo "no package $deb; the package_build test (or cmake --build --target package) makes it" >&2
    exit 1
  fi
done

work=$(mktemp -d)
cleanup_work() { rm -rf "$work"; }
trap cleanup_work EXIT

# Control fields read on standard input (a control file, or dpkg-deb -f's
# output), one a line, a value over several lines joined with "\n", sorted.
sorted_control_fields() {
  awk '
    /^$/ { next }
    /^[^ ]/ { if (line != "") print line; line = $0; next }
    { line = line "\\n" $0 }
    END { if (line != "") print line }' | sort
}

# The fields of one row of the platform table for a Debian architecture, as
# "corvane_arch elf_class elf_machine"; nothing when no row has it.
platform_of_deb_arch() {
  local row
  local IFS=';'
  for row in $package_platforms; do
    IFS='|' read -r arch _macro deb_arch _triplet elf_class elf_machine _compiler <<<"$row"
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

# The packaged sample's companion library, where it is installed.
sample_library="/usr/lib/talmira-sample/plugins/$package_fragment/$package_library_file"

# Checks what the installed talmira-sample printed, started by its bare name
# as "talmira-sample --sample.exit=3", and the status it ended with. What the
# companion library prints shows each part of the start: the entry as typed,
# the packaged library, the real file as program path, the name, the
# greeting and the VM argument of the configuration file.
#   check_sample_start LABEL OUTPUT STATUS
check_sample_start() {
  local label=$1 out=$2 status=$3 before=$failures line
  [ "$status" -eq 3 ] || fail "$label: talmira-sample --sample.exit=3 ended with status $status, not 3"
  for line in \
    '    [0] "talmira-sample"' \
    "  companion library: \"$sample_library\"" \
    '    [0] "/usr/lib/talmira-sample/talmira-sample"' \
    '    [2] "Talmira Sample"' \
    'Hello from the sample installation' \
    '    [3] "--sample.greeting=Hello from the sample installation"' \
    '    [4] "--sample.exit=3"' \
    '    [0] "-Dsample.origin=/etc/talmira-sample/talmira-sample.ini"' \
    'exit status: 3'; do
    grep -qxF -- "$line" <<<"$out" || fail "$label: no line '$line' in its output"
  done
  if [ "$failures" -gt "$before" ]; then
    echo "talmira-sample printed:" >&2
    echo "$out" >&2
  fi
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
# pkg-config's own search alone. With consumer_system set to an unpacked
# clean system (cleanSystem.sh), the example is built and started there,
# with the tool chain file that the installed SDK ships.
consumer_system=""
check_sdk_consumer() {
  local label=$1 prefix_path=$2 pc_libdir=$3
  shift 3
  local pkg_config=(pkg-config "$@")
  local source="$package_source_dir/examples/sdk-consumer"
  local root="$work/consumer-$label" logs="$work/consumer-$label"
  local run=() cmake_args=("${consumer_cmake_args[@]}")
  if [ -n "$consumer_system" ]; then
    run=(in_system "$consumer_system")
    root="/srv/consumer-$label"
    rm -rf "$consumer_system/srv/sdk-consumer"
    mkdir -p "$consumer_system/srv"
    cp -r "$source" "$consumer_system/srv/sdk-consumer"
    source=/srv/sdk-consumer
    cmake_args=()
    [ -z "$package_toolchain" ] ||
      cmake_args=(-DCMAKE_TOOLCHAIN_FILE="/usr/share/corvane/toolchains/$(basename "$package_toolchain")")
  fi
  cmake_args=(-S "$source" -B "$root/cmake-build" -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}")
  [ -n "$prefix_path" ] && cmake_args+=(-DCMAKE_PREFIX_PATH="$prefix_path")
  [ ${#consumer_c_flags[@]} -gt 0 ] && cmake_args+=(-DCMAKE_C_FLAGS="${consumer_c_flags[*]}")
  mkdir -p "$consumer_system$root/make-build" "$logs"

  if ! "${run[@]}" cmake "${cmake_args[@]}" >"$logs/cmake.log" 2>&1 ||
    ! "${run[@]}" cmake --build "$root/cmake-build" >>"$logs/cmake.log" 2>&1 ||
    ! "${run[@]}" cmake --install "$root/cmake-build" --prefix "$root/cmake-app" >>"$logs/cmake.log" 2>&1; then
    cat "$logs/cmake.log" >&2
    fail "$label: the example does not build and install with CMake"
  else
    check_lantern "$label, CMake" "$root/cmake-app" "$consumer_system"
  fi

  local env_args=()
  [ -n "$pc_libdir" ] && env_args+=(PKG_CONFIG_LIBDIR="$pc_libdir")
  if ! "${run[@]}" env -C "$root/make-build" "${env_args[@]}" make -f "$source/Makefile" \
      PKG_CONFIG="${pkg_config[*]}" CC="$package_c_compiler" CFLAGS="-O2 ${consumer_c_flags[*]}" \
      install DESTDIR="$root/make-app" prefix= >"$logs/make.log" 2>&1; then
    cat "$logs/make.log" >&2
    fail "$label: the example does not build and install with pkg-config"
  else
    check_lantern "$label, pkg-config" "$root/make-app" "$consumer_system"
  fi
}

# Starts an installed example from a folder of its own, by its link, and
# checks its output and status. With a SYSTEM, APP is a folder inside that
# unpacked clean system (cleanSystem.sh), where the example is started.
#   check_lantern LABEL APP [SYSTEM]
check_lantern() {
  local label=$1 app=$2 system=${3:-}
  # This build's fragment name with the example's version in place of the project's.
  local fragment="${package_fragment%_*}_2.1.0"
  local dir="$app/lib/lantern"
  [ -n "$system" ] || dir=$(cd "$dir" && pwd -P)
  local expected="library: $dir/plugins/$fragment/corvane_2.1.0.so
program: $dir/lantern
argument: -name
argument: Lantern
argument: --lantern.from-configuration
argument: --lantern.exit=7
argument: two words
vm: -Dlantern.vm=1"
  if [ "$(readlink "$system$app/bin/lantern")" != ../lib/lantern/lantern ]; then
    fail "$label: bin/lantern is not the link ../lib/lantern/lantern"
  fi
  local out status=0
  if [ -n "$system" ]; then
    out=$(in_system "$system" sh -c 'cd / && exec "$@"' sh "$app/bin/lantern" --lantern.exit=7 "two words" 2>&1) || status=$?
  else
    out=$(cd "$work" && "$app/bin/lantern" --lantern.exit=7 "two words" 2>&1) || status=$?
  fi
  if [ "$status" -ne 7 ]; then
    fail "$label: the application ended with status $status, not 7"
  fi
  if [ "$out" != "$expected" ]; then
    fail "$label: the companion library received other things"
    diff <(echo "$expected") <(echo "$out") >&2 || true
  fi
}
