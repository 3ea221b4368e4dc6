#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets the machine up, then builds and tests the launcher on its three
# targets (x86, the reference, and x86_64 natively; aarch64 under qemu-user),
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and each fuzz target for its bounded time. Every warning is an error here.
# The three targets also make their Debian packages, which their test suites
# check (contents, architecture, lintian, hardening, the SDK, installing them
# as root, and as root piuparts and an install in clean Debian systems); then
# the SDKs of the three install side by side in one clean system; last, two
# fresh builds of the last commit must give the same packages. Each preset's
# time is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# ctest shows no output of a skipped test, so the reason is said here.
if [ "$(id -u)" -ne 0 ] && ! { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; then
  echo "== package_install is skipped: installing the packages needs root or sudo without a password, and there is neither"
fi
[ "$(id -u)" -eq 0 ] || echo "== the clean-system checks (piuparts, Debian 13, side by side) are skipped: they need root"
for preset in x86 x86_64 aarch64 asan fuzz; do
  echo "== $preset"
  started=$SECONDS
  cmake --preset "$preset" -DCORVANE_WARNINGS_AS_ERRORS=ON
  cmake --build --preset "$preset"
  case $preset in x86 | x86_64 | aarch64) cmake --build --preset "$preset" --target package ;; esac
  ctest --preset "$preset"
  if [ -f "build/$preset/skipped-under-emulation.txt" ]; then
    echo "== $preset $(cat "build/$preset/skipped-under-emulation.txt")"
  fi
  echo "== $preset took $((SECONDS - started)) s"
done
bash tests/packaging/multiarch.sh build/x86 build/x86_64 build/aarch64 || [ $? -eq 77 ]
echo "== reproducible packages"
started=$SECONDS
bash tools/reproducible.sh x86 x86_64 aarch64
echo "== reproducible packages took $((SECONDS - started)) s"
