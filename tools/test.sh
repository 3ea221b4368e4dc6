#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets the machine up, then builds and tests the launcher on its targets
# (x86, the reference, and x86_64 natively; aarch64, armhf and s390x under
# qemu-user), the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for its bounded time.
# Every warning is an error: the presets inherit the hidden ci preset. The
# targets' test suites make their Debian packages, once, and check them
# (contents, architecture, lintian, hardening, the SDK, and as root
# installing and using them, piuparts, an install in clean Debian systems,
# Debian 13's lintian and, for the native build, the source package built in
# a clean Debian 12 system and compared with them; never on this machine);
# the reference build's suite also runs the demo from a copy of the tree on a
# clean system as a fresh machine has it. Then the SDKs of x86, x86_64 and
# aarch64 install side by side in one clean system; last, one more build of
# the last commit in another folder must give the same packages. Each step's
# time is printed as it ends, and all of them with the total at the end, also
# when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# The target presets, then the ones that check the launcher's memory safety.
targets=(x86 x86_64 aarch64 armhf s390x)
presets=("${targets[@]}" asan fuzz)

summary=()    # "<step> <seconds>", in the order the steps ended
step=         # the step that runs, until it ends
run_started=$SECONDS
step_started=$SECONDS

begin() {
  echo "== $1"
  step=$1
  step_started=$SECONDS
}
# Prints the step's time and keeps it for the summary.
end_step() {
  echo "== $step took $((SECONDS - step_started)) s"
  summary+=("$step $((SECONDS - step_started))")
  step=
}
print_summary() {
  local status=$? entry
  [ -z "$step" ] || summary+=("$step $((SECONDS - step_started))")
  echo "== times"
  for entry in "${summary[@]}"; do
    printf '==   %-22s %5d s\n' "${entry% *}" "${entry##* }"
  done
  [ -z "$step" ] || echo "== $step failed"
  printf '==   %-22s %5d s\n' total $((SECONDS - run_started))
  return "$status"
}
trap print_summary EXIT

# The packages that the targets' tests make are the first of the two builds
# that the reproducibility check compares, when they are the last commit's.
built=()
if [ -z "$(git status --porcelain)" ]; then
  built=(--built "$(git rev-parse HEAD)")
fi

begin setup
bash tools/setup.sh test
end_step
# ctest shows no output of a skipped test, so the reason is said here.
[ "$(id -u)" -eq 0 ] || echo "== the clean-system checks (installing the packages, piuparts, Debian 13, side by side," \
  "the demo on a fresh machine) are skipped: they need root"

for preset in "${presets[@]}"; do
  begin "$preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  # The tests leave notes here for this command to print, such as the points
  # of a sweep that was sampled; ctest shows no output of a test that passed.
  rm -rf "build/$preset/test-notes"
  status=0
  ctest --preset "$preset" || status=$?
  for note in "build/$preset/skipped-under-emulation.txt" "build/$preset"/test-notes/*.txt; do
    if [ -f "$note" ]; then
      echo "== $preset $(cat "$note")"
    fi
  done
  [ "$status" -eq 0 ] || exit "$status"
  end_step
done

begin "side by side"
bash tests/packaging/multiarch.sh build/x86 build/x86_64 build/aarch64 || [ $? -eq 77 ]
end_step

begin "reproducible packages"
bash tools/reproducible.sh "${built[@]}" "${targets[@]}"
end_step
