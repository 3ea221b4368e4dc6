#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first command on a fresh machine: a copy of the source tree in
# a clean Debian 12 system that lags the archive as a newly installed machine
# does (made from the release and its updates, then given this machine's
# sources, security included, and their lists, without an upgrade), and
# there `bash tools/setup.sh demo --simulate`, then `bash tools/demo.sh`.
# The demo must set the system up the first time and start the sample, which
# prints its greeting; setup must install the packages that the simulation
# named, as many as apt said, and nothing of another architecture than the
# reference build's; afterwards the simulation finds nothing missing, and
# the installation's corvane-doctor runs.
#   freshDemo.sh BUILD_DIR [SOURCE_TREE]
# SOURCE_TREE (the build's source folder by default) is the tree to copy;
# another one tries another version of the demo in the same system.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:?usage: freshDemo.sh BUILD_DIR [SOURCE_TREE]}
# shellcheck source=../../tools/envFile.sh
. "$here/../../tools/envFile.sh"
read_env_file "$build_dir/packaging.env" package_
source_tree=$(cd "${2:-$package_source_dir}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../packaging/cleanSystem.sh
. "$here/../packaging/cleanSystem.sh"
# shellcheck source=../packaging/verdict.sh
. "$here/../packaging/verdict.sh"

# The value after a line's prefix in a command's output; empty without it.
#   said PREFIX OUTPUT
said() {
  awk -v prefix="$1" 'index($0, prefix) == 1 { print substr($0, length(prefix) + 1); exit }' <<<"$2"
}

started=$SECONDS
native=$(dpkg --print-architecture)
new_system bookworm "$native" fresh-demo.log updates
machine_sources "$root" "$log"
step_took "a Debian 12 system as a fresh machine has it" "$started"
lag=$(in_system "$root" apt-get -s -q upgrade 2>/dev/null | awk '/^Inst / { n++ } END { print n + 0 }')
echo "the system's packages behind the archive: $lag"

# The tree as a user's clone has it: the files git knows and those it does
# not ignore, without the build folders.
tree=/srv/corvane
if [ -e "$source_tree/.git" ]; then
  copy_work_tree "$source_tree" "$root$tree"
else
  mkdir -p "$root$tree"
  tar -C "$source_tree" --exclude=./build -cf - . | tar -C "$root$tree" -xf -
fi

# Runs a command in the copy of the tree inside the system; its output is
# kept in the log as well.
in_tree() {
  in_system "$root" sh -c 'cd "$1" && shift && exec "$@"' sh "$tree" "$@" 2>&1 | tee -a "$log"
}

status=0
simulation=$(in_tree bash tools/setup.sh demo --simulate) || status=$?
[ "$status" -eq 0 ] || fail "setup.sh demo --simulate ended with status $status: $simulation"
would=$(said "setup: would install " "$simulation")
would_all=$(said "setup: with what they depend on, apt would install: " "$simulation")
[ -n "$would" ] || fail "setup.sh demo --simulate names nothing to install on a fresh machine: $simulation"

before=$(in_system "$root" dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort)
started=$SECONDS
status=0
demo=$(in_tree bash tools/demo.sh) || status=$?
demo_took=$((SECONDS - started))
after=$(in_system "$root" dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort)
new_packages=$(comm -13 <(echo "$before") <(echo "$after"))
new_count=$(grep -c . <<<"$new_packages" || true)

if [ "$status" -ne 0 ]; then
  fail "bash tools/demo.sh ended with status $status on a fresh machine"
  tail -n 40 <<<"$demo" >&2
fi
for line in '== build/x86/install/corvane ' 'Hello from the sample installation' 'exit status: 0'; do
  grep -qxF -- "$line" <<<"$demo" || fail "the demo printed no line '$line'"
done
installing=$(said "setup: installing " "$demo")
installs_all=$(said "setup: with what they depend on, apt installs: " "$demo")
installed=$(said "setup: " "$(grep -E '^setup: [0-9]+ packages installed$' <<<"$demo" || true)")
[ "$installing" = "$would" ] ||
  fail "the simulation would install '$would'; the demo's setup installed '$installing'"
[ "$installs_all" = "$would_all" ] ||
  fail "apt would install '$would_all' in the simulation; in the demo '$installs_all'"
[ "$installed" = "$new_count packages installed" ] ||
  fail "setup says '$installed'; the system has $new_count packages more"
[ "${would_all%% newly installed*}" = "$new_count" ] ||
  fail "the simulation says apt would install '$would_all'; $new_count packages were installed"
others=$(grep -v -e ':i386$' -e ":$native\$" -e '^[^:]*$' <<<"$new_packages" || true)
[ -z "$others" ] || fail "the demo installed packages of other architectures: $(tr "\n" " " <<<"$others")"

status=0
again=$(in_tree bash tools/setup.sh demo --simulate) || status=$?
grep -qxF 'setup: everything the demo needs is installed' <<<"$again" ||
  fail "after the demo setup.sh demo --simulate still finds something to do (status $status): $again"
status=0
report=$(in_tree build/x86/install/corvane-doctor build/x86/install/corvane) || status=$?
[ "$status" -eq 0 ] || fail "the installation's corvane-doctor ended with status $status: $report"

summary="the demo on a fresh machine took $demo_took s and installed $new_count packages ($installs_all)"
echo "$summary"
# The test command prints the notes of the tests that passed.
mkdir -p "$package_dir/test-notes"
echo "$summary" >"$package_dir/test-notes/fresh-demo.txt"
echo "the whole log is $log"
finish
