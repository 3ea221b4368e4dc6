#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The SDK without the package database: the corvane-dev component installed
# into a temporary prefix, the example application built against it with
# CMake and with pkg-config and started through its link, and laid out with
# its configuration file in another folder behind a link; then a table of
# builds that the SDK must refuse, each with the reason it gives.
#   sdk.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

stage="$work/stage/usr"
cmake --install "$build_dir" --component sdk --prefix "$stage" >"$work/stage.log" 2>&1 || {
  cat "$work/stage.log" >&2
  echo "the sdk component does not install" >&2
  exit 1
}
pc_dir="$stage/lib/$package_multiarch/pkgconfig"
check_sdk_consumer staged "$stage" "$pc_dir" --define-variable=prefix="$stage"

# The example's companion library and configuration file laid out with the
# configuration file elsewhere, as a package keeps it in /etc: below the
# prefix, where the relative link lets the application start from the
# staging folder, and in /etc, installed with DESTDIR.
cmake_dir="$stage/lib/$package_multiarch/cmake/Corvane"
example="$package_source_dir/examples/sdk-consumer"
#   title | CONFIGURATION_DESTINATION | the link's target
layouts="below the prefix | etc/lantern | ../../etc/lantern/lantern.ini
in /etc | /etc/lantern | /etc/lantern/lantern.ini"
n=0
while IFS='|' read -r title config_dir link_target; do
  title=$(xargs <<<"$title")
  config_dir=$(xargs <<<"$config_dir")
  link_target=$(xargs <<<"$link_target")
  n=$((n + 1))
  project="$work/layout-$n"
  mkdir -p "$project"
  cat >"$project/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project(lantern VERSION 2.1.0 LANGUAGES C)
find_package(Corvane 1.0 REQUIRED)
add_library(lantern_companion MODULE "$example/lantern.c")
target_link_libraries(lantern_companion PRIVATE Corvane::sdk)
corvane_install_application(NAME lantern LIBRARY lantern_companion
  CONFIGURATION "$example/lantern.ini" CONFIGURATION_DESTINATION $config_dir
  DESTINATION lib/lantern LINK bin)
PROJECT
  if [[ $config_dir == /* ]]; then
    app_root="$project/dest"
    install_args=(--prefix /usr)
    install_env=(DESTDIR="$app_root")
    app="$app_root/usr"
    config_file="$app_root$config_dir/lantern.ini"
  else
    app="$project/app"
    install_args=(--prefix "$app")
    install_env=()
    config_file="$app/$config_dir/lantern.ini"
  fi
  if ! cmake -S "$project" -B "$project/build" -DCorvane_DIR="$cmake_dir" "${consumer_cmake_args[@]}" \
    -DCMAKE_C_FLAGS="${consumer_c_flags[*]}" >"$project/log" 2>&1 ||
    ! cmake --build "$project/build" >>"$project/log" 2>&1 ||
    ! env "${install_env[@]}" cmake --install "$project/build" "${install_args[@]}" >>"$project/log" 2>&1; then
    cat "$project/log" >&2
    fail "configuration $title: the application does not build and install"
    continue
  fi
  cmp -s "$example/lantern.ini" "$config_file" || fail "configuration $title: no $config_file"
  link="$app/lib/lantern/lantern.ini"
  if [ ! -L "$link" ] || [ "$(readlink "$link")" != "$link_target" ]; then
    fail "configuration $title: lantern.ini beside the launcher is not a link to $link_target"
  fi
  # Only the relative link leads to the file from the staging folder.
  [[ $config_dir == /* ]] || check_lantern "configuration $title" "$app"
done <<<"$layouts"

# A project of a few lines, configured against the staged SDK: its
# configuration must fail with the expected reason. Where the staged SDK is
# refused, find_package must not go on to an SDK installed on the machine.
#   title | platform: "own", or "other" for another one | CMake lines | the reason, as a grep -E pattern
# Another platform: 64-bit x86 for the 32-bit SDK, 32-bit x86 for the others
# (for the aarch64 SDK the pointer size agrees and the triplet tells them apart).
if [ "$package_corvane_arch" = x86 ]; then
  other_platform_args=()
else
  other_platform_args=(-DCMAKE_TOOLCHAIN_FILE="$package_source_dir/cmake/toolchains/i686-linux-gnu.cmake")
fi
refusals="a newer major version | own | find_package(Corvane 2.0 REQUIRED) | not accepted:.*version: $package_version
a build for another platform | other | find_package(Corvane 1.0 REQUIRED NO_DEFAULT_PATH) | version: $package_version \\((32|64)bit\\)|this Corvane SDK is for $package_multiarch
a static companion library | own | find_package(Corvane REQUIRED)\nadd_library(app STATIC app.c)\ncorvane_install_application(NAME app LIBRARY app) | is a STATIC_LIBRARY
a version without a dot | own | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app VERSION 2) | VERSION '2' must hold a '\\.'
a version with an underscore | own | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app VERSION 2_1.0) | VERSION '2_1.0' has a '_'
a library that is no target | own | find_package(Corvane REQUIRED)\ncorvane_install_application(NAME app LIBRARY missing) | LIBRARY missing is not a target
a link with an absolute folder | own | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app DESTINATION /opt/app LINK bin) | LINK needs a relative
a configuration folder without a file | own | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app CONFIGURATION_DESTINATION /etc/app) | CONFIGURATION_DESTINATION needs a CONFIGURATION
a relative configuration folder beside an absolute one | own | find_package(Corvane REQUIRED)\nadd_library(app MODULE app.c)\ncorvane_install_application(NAME app LIBRARY app CONFIGURATION app.c CONFIGURATION_DESTINATION etc/app DESTINATION /opt/app) | a relative CONFIGURATION_DESTINATION needs a relative DESTINATION"
n=0
while IFS='|' read -r title platform lines reason; do
  title=$(echo "$title" | xargs)
  platform=$(echo "$platform" | xargs)
  reason=$(echo "$reason" | sed 's/^ *//; s/ *$//')
  n=$((n + 1))
  project="$work/refusal-$n"
  mkdir -p "$project"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(app VERSION 1.0 LANGUAGES C)\n%b\n' "$lines" >"$project/CMakeLists.txt"
  echo 'int app(void) { return 0; }' >"$project/app.c"
  if [ "$platform" = other ]; then
    platform_args=("${other_platform_args[@]}")
  else
    platform_args=("${consumer_cmake_args[@]}" -DCMAKE_C_FLAGS="${consumer_c_flags[*]}")
  fi
  if log=$(cmake -S "$project" -B "$project/build" -DCorvane_DIR="$cmake_dir" "${platform_args[@]}" 2>&1); then
    fail "$title: the configuration succeeded"
  elif ! grep -Eq -- "$reason" <<<"$(tr -s ' \n' ' ' <<<"$log")"; then
    fail "$title: the reason is not /$reason/:"
    echo "$log" >&2
  fi
done <<<"$refusals"

finish
