#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up benchmark of the launcher: what it adds to every start of the
# application. For each build directory (by default build/x86 and
# build/x86_64) it lays out sample installations in a temporary folder and
# measures whole processes: the floor loader with and without the locale
# set-up, corvane on the sample installation, and the two shell launchers a
# packager might write instead; then corvane on installations with many
# plugins entries, many ini lines and one very long ini line. It prints one
# markdown report: wall time (hyperfine medians), instructions (callgrind,
# every process counted), system calls (strace), peak RSS (/usr/bin/time -v),
# the ratios, the wall-time ratio of corvane to the floor over alternating
# pairs of runs, the cost per entry, line and byte, and each goal as met or
# not met. Every measured program runs in the fixed environment of
# bench/environment.sh. No figure is asserted.
#
#   bench/run.sh [--quick] [--no-build] [--keep] [--build-dir DIR]...
#   bench/run.sh --record
#
#   --quick          few runs and small scales, to check that it works (well
#                    under a minute per build directory)
#   --no-build       measure the build directories as they are
#   --keep           keep the temporary folder and print its path
#   --build-dir DIR  a configured build directory of either preset; repeatable
#   --record         the full run on build/x86 and build/x86_64, built first,
#                    written to bench/RESULTS.md; refused while the measured
#                    sources have changes that are not committed, so that the
#                    report names the commit it measured
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tools/envFile.sh
. "$repo/tools/envFile.sh"
# shellcheck source=environment.sh
. "$repo/bench/environment.sh"

quick=0 build=1 keep=0 record=0
build_dirs=()
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 ;;
        --no-build) build=0 ;;
        --keep) keep=1 ;;
        --record) record=1 ;;
        --build-dir)
            [ $# -ge 2 ] || { echo "run.sh: --build-dir needs a directory" >&2; exit 2; }
            build_dirs+=("$(cd "$2" && pwd)")
            shift ;;
        -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
        *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
    esac
    shift
done
# What the figures depend on: a report names the commit of these (the
# report itself aside).
measured_sources=(library include CMakeLists.txt cmake bench)
measured_pathspec=("${measured_sources[@]}" ':(exclude)bench/RESULTS.md')
if [ $record -eq 1 ]; then
    if [ $quick -eq 1 ] || [ $build -eq 0 ] || [ ${#build_dirs[@]} -gt 0 ]; then
        echo "run.sh: --record takes no other option: it is the full run on the default build directories" >&2
        exit 2
    fi
    if [ -n "$(git -C "$repo" status --porcelain -- "${measured_pathspec[@]}")" ]; then
        echo "run.sh: --record: commit the changes to ${measured_sources[*]} first, so that the report names what it measured" >&2
        exit 1
    fi
fi
[ ${#build_dirs[@]} -gt 0 ] || build_dirs=("$repo/build/x86" "$repo/build/x86_64")

for tool in hyperfine valgrind /usr/bin/time timeout awk; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing; run tools/setup.sh" >&2; exit 1; }
done

if [ $quick -eq 1 ]; then
    rounds=1 runs=5 warmup=1           # hyperfine, one launch
    pairs=10                           # alternating pairs of corvane and the floor
    scale_runs=3 scale_warmup=1        # hyperfine, scale trees
    rss_runs=3
    entry_sizes=(10 1000)
    line_counts=(100 1000)
    line_bytes=(10000 100000)
    callgrind_limit=300                # seconds for one process under callgrind
else
    rounds=30 runs=10 warmup=2
    pairs=250
    scale_runs=20 scale_warmup=3
    rss_runs=10
    entry_sizes=(10 1000 10000)
    line_counts=(100 1000 100000)
    line_bytes=(100000 1000000 10000000)
    callgrind_limit=1800
fi
# Linearity: the cost per entry, line or byte at ten times the size over that
# at the smaller size. The line counts start at 100: a line costs about a
# hundred instructions, and what an empty file and a small one cost besides
# their lines (their buffers, the merge) differs by a few hundred, which
# would be most of a row of 10 lines. A quadratic term makes it about 10; buffers that grow
# by doubling, and callgrind counting every byte of a rep-prefixed copy or fill
# as one instruction, move a linear cost by some tens of percent.
growth_limit=1.5

# A launch that fails must not wait for someone to close an error dialog; the
# measured programs run in the fixed environment, which has no display.
unset DISPLAY WAYLAND_DISPLAY
in_bench_environment=(env -i "${bench_environment[@]}")  # runs a command in the fixed environment
# The goals that the launcher's start-up is held to (bench/budget.sh holds
# the instruction counts tighter, at what is reached): its instructions above
# the floor's, per build, and its system calls above the floor's.
difference_goal() {
    case $1 in
        x86) echo 37000 ;;
        *) echo 28000 ;;
    esac
}
syscall_goal=20
line_goal=200

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
if [ $keep -eq 1 ]; then
    trap 'echo "run.sh: kept $work" >&2' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
# hyperfine splits its commands at blanks.
case $work in *[[:space:]]*) echo "run.sh: the temporary folder $work has a blank in its path; set TMPDIR" >&2; exit 1 ;; esac
cd "$work"   # nothing the measured programs leave behind lands in the caller's folder

say() { echo "run.sh: $*" >&2; }

# A recorded report is written to a file of its own first, and replaces
# bench/RESULTS.md only once it is complete.
if [ $record -eq 1 ]; then
    exec 3>&1 >"$work/RESULTS.md"
fi

# Figures, keyed "label|row|metric"; labels are the build directories' presets.
declare -A fig
labels=()
notes=()

# ---- Small helpers ---------------------------------------------------------

# Median of the numbers on standard input, one a line; nothing for no input.
median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) exit
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Arithmetic on decimal figures: calc EXPRESSION prints the awk result.
calc() { awk "BEGIN { print ($1) }"; }

# 1234567 -> 1,234,567; other text unchanged.
group() {
    awk -v n="$1" 'BEGIN {
        if (n !~ /^-?[0-9]+$/) { print n; exit }
        s = ""; neg = n ~ /^-/; if (neg) n = substr(n, 2)
        while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) }
        print (neg ? "-" : "") n s }'
}

