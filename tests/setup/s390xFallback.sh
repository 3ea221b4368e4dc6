#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Setup's choice of the s390x run-time when apt refuses it: the s390x set is
# given a version that no archive holds (CORVANE_SETUP_S390X_EXTRA), and
# `tools/setup.sh test --simulate` must take the cross tool chain's C library
# instead, naming apt's refusal as the reason, and still say what it would
# install of the rest, none of it for s390x. A simulation changes nothing on
# the machine, so this runs on the machine itself, whatever its state.
#   s390xFallback.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: s390xFallback.sh SOURCE_DIR}
impossible=hello:s390x=0.0

status=0
out=$(CORVANE_SETUP_S390X_EXTRA=$impossible bash "$source_dir/tools/setup.sh" test --simulate 2>&1) || status=$?
# shellcheck source=../packaging/verdict.sh
. "$source_dir/tests/packaging/verdict.sh"
[ "$status" -eq 0 ] || fail "setup.sh test --simulate ended with status $status"
choice=$(grep '^setup: apt would not install the s390x multiarch run-time with the rest (' <<<"$out" || true)
if [ -z "$choice" ]; then
  fail "setup did not fall back to the cross tool chain's C library although apt refuses $impossible"
else
  grep -qF "(E: Version '0.0' for 'hello:s390x' was not found)" <<<"$choice" ||
    fail "the fall-back does not give apt's refusal of $impossible as its reason: $choice"
  grep -qF "runs on the cross tool chain's C library (libc6-s390x-cross, QEMU_LD_PREFIX=/usr/s390x-linux-gnu)" \
    <<<"$choice" || fail "the fall-back does not name the cross tool chain's C library: $choice"
fi
! grep -q '^setup: s390x runs on its multiarch run-time' <<<"$out" ||
  fail "setup chose the s390x multiarch run-time that apt refuses"
would=$(grep '^setup: would install ' <<<"$out" || true)
! grep -q ':s390x' <<<"$would" || fail "after the fall-back setup would still install s390x packages: $would"
grep -qxE 'setup: (everything the test needs is installed|with what they depend on, apt would install: [0-9]+ newly installed.*)' \
  <<<"$out" || fail "setup does not say what it would install of the rest"

if [ "$failures" -gt 0 ]; then
  echo "setup.sh printed:" >&2
  echo "$out" >&2
else
  echo "$choice"
fi
finish
