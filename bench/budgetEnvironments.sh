#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that the instruction budget means one thing whatever environment it
# is started in: bench/budget.sh runs in a bare environment, in one without
# LANG and in the caller's with 150 variables more, and each run must give
# the same counts and the same verdict. Without the budget's own fixed
# environment the floor's count moves by about 740 instructions a variable
# and by the whole locale set-up without LANG, and the ratio with it.
#
#   bench/budgetEnvironments.sh BUILD_DIR
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "budgetEnvironments.sh: usage: budgetEnvironments.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)

extra=()
for ((i = 1; i <= 150; i++)); do extra+=("CORVANE_BENCH_EXTRA_$i=a value of some length, number $i"); done
runs=(
    "bare:env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8"
    "without LANG:env -i PATH=/usr/bin:/bin HOME=/root"
    "150 more variables:env ${extra[*]@Q}"
)

first= first_name=
for run in "${runs[@]}"; do
    name=${run%%:*}
    status=0
    # The run's words are quoted for eval, so a value's blanks stay in it.
    line=$(eval "${run#*:}" bash "$(printf '%q' "$repo/bench/budget.sh")" "$(printf '%q' "$build")" 2>&1) || status=$?
    [ $status -ne 77 ] || { echo "$line"; exit 77; }
    result="$line (status $status)"
    echo "$name: $result"
    if [ -z "$first" ]; then
        first=$result first_name=$name
    elif [ "$result" != "$first" ]; then
        echo "budgetEnvironments.sh: the budget started $name gives another count or verdict than started $first_name" >&2
        exit 1
    fi
done