# A number rounded to the given decimals, or the text itself when it is none.
fixed() { awk -v n="$1" -v d="$2" 'BEGIN { if (n ~ /^-?[0-9.eE+-]+$/) printf "%.*f\n", d, n; else print n }'; }

is_number() { [[ $1 =~ ^-?[0-9]+([.][0-9]+)?([eE][-+]?[0-9]+)?$ ]]; }

# Whole-process instructions of a command and of every process it starts or
# executes. Callgrind writes one file per process, and a part of it before each
# fork and exec, which also clears the counters, so the "totals" of all parts
# add up without counting anything twice. Prints the sum, or "timeout".
instructions() {
    local out status=0
    out=$(mktemp -d "$work/callgrind.XXXXXX")
    timeout "$callgrind_limit" "${in_bench_environment[@]}" valgrind --tool=callgrind --trace-children=yes \
        --dump-before=fork --dump-before=vfork --dump-before=execve \
        --callgrind-out-file="$out/cg.%p" --log-file="$out/log.%p" \
        "$@" </dev/null >/dev/null 2>&1 || status=$?
    if [ $status -eq 124 ]; then
        echo timeout
    elif ! compgen -G "$out/cg.*" >/dev/null; then
        echo failed
    else
        awk '/^totals:/ { s += $2 } END { printf "%.0f\n", s }' "$out"/cg.*
    fi
    rm -rf "$out"
}

# Median peak resident set size in KiB over rss_runs runs of a command; for a
# script, that of its largest process.
peak_rss() {
    local i file="$work/time.out"
    for ((i = 0; i < rss_runs; i++)); do
        "${in_bench_environment[@]}" /usr/bin/time -v -o "$file" "$@" </dev/null >/dev/null 2>&1 || true
        awk -F': *' '/Maximum resident set size/ { print $2 }' "$file" 2>/dev/null || true
    done | median
}

