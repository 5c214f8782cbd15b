#!/usr/bin/env bash
# Requests per second of GET /api/v1/corvex/snapshot on loopback while the
# simulated vehicle streams telemetry and the log and event rings are full
# (300 and 200 entries), then the cost of building one such answer.
# Usage: bench/gateway_snapshot_bench.sh [BUILD_DIR]   (DURATION=10s, CONNECTIONS="1 16 64")
# BUILD_DIR needs tolvane_gateway, sim_vehicle and (TOLVANE_BUILD_BENCH=ON) monitor_snapshot_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
snapshot_bench=$build/bench/monitor_snapshot_bench
duration=${DURATION:-10s}
connections=${CONNECTIONS:-1 16 64}
bench_name=gateway_snapshot_bench
source bench/bench_lib.sh
require_tools wrk curl python3
require_programs "$gateway" "$vehicle"

field() { python3 -c "import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))" "$1"; }

mkdir -p "$work/web"
echo '<!doctype html><title>bench</title>' > "$work/web/index.html"
gw_port=$(free_port SOCK_STREAM)
discovery_port=$(free_port SOCK_DGRAM)
api=http://127.0.0.1:$gw_port/api/v1

TOLVANE_GCS_CORVEX_DISCOVERY_PORT=$discovery_port "$gateway" --port "$gw_port" --web-root "$work/web" \
  > "$work/gateway.log" 2>&1 &
pids+=($!)
"$vehicle" --tcp-port 0 --udp-port 0 --announce-port "$discovery_port" --announce-period 200 --rate 50 \
  > "$work/vehicle.log" 2>&1 &
pids+=($!)

post() { curl -sS -m 30 -X POST -H 'Content-Type: application/json' -d "${2:-}" "$api/$1"; }
for _ in $(seq 100); do curl -sf "$api/gateway/status" >/dev/null && break; sleep 0.1; done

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
curl -sS "$api/corvex/snapshot" > "$work/snapshot.json"
echo "snapshot: $(wc -c < "$work/snapshot.json") bytes, $(field "f\"{len(d['logs'])} logs, {len(d['events'])} events, telemetry fresh {d['telemetryFresh']}\"" < "$work/snapshot.json")"

for c in $connections; do
  echo "== wrk GET /api/v1/corvex/snapshot, $c connections, $duration =="
  wrk -t "$(( c < 2 ? 1 : 2 ))" -c "$c" -d "$duration" --latency "$api/corvex/snapshot"
done
echo "after: $(curl -sS "$api/corvex/snapshot" | field "f\"{len(d['logs'])} logs, {len(d['events'])} events, telemetry fresh {d['telemetryFresh']}\"")"

if [ -x "$snapshot_bench" ]; then
  "$snapshot_bench" --benchmark_min_time=1
fi
