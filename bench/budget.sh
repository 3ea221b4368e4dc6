#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher's instruction budget: counts, under callgrind, the whole
# process of the floor loader (set the locale, open one fixed library, call
# both entry points) and of corvane on the benchmark's sample installation
# (default search, a 20-line corvane.ini), and fails when corvane needs more
# than LIMIT times the floor's instructions. A count, not a time, so the
# verdict does not depend on how busy the machine is; it catches a start-up
# regression such as the C++ runtime library coming back.
#
#   bench/budget.sh BUILD_DIR [LIMIT]      LIMIT defaults to the budget below
set -euo pipefail

# The budget: corvane's instructions at most this many times the floor's.
# The test suite's bench_budget checks against it; this is its one place.
budget=1.15

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "budget.sh: usage: budget.sh BUILD_DIR [LIMIT]" >&2; exit 2; }
build=$(cd "$1" && pwd)
limit=${2:-$budget}
# shellcheck source=../tools/envFile.sh
. "$repo/tools/envFile.sh"
read_env_file "$build/bench/bench.env" bench_
if [ -n "${bench_emulated:-}" ]; then
    echo "budget.sh: $build is not measured: $bench_emulated" >&2
    exit 77
fi
command -v valgrind >/dev/null || { echo "budget.sh: valgrind is missing; run tools/setup.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-budget.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

sample=$work/sample
mkdir -p "$sample/plugins/$bench_fragment"
cp "$bench_companion" "$sample/plugins/$bench_fragment/$bench_library_file"
cp "$bench_corvane" "$sample/corvane"
cp "$repo/bench/corvane.ini" "$sample/corvane.ini"

# Instructions of one process; fails the budget when the program fails.
count() {
    local name=$1 status=0
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" --log-file="$work/$name.log" \
        "$@" </dev/null >"$work/$name.out" 2>&1 || status=$?
    if [ $status -ne 0 ] || [ ! -s "$work/$name.cg" ]; then
        echo "budget.sh: $name failed under callgrind (status $status):" >&2
        cat "$work/$name.out" "$work/$name.log" >&2
        exit 1
    fi
    awk '/^totals:/ { print $2 }' "$work/$name.cg"
}

floor=$(count floor "$bench_floor")
corvane=$(count corvane "$sample/corvane")
ratio=$(awk -v a="$corvane" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')
echo "budget ($bench_arch): floor $floor instructions, corvane $corvane, ratio $ratio, limit $limit"
if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    echo "budget.sh: corvane needs $ratio times the floor's instructions, more than $limit" >&2
    exit 1
fi
