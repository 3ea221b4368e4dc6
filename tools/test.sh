#!/usr/bin/env bash
# Sets the machine up, then builds and tests the launcher on both targets, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for its bounded time. Every warning is an error here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
for preset in x86 x86_64 asan fuzz; do
  echo "== $preset"
  cmake --preset "$preset" -DCORVANE_WARNINGS_AS_ERRORS=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
