#!/usr/bin/env bash
# Requests per second of GET /api/v1/corvex/snapshot on loopback while the
# simulated vehicle streams telemetry and the log and event rings are full
# (300 and 200 entries), next to nginx serving the same bytes as a file; the
# two run in turn RUNS times per number of connections, and the medians and
# the median of each run's gateway/nginx ratio are printed. Then the cost of
# building one such answer, and of sending it again while nothing changed.
# Usage: bench/gateway_snapshot_bench.sh [BUILD_DIR]   (DURATION=5s, CONNECTIONS="1 16 64", RUNS=5)
# BUILD_DIR needs tolvane_gateway, sim_vehicle and (TOLVANE_BUILD_BENCH=ON) monitor_snapshot_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
snapshot_bench=$build/bench/monitor_snapshot_bench
duration=${DURATION:-5s}
connections=${CONNECTIONS:-1 16 64}
runs=${RUNS:-5}
bench_name=gateway_snapshot_bench
source bench/bench_lib.sh
require_tools wrk nginx curl python3
require_programs "$gateway" "$vehicle"
chmod 755 "$work"  # nginx workers read the web root as another user

field() { python3 -c "import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))" "$1"; }

start_gateway
"$vehicle" --tcp-port 0 --udp-port 0 --announce-port "$discovery_port" --announce-period 200 --rate 50 \
  > "$work/vehicle.log" 2>&1 &
pids+=($!)

post() { curl -sS -m 30 -X POST -H 'Content-Type: application/json' -d "${2:-}" "$api/$1"; }
wait_for_url "$api/gateway/status"

config=$(curl -sS "$api/corvex/defaults" | python3 -c \
  "import json,sys; c=json.load(sys.stdin); c.update(udpBindPort=0, udpTargetPort=0, tcpListenPort=0); print(json.dumps(c))")
post corvex/start "$config" > /dev/null
device=""
for _ in $(seq 100); do
  device=$(curl -sS "$api/corvex/snapshot" | field "d['discoveredDevices'][0]['id'] if d['discoveredDevices'] else ''")
  [ -n "$device" ] && break
  sleep 0.1
done
[ -n "$device" ] || { echo "gateway_snapshot_bench: the vehicle was not discovered" >&2; exit 1; }
post corvex/discovered/select "{\"deviceId\":\"$device\"}" > /dev/null
post corvex/connect | field "d.get('sessionState', d)"
post corvex/authority/request | field "d.get('authorityState', d)"

# Fill the rings: each feature list request logs a line, each command's results are events.
for _ in $(seq 160); do post corvex/features/list > /dev/null; post corvex/commands '{"kind":"takeoff"}' > /dev/null; done
curl -sS "$api/corvex/snapshot" > "$work/web/snapshot.json"
chmod -R a+rX "$work/web"
echo "snapshot: $(wc -c < "$work/web/snapshot.json") bytes, $(field "f\"{len(d['logs'])} logs, {len(d['events'])} events, telemetry fresh {d['telemetryFresh']}\"" < "$work/web/snapshot.json")"
start_nginx "$work/web"
wait_for_url "http://127.0.0.1:$nginx_port/snapshot.json"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %5s %12s %10s %10s\n' target conns "req/s" "avg us" "p99 us"
for c in $connections; do
  g_all=() n_all=() g_lat=() n_lat=() g_p99=() n_p99=() ratios=()
  for _ in $(seq "$runs"); do
    read -r g_rps g_avg g_tail < <(wrk_run "$api/corvex/snapshot" "$c" "$duration")
    read -r n_rps n_avg n_tail < <(wrk_run "http://127.0.0.1:$nginx_port/snapshot.json" "$c" "$duration")
    g_all+=("$g_rps"); g_lat+=("$g_avg"); g_p99+=("$g_tail")
    n_all+=("$n_rps"); n_lat+=("$n_avg"); n_p99+=("$n_tail")
    ratios+=("$(awk -v a="$g_rps" -v b="$n_rps" 'BEGIN { print a / b }')")
  done
  printf '%-28s %5s %12.0f %10.0f %10.0f\n' "gateway /api/v1/.../snapshot" "$c" "$(median "${g_all[@]}")" \
    "$(median "${g_lat[@]}")" "$(median "${g_p99[@]}")"
  printf '%-28s %5s %12.0f %10.0f %10.0f\n' "nginx the same bytes" "$c" "$(median "${n_all[@]}")" \
    "$(median "${n_lat[@]}")" "$(median "${n_p99[@]}")"
  printf '%-28s %5s %12.2f\n' "snapshot gateway/nginx" "$c" "$(median "${ratios[@]}")"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "after: $(curl -sS "$api/corvex/snapshot" | field "f\"{len(d['logs'])} logs, {len(d['events'])} events, telemetry fresh {d['telemetryFresh']}\"")"

if [ -x "$snapshot_bench" ]; then
  "$snapshot_bench" --benchmark_min_time=1
fi
