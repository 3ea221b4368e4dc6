#!/usr/bin/env bash
# Sets the machine up, then builds and tests the launcher on both targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
for preset in x86 x86_64; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for its bounded time.
for preset in asan fuzz; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
