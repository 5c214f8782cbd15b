#!/usr/bin/env bash
# Idle cost of tolvane_gateway: CPU time and context switches of the whole
# process over a window, first with the monitor started but not connected,
# then connected to tools/sim_vehicle (5 Hz state) and holding control.
# Usage: bench/idle_cost.sh [BUILD_DIR]   (SECONDS_PER_STATE=30)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
window=${SECONDS_PER_STATE:-30}
bench_name=idle_cost
source bench/bench_lib.sh
require_tools curl python3
require_programs "$gateway" "$vehicle"

discovery_port=$(free_port SOCK_DGRAM)
vehicle_tcp=$(free_port SOCK_STREAM)
vehicle_udp=$(free_port SOCK_DGRAM)
gw_port=$(free_port SOCK_STREAM)
mkdir -p "$work/web"
echo '<!doctype html><title>idle</title>' > "$work/web/index.html"

"$vehicle" --agent-id 7 --tcp-port "$vehicle_tcp" --udp-port "$vehicle_udp" --rate 5 \
  --announce-ip 127.0.0.1 --announce-port "$discovery_port" > "$work/vehicle.log" 2>&1 &
pids+=($!)
TOLVANE_GCS_CORVEX_DISCOVERY_PORT=$discovery_port \
  "$gateway" --port "$gw_port" --web-root "$work/web" > "$work/gateway.log" 2>&1 &
gw_pid=$!
pids+=("$gw_pid")

api() {
  curl -sf -X POST -H 'Content-Type: application/json' ${2:+--data "$2"} "http://127.0.0.1:$gw_port/api/v1/corvex/$1" \
    > "$work/answer.json" || { echo "idle_cost: $1 failed: $(cat "$work/answer.json")" >&2; exit 1; }
}

for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$gw_port/api/v1/gateway/status" && grep -q ready "$work/vehicle.log" && break
  sleep 0.1
done

# utime+stime ticks of the process; on-CPU nanoseconds and context switches
# summed over its threads. Ticks are sampled by the scheduler tick, which
# over- or under-charges threads that wake in step with it; the run time
# from schedstat is exact.
ticks() { awk '{ print $14 + $15 }' "/proc/$gw_pid/stat"; }
run_ns() { cat /proc/"$gw_pid"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
switches() {
  cat /proc/"$gw_pid"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}

hz=$(getconf CLK_TCK)
printf '%-36s %14s %14s %12s\n' state "ticks %core" "run %core" switches/s
measure() {
  sleep 2  # let start-up work settle
  local t0 r0 s0 t1 r1 s1
  t0=$(ticks); r0=$(run_ns); s0=$(switches)
  sleep "$window"
  t1=$(ticks); r1=$(run_ns); s1=$(switches)
  awk -v label="$1" -v t="$((t1 - t0))" -v r="$((r1 - r0))" -v s="$((s1 - s0))" -v hz="$hz" -v w="$window" \
    'BEGIN { printf "%-36s %14.3f %14.3f %12.1f\n", label, 100 * t / (hz * w), 100 * r / (1e9 * w), s / w }'
}

config=$(printf '{"remoteIp":"127.0.0.1","remoteTcpPort":%s,"udpBindPort":0,"udpTargetPort":%s,"tcpListenPort":0,"agentId":7,"nodeName":"idle_cost","sharedSecret":""}' \
  "$vehicle_tcp" "$vehicle_udp")
api start "$config"
measure "started, not connected"
api connect
api authority/request
grep -q '"authorityState":"CONTROLLER"' "$work/answer.json" || { echo "idle_cost: no control authority" >&2; exit 1; }
measure "connected, 5 Hz vehicle, in control"