# wall_times FILE ROUND RUNS WARMUP NAME=COMMAND...: runs hyperfine on the
# commands and adds their run times to FILE as "round name seconds" lines.
# Hyperfine runs each command's runs in a row, so the callers alternate the
# order over many short rounds.
wall_times() {
    local into=$1 round=$2 runs_each=$3 warm=$4 json="$work/hyperfine.json" pair
    shift 4
    local args=()
    for pair in "$@"; do args+=(-n "${pair%%=*}" "${pair#*=}"); done
    # Its warnings about outliers are expected on a shared machine; the
    # medians are what the report uses.
    "${in_bench_environment[@]}" hyperfine -N -i --style none --warmup "$warm" --runs "$runs_each" \
        --export-json "$json" "${args[@]}" >/dev/null 2>"$work/hyperfine.log" || {
        cat "$work/hyperfine.log" >&2
        return 1
    }
    awk -v round="$round" '
         /"command":/ { sub(/^[^:]*: *"/, ""); sub(/",? *$/, ""); name = $0 }
         /"times": \[/ { inside = 1; next }
         inside && /\]/ { inside = 0 }
         inside { gsub(/[ ,]/, ""); print round, name, $0 }' "$json" >>"$into"
}

# wall_median_ms FILE NAME [ROUND]: median wall time in milliseconds of NAME
# in a file of wall_times, over all rounds or over one.
wall_median_ms() {
    awk -v n="$2" -v r="${3:-}" '$2 == n && (r == "" || $1 == r) { print $3 * 1000 }' "$1" | median
}

# paired_ratio FILE A B: the median over the rounds of A's median over B's in
# the same round. Pairing the launchers round by round keeps a machine that
# grows busier or quieter during the measurement out of the ratio.
paired_ratio() {
    local round a b
    for round in $(awk '{ print $1 }' "$1" | sort -u); do
        a=$(wall_median_ms "$1" "$2" "$round")
        b=$(wall_median_ms "$1" "$3" "$round")
        if [ -n "$a" ] && [ -n "$b" ]; then calc "$a / $b"; fi
    done | median
}

# System calls of a command and of every process it starts, as strace sees
# them (the calls of the program's own start included); "n/a" without strace.
syscalls() {
    command -v strace >/dev/null || { echo n/a; return; }
    local trace="$work/strace.out"
    "${in_bench_environment[@]}" strace -f -o "$trace" "$@" </dev/null >/dev/null 2>&1 || true
    grep -c -v -e '^[0-9]* *+++ ' -e '^[0-9]* *--- ' -e 'resumed>' "$trace" || true
}

# alternating_ratio COUNT A B: the median over COUNT pairs of runs of the
# wall time of command B over that of command A, the two run one right after
# the other and the one that goes first alternating from pair to pair, each
# after one warm-up run. A pair takes its two runs within milliseconds, so a
# machine that grows busier or quieter moves both.
alternating_ratio() {
    local count=$1 a=$2 b=$3 pair json="$work/pair.json" first second
    for ((pair = 0; pair < count; pair++)); do
        if ((pair % 2 == 0)); then first=$a second=$b; else first=$b second=$a; fi
        "${in_bench_environment[@]}" hyperfine -N -i --style none --warmup 1 --runs 1 --export-json "$json" \
            -n first "$first" -n second "$second" >/dev/null 2>"$work/hyperfine.log" || {
            cat "$work/hyperfine.log" >&2
            return 1
        }
        awk -v swap=$((pair % 2)) '
            /"command":/ { name = $0 }
            /"times": \[/ { inside = 1; next }
            inside { gsub(/[ ,]/, ""); if (name ~ /"first"/) t1 = $0; else t2 = $0; inside = 0 }
            END { print swap ? t1 / t2 : t2 / t1 }' "$json"
    done | median
}

# ---- The installations -----------------------------------------------------

# make_tree DIR: a sample installation: the launcher, the bench companion
# library as the only library of the only launcher fragment in plugins/, the
# loader and the two shell launchers; no corvane.ini yet.
make_tree() {
    local dir=$1
    mkdir -p "$dir/plugins/$bench_fragment"
    cp "$bench_companion" "$dir/plugins/$bench_fragment/$bench_library_file"
    cp "$bench_corvane" "$dir/corvane"
    cp "$bench_floor" "$dir/loader"
    cp "$bench_script" "$dir/script.sh"
    cp "$bench_script_builtin" "$dir/script-builtin.sh"
}

# add_entries DIR COUNT: fills DIR/plugins up to COUNT entries. Half are
# launcher fragments of this platform with lower versions than the real one
# (empty folders, each compared by version), half are other plug-in files.
add_entries() {
    local plugins=$1/plugins count=$2
    # The real fragment must stay the newest one.
    mv "$plugins/$bench_fragment" "$plugins/${bench_fragment_prefix}_99.0.0"
    (
        cd "$plugins"
        awk -v n="$count" -v p="$bench_fragment_prefix" \
            'BEGIN { for (i = 1; i < n; i += 2) printf "%s_1.%d.0\n", p, i }' | xargs -r mkdir
        awk -v n="$count" \
            'BEGIN { for (i = 2; i < n; i += 2) printf "org.corvane.talmira.bundle%d_1.0.%d.jar\n", i, i }' | xargs -r touch
    )
}

# The ini lines of the scale trees: arguments of about 40 bytes.
ini_lines() {
    awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "-Dtalmira.option.%06d=value-%06d\n", i, i }'
}

