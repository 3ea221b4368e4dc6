#!/usr/bin/env bash
# Sets the machine up, then builds and tests the launcher on both targets, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for its bounded time. Every warning is an error here. The
# two targets also make their Debian packages, which their test suites check
# (contents, architecture, lintian, the SDK, and installing them as root);
# last, two fresh builds of the last commit must give the same packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# ctest shows no output of a skipped test, so the reason is said here.
if [ "$(id -u)" -ne 0 ] && ! { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; then
  echo "== package_install is skipped: installing the packages needs root or sudo without a password, and there is neither"
fi
for preset in x86 x86_64 asan fuzz; do
  echo "== $preset"
  cmake --preset "$preset" -DCORVANE_WARNINGS_AS_ERRORS=ON
  cmake --build --preset "$preset"
  case $preset in x86 | x86_64) cmake --build --preset "$preset" --target package ;; esac
  ctest --preset "$preset"
done
echo "== reproducible packages"
bash tools/reproducible.sh x86 x86_64
