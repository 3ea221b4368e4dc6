#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The launcher's instruction budget: counts, under callgrind, the whole
# process of the floor loader (set the locale, open one fixed library, call
# both entry points), built with the launcher's hardening, and of corvane on
# the benchmark's sample installation (default search, a 20-line
# corvane.ini), both in the fixed environment of bench/environment.sh, and
# fails when corvane needs more than RATIO times the floor's instructions or
# more than DIFFERENCE instructions above them. A count, not a time, so the
# verdict does not depend on how busy the machine is, and the environment is
# its own, so it does not depend on the caller's either; it catches a
# start-up regression such as the C++ runtime library coming back.
#
#   bench/budget.sh BUILD_DIR [RATIO DIFFERENCE]   the limits default to the build's budget below
set -euo pipefail

# The budget of each measured build, "RATIO DIFFERENCE": what the launcher
# reaches, with a small margin. The test suite's bench_budget checks against
# it; this is its one place.
budget_for() {
    case $1 in
        x86) echo "1.086 33700" ;;
        x86_64) echo "1.092 26000" ;;
        *) echo "1.10 28000" ;;
    esac
}

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || [ $# -eq 3 ] || { echo "budget.sh: usage: budget.sh BUILD_DIR [RATIO DIFFERENCE]" >&2; exit 2; }
build=$(cd "$1" && pwd)
# shellcheck source=../tools/envFile.sh
. "$repo/tools/envFile.sh"
# shellcheck source=environment.sh
. "$repo/bench/environment.sh"
read_env_file "$build/bench/bench.env" bench_
if [ -n "${bench_emulated:-}" ]; then
    echo "budget.sh: $build is not measured: $bench_emulated" >&2
    exit 77
fi
if [ $# -eq 3 ]; then
    ratio_limit=$2 difference_limit=$3
else
    read -r ratio_limit difference_limit <<<"$(budget_for "$bench_arch")"
fi
command -v valgrind >/dev/null || { echo "budget.sh: valgrind is missing; run tools/setup.sh" >&2; exit 1; }

# A folder of a fixed depth and name length whatever TMPDIR says: the
# launcher's path goes through its own work.
work=$(mktemp -d /tmp/corvane-budget.XXXXXX)
trap 'rm -rf "$work"' EXIT

sample=$work/sample
mkdir -p "$sample/plugins/$bench_fragment"
cp "$bench_companion" "$sample/plugins/$bench_fragment/$bench_library_file"
cp "$bench_corvane" "$sample/corvane"
cp "$repo/bench/corvane.ini" "$sample/corvane.ini"

# Instructions of one process; fails the budget when the program fails.
count() {
    local name=$1 status=0
    shift
    env -i "${bench_environment[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" \
        --log-file="$work/$name.log" "$@" </dev/null >"$work/$name.out" 2>&1 || status=$?
    if [ $status -ne 0 ] || [ ! -s "$work/$name.cg" ]; then
        echo "budget.sh: $name failed under callgrind (status $status):" >&2
        cat "$work/$name.out" "$work/$name.log" >&2
        exit 1
    fi
    awk '/^totals:/ { print $2 }' "$work/$name.cg"
}

floor=$(count floor "$bench_floor")
corvane=$(count corvane "$sample/corvane")
difference=$((corvane - floor))
ratio=$(awk -v a="$corvane" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')
echo "budget ($bench_arch): floor $floor instructions, corvane $corvane; difference $difference, limit $difference_limit; ratio $ratio, limit $ratio_limit"
failed=0
if [ "$difference" -gt "$difference_limit" ]; then
    echo "budget.sh: corvane needs $difference instructions more than the floor, more than $difference_limit" >&2
    failed=1
fi
if awk -v r="$ratio" -v l="$ratio_limit" 'BEGIN { exit !(r > l) }'; then
    echo "budget.sh: corvane needs $ratio times the floor's instructions, more than $ratio_limit" >&2
    failed=1
fi
exit $failed
