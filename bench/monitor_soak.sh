#!/usr/bin/env bash
# A long session as an operator runs it: the gateway linked to the simulated
# vehicle (5 states a second), control held, the snapshot read twice a second
# and a takeoff or land every 30 s. Prints, once a minute and at the end, the
# worst age of the vehicle's state seen so far, the events the monitor lost
# to a full event channel, and whether control was ever lost.
# Usage: bench/monitor_soak.sh [BUILD_DIR]   (SECONDS_TO_RUN=600, RATE=5)
# BUILD_DIR needs tolvane_gateway and sim_vehicle.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
seconds=${SECONDS_TO_RUN:-600}
rate=${RATE:-5}
bench_name=monitor_soak
source bench/bench_lib.sh
require_tools curl python3
require_programs "$gateway" "$vehicle"

start_gateway
"$vehicle" --tcp-port 0 --udp-port 0 --announce-port "$discovery_port" --announce-period 200 --rate "$rate" \
  > "$work/vehicle.log" 2>&1 &
pids+=($!)
wait_for_url "$api/gateway/status"

python3 - "$api" "$seconds" <<'PY'
import json, sys, time, urllib.request

api, seconds = sys.argv[1], int(sys.argv[2])

def call(method, route, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"{api}/{route}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)
    except urllib.error.HTTPError as e:
        return json.load(e)

config = call("GET", "corvex/defaults")
config.update(udpBindPort=0, udpTargetPort=0, tcpListenPort=0)
call("POST", "corvex/start", config)
deadline = time.monotonic() + 10
while not call("GET", "corvex/snapshot")["discoveredDevices"]:
    if time.monotonic() > deadline:
        sys.exit("monitor_soak: the vehicle was not discovered")
    time.sleep(0.1)
device = call("GET", "corvex/snapshot")["discoveredDevices"][0]["id"]
call("POST", "corvex/discovered/select", {"deviceId": device})
print("connect:", call("POST", "corvex/connect").get("sessionState"))
print("authority:", call("POST", "corvex/authority/request").get("authorityState"))

start = time.monotonic()
worst_age = 0
dropped = 0
counted_logs = set()
authority_lost = 0
commands = 0
next_command = start + 30
next_report = start + 60
while time.monotonic() - start < seconds:
    s = call("GET", "corvex/snapshot")
    if s.get("telemetryAgeMs") is not None:
        worst_age = max(worst_age, s["telemetryAgeMs"])
    if s["authorityState"] != "CONTROLLER":
        authority_lost += 1
    for entry in s["logs"]:
        if entry["id"] not in counted_logs and entry["message"].startswith("事件通道溢出"):
            counted_logs.add(entry["id"])
            dropped += int(entry["message"].split("已丢弃 ")[1].split(" ")[0])
    now = time.monotonic()
    if now >= next_command:
        call("POST", "corvex/commands", {"kind": "takeoff" if commands % 2 == 0 else "land"})
        commands += 1
        next_command += 30
    if now >= next_report:
        print(f"{now - start:6.0f} s: worst state age {worst_age} ms, events dropped {dropped}, "
              f"reads without control {authority_lost}, commands {commands}", flush=True)
        next_report += 60
    time.sleep(0.5)
print(f"final: worst state age {worst_age} ms over {seconds} s, events dropped {dropped}, "
      f"reads without control {authority_lost}")
PY
