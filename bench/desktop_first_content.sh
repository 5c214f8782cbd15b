#!/usr/bin/env bash
# First page content of the desktop window against a plain WebKitGTK window
# that shows the same page (frontend/dist, which the desktop program embeds)
# from the same gateway code (tolvane_gateway), on a display of its own (Xvfb). Each run starts the program afresh and times, from its start, the
# window being shown and the mode-select page's buttons being painted (see
# bench/first_content/first_content.cpp). Both programs share one home folder,
# warmed by a run of each that is not counted; with FRESH_HOME=1 every run
# gets an empty home instead (the first start of a user).
# Usage: bench/desktop_first_content.sh [BUILD_DIR]   (RUNS=7, FRESH_HOME=0;
#        needs frontend/dist and a build with TOLVANE_BUILD_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${FIRST_CONTENT_DISPLAY:-}" ]; then
  FIRST_CONTENT_DISPLAY=1 exec cmake/run_with_xvfb.sh "$0" "$@"
fi
build=${1:-build-release}
runs=${RUNS:-7}
gcs=$build/src/bin/tolvane_gcs
gateway=$build/src/bin/tolvane_gateway
watch=$build/bench/first_content/first_content
plain=$build/bench/first_content/plain_webview
dist=$PWD/frontend/dist
bench_name=desktop_first_content
source bench/bench_lib.sh
require_tools python3
require_programs "$gcs" "$gateway" "$watch" "$plain"
[ -f "$dist/index.html" ] || { echo "$bench_name: build the page first (cd frontend && npm run build)" >&2; exit 1; }

# The update check meets a closed loopback port, as the default address does
# where no update server runs.
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
export TOLVANE_GATEWAY_WEB_ROOT=$dist
export TOLVANE_UPDATE_SERVER_URL=http://127.0.0.1:$(free_port)
export TOLVANE_UPDATER_STATE_DIR=$work/updater
desktop_port=$(free_port)
homes=0
new_home() {
  homes=$((homes + 1))
  export HOME=$work/home-$homes
  mkdir -p "$HOME/.config/com.tolvane.gcs"
  echo "{\"gatewayPort\": $desktop_port}" > "$HOME/.config/com.tolvane.gcs/app-shell-settings.json"
}
new_home

gw_port=$(free_port)
"$gateway" --port "$gw_port" --web-root "$dist" > "$work/gateway.log" 2>&1 &
pids+=($!)
gateway_answers() {
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$gw_port" 2>/dev/null
}
for _ in $(seq 100); do gateway_answers && break; sleep 0.1; done
gateway_answers || { echo "$bench_name: the gateway did not start: $(cat "$work/gateway.log")" >&2; exit 1; }

one_run() {  # name, then the program and its arguments
  local name=$1; shift
  local line
  if [ "${FRESH_HOME:-0}" = 1 ]; then new_home; fi
  # No content at all: a program built before frontend/dist embeds no mode-select page.
  line=$("$watch" "$@" 2>>"$work/$name.err") || { echo "$bench_name: $name: no content; $(tail -3 "$work/$name.err")" >&2; exit 1; }
  echo "$line" >> "$work/$name.txt"
}

one_run warmup "$gcs"
one_run warmup "$plain" "http://127.0.0.1:$gw_port/"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Alternating, so that a change of the machine's load falls on both alike.
for _ in $(seq "$runs"); do
  one_run desktop "$gcs"
  one_run plain "$plain" "http://127.0.0.1:$gw_port/"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work" "$runs" "$load_before" "$load_after" "$(nproc)" "${FRESH_HOME:-0}" <<'PY'
import statistics, sys
work, runs, before, after, cores, fresh = sys.argv[1:]
fresh = ", each in a fresh home" if fresh == "1" else ""
def series(name):
    rows = [dict(kv.split("=") for kv in line.split()) for line in open(f"{work}/{name}.txt")]
    return {k: [int(r[k]) for r in rows] for k in ("shown_ms", "content_ms")}
desktop, plain = series("desktop"), series("plain")
print(f"runs {runs} each{fresh}; load average {before} before, {after} after; {cores} cores available")
print(f"{'':28} {'shown ms (median)':>18} {'content ms (median)':>20}  content ms, every run")
for name, s in (("tolvane_gcs", desktop), ("plain WebKitGTK window", plain)):
    print(f"{name:28} {statistics.median(s['shown_ms']):>18.0f} {statistics.median(s['content_ms']):>20.0f}  {s['content_ms']}")
ratio = statistics.median(desktop["content_ms"]) / statistics.median(plain["content_ms"])
print(f"ratio of the content medians: {ratio:.2f} (goal: at most 2.00)")
PY