# One line of the given number of bytes, and its newline.
ini_long_line() {
    awk -v n="$1" 'BEGIN { s = "-Dtalmira.long="; while (length(s) < n) s = s s; print substr(s, 1, n) }'
}

# compare_launchers LABEL TREE LIBRARY WHAT: puts the printing twin at
# LIBRARY, the file every launcher must choose in TREE, starts corvane and the
# two scripts and notes any launch that fails or hands the library anything
# other than corvane does. Sets fig[LABEL|NAME|status] for the sample.
compare_launchers() {
    local label=$1 tree=$2 library=$3 what=$4 name cmd status
    cp "$bench_echo" "$library"
    for name in corvane script script-builtin; do
        status=0
        case $name in corvane) cmd=$tree/corvane ;; *) cmd=$tree/$name.sh ;; esac
        "$cmd" </dev/null >"$tree/echo-$name.txt" 2>"$tree/echo-$name.err" || status=$?
        [ "$what" != sample ] || fig[$label|$name|status]=$status
        if [ $status -ne 0 ]; then
            local consequence=
            if [ $name = corvane ] && [ "$what" = sample ]; then consequence="; its figures are not those of a launch"; fi
            notes+=("$label: $name did not launch the $what installation (status $status: $(head -c 200 "$tree/echo-$name.err" | tr '\n' ' '))$consequence.")
        fi
    done
    cp "$bench_companion" "$library"
    [ "${fig[$label|corvane|status]}" -eq 0 ] || return 0
    if [ "$(head -n 1 "$tree/echo-corvane.txt")" != "library $library" ]; then
        notes+=("$label: on the $what installation corvane chose $(head -n 1 "$tree/echo-corvane.txt"), not $library.")
    fi
    for name in script script-builtin; do
        if [ -s "$tree/echo-$name.txt" ] && ! cmp -s "$tree/echo-corvane.txt" "$tree/echo-$name.txt"; then
            notes+=("$label: on the $what installation $name hands the library other arguments than corvane: $({ diff "$tree/echo-corvane.txt" "$tree/echo-$name.txt" | grep '^[<>]' | head -n 4 | tr '\n' ' '; } || true)")
        fi
    done
}

# ---- One build directory ---------------------------------------------------

