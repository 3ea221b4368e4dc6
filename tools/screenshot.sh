#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the README's picture of the launcher's error dialog: starts a private
# Xvfb server, runs a built launcher from a temporary installation that has no
# companion library, and writes the dialog, cropped from the screen, to
# docs/dialog.png. Builds nothing itself.
#   tools/screenshot.sh [launcher] [output]
# launcher defaults to build/x86/corvane, output to docs/dialog.png.
set -euo pipefail
cd "$(dirname "$0")/.."

launcher=${1:-build/x86/corvane}
output=${2:-docs/dialog.png}
if [ ! -x "$launcher" ]; then
  echo "screenshot: no launcher at $launcher; build it first (cmake --preset x86 && cmake --build --preset x86)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=
launcher_pid=
cleanup() {
  if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then kill "$launcher_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a display number that no one holds and writes it on
# descriptor 3 once it accepts connections; a FIFO carries it here, and read
# waits for it without polling (the bound only stops a server that hangs).
# -noreset keeps the server from dropping the launcher's connection when an
# xdotool client leaves.
hang=120   # seconds after which a wait counts as hung
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t "$hang" display <"$work/display" || true
if ! [[ $display =~ ^[0-9]+$ ]]; then
  echo "screenshot: no Xvfb server could be started" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

# The launcher alone in its folder: no plugins, so it cannot locate its library.
mkdir "$work/install"
cp "$launcher" "$work/install/corvane"
"$work/install/corvane" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!

window=
started=$SECONDS
while [ $((SECONDS - started)) -lt $hang ]; do
  window=$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null || true)
  window=${window%%$'\n'*}
  [ -n "$window" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "screenshot: the dialog did not appear" >&2
  cat "$work/launcher.err" >&2
  exit 1
fi
# Give the toolkit a moment to draw the dialog's contents.
sleep 0.5

eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$output")"
import -display ":$display" -window root "$work/screen.png"
convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output"

# Close it with its one button, at the lower right, and let the launcher end.
xdotool mousemove --window "$window" $((WIDTH - 50)) $((HEIGHT - 25)) click 1
started=$SECONDS
while [ $((SECONDS - started)) -lt $hang ]; do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$launcher_pid" 2>/dev/null; then
  echo "screenshot: the launcher did not end after the dialog was closed" >&2
  exit 1
fi
wait "$launcher_pid" || true
launcher_pid=
echo "screenshot: wrote $output (${WIDTH}x${HEIGHT})"
