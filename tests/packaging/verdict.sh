# SPDX-License-Identifier: MIT
# The verdict of a shell check (the package and setup checks): each fault
# reported as it is found, and the end with all of them. Sourced, never run.

failures=0   # the faults reported so far; fail counts them, finish reads them
# Reports one fault and goes on, so that one run shows all of them.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the check with the verdict of everything reported so far: "ok", or
# "ok: TEXT" with a TEXT, when there is no fault.
#   finish [TEXT]
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures fault(s)" >&2
    exit 1
  fi
  echo "ok${1:+: $1}"
}