measure() {
    local dir=$1 label tree status
    [ -f "$dir/bench/bench.env" ] || {
        echo "run.sh: $dir is not a configured build directory with the benchmark (cmake --preset <preset>)" >&2
        exit 1
    }
    if [ $build -eq 1 ]; then
        say "building $dir"
        cmake --build "$dir" --target corvane corvane_bench_companion corvane_bench_echo \
            corvane_bench_floor corvane_bench_floor_nolocale >&2
    fi
    read_env_file "$dir/bench/bench.env" bench_
    # Under an emulator the times and instruction counts would be the emulator's.
    if [ -n "${bench_emulated:-}" ]; then
        notes+=("$dir ($bench_arch) is not measured: $bench_emulated.")
        say "skipping $dir: $bench_emulated"
        return 0
    fi
    label=$bench_arch
    if [ -n "${fig[$label|dir|]+set}" ]; then label=$dir; fi
    labels+=("$label")
    fig[$label|dir|]=$dir
    fig[$label|arch|]=$bench_arch
    fig[$label|build|]=${bench_build:-unknown}

    local root="$work/${#labels[@]}-$bench_arch"
    local sample="$root/sample"
    say "$label: laying out the installations in $root"
    make_tree "$sample"
    cp "$repo/bench/corvane.ini" "$sample/corvane.ini"

    local scale_rows=() size
    for size in "${entry_sizes[@]}"; do
        tree="$root/entries-$size"
        make_tree "$tree"
        cp "$repo/bench/corvane.ini" "$tree/corvane.ini"
        add_entries "$tree" "$size"
        scale_rows+=("entries-$size")
    done
    make_tree "$root/lines-0"
    : >"$root/lines-0/corvane.ini"
    for size in "${line_counts[@]}"; do
        tree="$root/lines-$size"
        make_tree "$tree"
        ini_lines "$size" >"$tree/corvane.ini"
        scale_rows+=("lines-$size")
    done
    for size in "${line_bytes[@]}"; do
        tree="$root/bytes-$size"
        make_tree "$tree"
        ini_long_line "$size" >"$tree/corvane.ini"
        scale_rows+=("bytes-$size")
    done

    # The launchers under test, as "name=command".
    local launchers=(
        "floor-nolocale=$bench_floor_nolocale"
        "floor=$bench_floor"
        "corvane=$sample/corvane"
        "script=$sample/script.sh"
        "script-builtin=$sample/script-builtin.sh"
    )

    # Every launcher must do the same job: on the sample installation, and on
    # one where the version order decides, with the printing twin as the only
    # library a right choice can reach.
    compare_launchers "$label" "$sample" "$sample/plugins/$bench_fragment/$bench_library_file" sample
    local order_tree="$root/order" p=$bench_fragment_prefix
    make_tree "$order_tree"
    cp "$repo/bench/corvane.ini" "$order_tree/corvane.ini"
    (
        cd "$order_tree/plugins"
        mv "$bench_fragment" "${p}_1.10.0"
        rm "${p}_1.10.0/$bench_library_file"
        cp "$bench_companion" "${p}_1.10.0/corvane_98.so"
        cp "$bench_companion" "${p}_1.10.0/corvane_104"
        : >"${p}_1.10.0/notes.txt"
        # Lower versions, and names the entry rule rejects although their
        # versions would win: a second '_' before the last '.', no '.', no '_'.
        for fragment in "${p}_1.2.0.rc2" "${p}_1.0.0.rc1" "${p}_7_1.0.0" "${p}_2" "$p"; do
            mkdir "$fragment"
            cp "$bench_companion" "$fragment/$bench_library_file"
        done
    )
    compare_launchers "$label" "$order_tree" "$order_tree/plugins/${p}_1.10.0/corvane_104.so" "version-order"
    for tree in "${scale_rows[@]}" lines-0; do
        status=0
        "$root/$tree/corvane" </dev/null >/dev/null 2>&1 || status=$?
        fig[$label|$tree|status]=$status
    done

    # Wall time, alternating the order of the launchers from round to round.
    local times="$root/wall.txt" round i order
    : >"$times"
    for ((round = 0; round < rounds; round++)); do
        say "$label: wall time, round $((round + 1)) of $rounds"
        order=()
        for ((i = 0; i < ${#launchers[@]}; i++)); do
            order+=("${launchers[(i + round) % ${#launchers[@]}]}")
        done
        wall_times "$times" "$round" "$runs" "$warmup" "${order[@]}"
    done
    local pair
    for pair in "${launchers[@]}"; do
        name=${pair%%=*}
        fig[$label|$name|wall]=$(wall_median_ms "$times" "$name")
    done
    local pairing key over under value
    for pairing in "wall corvane floor" "script script corvane" "builtin script-builtin corvane"; do
        read -r key over under <<<"$pairing"
        value=$(paired_ratio "$times" "$over" "$under")
        fig[$label|r|$key]=$(fixed "${value:-n/a}" 2)
    done

    say "$label: instructions, system calls and peak RSS"
    for pair in "${launchers[@]}"; do
        name=${pair%%=*}
        fig[$label|$name|instr]=$(instructions "${pair#*=}")
        fig[$label|$name|syscalls]=$(syscalls "${pair#*=}")
        fig[$label|$name|rss]=$(peak_rss "${pair#*=}")
    done
    say "$label: wall time of corvane over the floor, $pairs alternating pairs"
    fig[$label|r|pairs]=$(fixed "$(alternating_ratio "$pairs" "$bench_floor" "$sample/corvane")" 3)

    say "$label: scale trees"
    local scale_pairs=()
    for tree in lines-0 "${scale_rows[@]}"; do scale_pairs+=("$tree=$root/$tree/corvane"); done
    : >"$root/scale-wall.txt"
    wall_times "$root/scale-wall.txt" scale "$scale_runs" "$scale_warmup" "${scale_pairs[@]}"
    for tree in lines-0 "${scale_rows[@]}"; do
        say "$label: $tree"
        fig[$label|$tree|wall]=$(wall_median_ms "$root/scale-wall.txt" "$tree")
        fig[$label|$tree|instr]=$(instructions "$root/$tree/corvane")
        fig[$label|$tree|rss]=$(peak_rss "$root/$tree/corvane")
    done
    # The trees are large; only the figures are needed from here on.
    [ $keep -eq 1 ] || rm -rf "$root"/entries-* "$root"/lines-* "$root"/bytes-*
}

for dir in "${build_dirs[@]}"; do measure "$dir"; done

# ---- The report ------------------------------------------------------------

# ratio A B: A / B with two decimals, or "n/a" when either is no number.
ratio() {
    if is_number "$1" && is_number "$2" && [ "$(calc "($2) != 0")" = 1 ]; then
        fixed "$(calc "($1) / ($2)")" 2
    else
        echo n/a
    fi
}

# verdict VALUE OP LIMIT: "VALUE, met" or "VALUE, not met" (OP is <= or >=).
verdict() {
    if ! is_number "$1"; then echo "$1, not met"; return; fi
    if [ "$(calc "($1) $2 ($3)")" = 1 ]; then echo "$1, met"; else echo "$1, not met"; fi
}

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$repo" status --porcelain -- "${measured_pathspec[@]}" 2>/dev/null)" ]; then
    commit="$commit with local changes"
fi
command_line=bench/run.sh
[ $quick -eq 0 ] || command_line+=" --quick"
[ $record -eq 0 ] || command_line+=" --record"

echo "# Start-up benchmark"
echo
echo "Produced by \`$command_line\`. Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) × $cpu, Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME"); sources at $commit; every measured program started in the environment \`${bench_environment[*]}\` and no other variable (bench/environment.sh).$([ $quick -eq 1 ] && echo " Quick mode: few runs and small scales, figures only indicative.")"
echo
for label in "${labels[@]}"; do echo "- $label: built with ${fig[$label|build|]}"; done
echo
echo "Wall time: median of $((rounds * runs)) runs of each launcher (hyperfine without a shell, $rounds round(s) of $runs runs after $warmup warm-up runs, the launchers' order rotated each round); a wall-time ratio is the median over the rounds of the ratio within a round, and corvane's over the floor is also the median over $pairs alternating pairs (one run of each right after the other, each after a warm-up run, the one that goes first alternating). Instructions: the whole process under callgrind, every process of a script added up. System calls: strace -f, every call of every process from the first execve on. Peak RSS: /usr/bin/time -v, median of $rss_runs runs; for a script, its largest process."
echo
echo "## One launch of the sample installation"
echo
echo "floor: a C loader that sets the locale, opens the library at a fixed path and calls both entry points; floor-nolocale: the same without the locale set-up; corvane: the launcher's default search and a 20-line corvane.ini; script: a POSIX shell launcher doing the same job with sort -V for the version order; script-builtin: the same with the version order in shell built-ins, starting no process before it executes the loader. All load the same companion library, which returns at once."
echo
echo "| preset | launcher | wall ms | instructions | system calls | peak RSS KiB |"
echo "|---|---|--:|--:|--:|--:|"
for label in "${labels[@]}"; do
    for name in floor-nolocale floor corvane script script-builtin; do
        echo "| $label | $name | $(fixed "${fig[$label|$name|wall]}" 3) | $(group "${fig[$label|$name|instr]}") | ${fig[$label|$name|syscalls]} | $(group "${fig[$label|$name|rss]}") |"
    done
done
echo
echo "| preset | corvane/floor wall | corvane/floor wall, alternating pairs | corvane/floor instructions | script/corvane wall | script-builtin/corvane wall | floor-nolocale/floor instructions |"
echo "|---|--:|--:|--:|--:|--:|--:|"
for label in "${labels[@]}"; do
    fig[$label|r|instr]=$(ratio "${fig[$label|corvane|instr]}" "${fig[$label|floor|instr]}")
    fig[$label|r|instrexact]="n/a" fig[$label|d|instr]="n/a" fig[$label|d|syscalls]="n/a"
    if is_number "${fig[$label|corvane|instr]}" && is_number "${fig[$label|floor|instr]}"; then
        fig[$label|r|instrexact]=$(fixed "$(calc "${fig[$label|corvane|instr]} / ${fig[$label|floor|instr]}")" 3)
        fig[$label|d|instr]=$(calc "${fig[$label|corvane|instr]} - ${fig[$label|floor|instr]}")
    fi
    if is_number "${fig[$label|corvane|syscalls]}" && is_number "${fig[$label|floor|syscalls]}"; then
        fig[$label|d|syscalls]=$(calc "${fig[$label|corvane|syscalls]} - ${fig[$label|floor|syscalls]}")
    fi
    echo "| $label | ${fig[$label|r|wall]} | ${fig[$label|r|pairs]} | ${fig[$label|r|instr]} | ${fig[$label|r|script]} | ${fig[$label|r|builtin]} | $(ratio "${fig[$label|floor-nolocale|instr]}" "${fig[$label|floor|instr]}") |"
done

echo
echo "## Scale: corvane on larger installations"
echo
echo "entries N: plugins/ holds N entries, half of them older launcher fragments of this platform and half other plug-in files, with the 20-line corvane.ini; extra is over the sample installation (1 entry). lines N: corvane.ini holds N argument lines of 40 bytes; bytes N: it holds one line of N bytes; extra is over an empty corvane.ini (the row lines 0). growth: the cost per unit over that of the next smaller size, about 1 when the cost is linear and about 10 for a quadratic term (goal: ≤ $growth_limit, leaving room for buffers that grow by doubling and for callgrind counting each byte of a rep-prefixed copy or fill as one instruction)."
echo
echo "| preset | installation | wall ms | instructions | peak RSS KiB | extra instructions | per unit | growth |"
echo "|---|---|--:|--:|--:|--:|--:|--:|"
for label in "${labels[@]}"; do
    for series in entries lines bytes; do
        case $series in
            entries) sizes=("${entry_sizes[@]}") base_row=corvane base_units=1 unit=entry ;;
            lines) sizes=("${line_counts[@]}") base_row=lines-0 base_units=0 unit=line ;;
            bytes) sizes=("${line_bytes[@]}") base_row=lines-0 base_units=0 unit=byte ;;
        esac
        base=${fig[$label|$base_row|instr]}
        launched=${fig[$label|$base_row|status]}
        if [ $series = lines ]; then
            echo "| $label | lines 0 | $(fixed "${fig[$label|lines-0|wall]}" 3) | $(group "${fig[$label|lines-0|instr]}") | $(group "${fig[$label|lines-0|rss]}") | | | |"
        fi
        previous= worst=n/a
        for size in "${sizes[@]}"; do
            row=$series-$size
            instr=${fig[$label|$row|instr]}
            extra=n/a per=n/a growth=
            if is_number "$instr" && is_number "$base"; then
                extra=$(calc "$instr - $base")
                per=$(fixed "$(calc "$extra / ($size - $base_units)")" 2)
            fi
            if [ -n "$previous" ]; then
                # A per-unit cost at or below zero is no work that grows, so
                # the step says nothing about linearity.
                growth=n/a
                if is_number "$previous" && [ "$(calc "$previous > 0")" = 1 ]; then
                    growth=$(ratio "$per" "$previous")
                fi
                if [ "$growth" != n/a ] && { [ "$worst" = n/a ] || [ "$(calc "$growth > $worst")" = 1 ]; }; then
                    worst=$growth
                fi
            fi
            previous=$per
            if [ $series = lines ] && is_number "$per" &&
                { [ -z "${fig[$label|worstper|lines]:-}" ] || [ "$(calc "$per > ${fig[$label|worstper|lines]}")" = 1 ]; }; then
                fig[$label|worstper|lines]=$per
            fi
            status=${fig[$label|$row|status]}
            [ "$status" -eq 0 ] || launched=$status
            shown="$series $(group "$size")"
            [ "$status" -eq 0 ] || shown="$shown (status $status)"
            echo "| $label | $shown | $(fixed "${fig[$label|$row|wall]}" 3) | $(group "$instr") | $(group "${fig[$label|$row|rss]}") | $(group "$extra") | $per / $unit | $growth |"
        done
        # Figures of launches that failed say nothing about the launcher's cost.
        [ "$launched" -eq 0 ] || worst="no launch"
        fig[$label|worst|$series]=$worst
    done
done

echo
echo "## Goals"
echo
printf '| goal |'; for label in "${labels[@]}"; do printf ' %s |' "$label"; done; echo
printf '|---|'; for label in "${labels[@]}"; do printf -- '---|'; done; echo
goal_row() {
    local text=$1 key=$2 op=$3 limit=$4 label
    printf '| %s |' "$text"
    for label in "${labels[@]}"; do
        if [ "${fig[$label|corvane|status]}" -ne 0 ]; then
            printf ' %s |' "no launch, not met"
        else
            printf ' %s |' "$(verdict "${fig[$label|$key]}" "$op" "$limit")"
        fi
    done
    echo
}
# goal_row_by_build TEXT KEY LIMIT_FUNCTION: as goal_row, with the limit that
# LIMIT_FUNCTION gives for each build's platform.
goal_row_by_build() {
    local text=$1 key=$2 limit_of=$3 label
    printf '| %s |' "$text"
    for label in "${labels[@]}"; do
        if [ "${fig[$label|corvane|status]}" -ne 0 ]; then
            printf ' %s |' "no launch, not met"
        else
            local limit value
            limit=$($limit_of "${fig[$label|arch|]}")
            value=$(verdict "${fig[$label|$key]}" "<=" "$limit")
            printf ' %s ≤ %s,%s |' "$(group "${value%%,*}")" "$(group "$limit")" "${value#*,}"
        fi
    done
    echo
}
goal_row "corvane wall time ≤ 1.05 × floor, alternating pairs" "r|pairs" "<=" 1.05
goal_row "corvane instructions ≤ 1.10 × floor" "r|instrexact" "<=" 1.10
goal_row_by_build "corvane − floor instructions, at most the build's limit" "d|instr" difference_goal
goal_row "corvane system calls ≤ floor + $syscall_goal" "d|syscalls" "<=" "$syscall_goal"
goal_row "≤ $line_goal instructions per ini line (the worst of the lines rows)" "worstper|lines" "<=" "$line_goal"
goal_row "corvane ≥ 5 × faster than script" "r|script" ">=" 5
goal_row "corvane ≥ 5 × faster than script-builtin" "r|builtin" ">=" 5
goal_row "linear in plugins entries (worst growth ≤ $growth_limit)" "worst|entries" "<=" "$growth_limit"
goal_row "linear in ini lines (worst growth ≤ $growth_limit)" "worst|lines" "<=" "$growth_limit"
goal_row "linear in ini line length (worst growth ≤ $growth_limit)" "worst|bytes" "<=" "$growth_limit"

if [ ${#notes[@]} -gt 0 ]; then
    echo
    echo "## Notes"
    echo
    for note in "${notes[@]}"; do echo "- $note"; done
fi

# ---- Recording -------------------------------------------------------------

if [ $record -eq 1 ]; then
    exec 1>&3 3>&-
    cp "$work/RESULTS.md" "$repo/bench/RESULTS.md"
    say "recorded bench/RESULTS.md"
fi
