#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display of its own. The server picks a free
# display number itself (-displayfd), so tests running at once never collide.
# It does not reset when its last client leaves (-noreset): during a reset it
# refuses the next test's connection.
# Usage: run_with_xvfb.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
if ! read -r -t 30 number <"$dir/display"; then
  echo "run_with_xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
