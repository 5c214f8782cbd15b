#!/usr/bin/env bash
# How long a Land takes to answer while other clients keep the gateway busy.
# The gateway holds the simulated vehicle under control; a second device,
# announced by discovery, accepts TCP and never answers the handshake. LANDS
# lands are timed on an idle gateway; then while CLIENTS clients retry
# connects to the silent device back to back (each on its own connection);
# then with a full command lane: the vehicle is reached through a congested
# link (RATE bytes a second towards it) and CLIENTS connections send go-tos
# back to back (wrk), so that go-tos wait for the link in every place of the
# flight-command lane. Prints the median, 99th percentile and worst answer
# time of each, how the retried connects were answered, and how many go-tos
# were sent and refused.
# Usage: bench/land_latency.sh [BUILD_DIR]   (CLIENTS=10, LANDS=200, RATE=524288)
# BUILD_DIR needs tolvane_gateway and sim_vehicle.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
clients=${CLIENTS:-10}
lands=${LANDS:-200}
rate=${RATE:-524288}
bench_name=land_latency
source bench/bench_lib.sh
require_tools curl python3 wrk
require_programs "$gateway" "$vehicle"

start_gateway
"$vehicle" --tcp-port 0 --udp-port 0 --announce-port "$discovery_port" --announce-period 200 \
  > "$work/vehicle.log" 2>&1 &
pids+=($!)
wait_for_url "$api/gateway/status"
cat > "$work/goto.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"kind":"goto","xM":1,"yM":0,"zM":1,"yawRad":0}'
LUA

python3 - "$gw_port" "$discovery_port" "$clients" "$lands" "$rate" "$work/goto.lua" <<'PY'
import http.client, json, re, signal, socket, statistics, subprocess, sys, threading, time
sys.path.insert(0, "bench")
from bench_peers import Api, CongestedRelay, SilentDevice, announce_forever

gw_port, discovery_port, clients, lands, rate = (int(a) for a in sys.argv[1:6])
goto_script = sys.argv[6]
api = Api(gw_port)
silent = SilentDevice()
stop = threading.Event()
threading.Thread(target=announce_forever, args=(discovery_port, silent.port, 99, stop), daemon=True).start()

config = api.call("GET", "corvex/defaults")[1]
config.update(udpBindPort=0, udpTargetPort=0, tcpListenPort=0)
api.call("POST", "corvex/start", config)
vehicle_id = api.wait_for_device(lambda d: d["tcpListenPort"] != silent.port)
silent_id = api.wait_for_device(lambda d: d["tcpListenPort"] == silent.port)
api.call("POST", "corvex/discovered/select", {"deviceId": vehicle_id})
status, s = api.call("POST", "corvex/connect")
if s.get("sessionState") != "ACTIVE":
    sys.exit(f"land_latency: connect to the vehicle failed: {status} {s}")
status, s = api.call("POST", "corvex/authority/request")
if s.get("authorityState") != "CONTROLLER":
    sys.exit(f"land_latency: no control of the vehicle: {status} {s}")

def time_lands():
    times, failed = [], {}
    for _ in range(lands):
        began = time.perf_counter()
        status, answer = api.call("POST", "corvex/commands", {"kind": "land"})
        times.append((time.perf_counter() - began) * 1000)
        if status != 200:
            key = f"{status} {answer.get('error')}"
            failed[key] = failed.get(key, 0) + 1
        time.sleep(0.01)
    return times, failed

def show(name, times, failed):
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print(f"{name:34s} median {statistics.median(times):8.2f} ms  p99 {p99:8.2f} ms  "
          f"worst {times[-1]:8.2f} ms  failed {sum(failed.values())}", flush=True)
    for key, count in sorted(failed.items()):
        print(f"  failed lands: {count:6d} x {key}")

idle = time_lands()

# The next connects dial the silent device; the vehicle's session stays
# until a new one is confirmed, which never happens.
api.call("POST", "corvex/discovered/select", {"deviceId": silent_id})
answers = {}
answers_lock = threading.Lock()

def retry_connects():
    client = Api(gw_port)
    while not stop.is_set():
        status, body = client.call("POST", "corvex/connect")
        key = f"{status} {body.get('error', body.get('sessionState'))}"
        with answers_lock:
            answers[key] = answers.get(key, 0) + 1

workers = [threading.Thread(target=retry_connects, daemon=True) for _ in range(clients)]
for w in workers:
    w.start()
time.sleep(1)
busy = time_lands()
stop.set()
for w in workers:
    w.join()  # a connect to the silent device gives up within its handshake time

# The vehicle again, now behind a congested link; the go-tos of CLIENTS
# connections fill the command lane while the lands are timed.
vehicle = next(d for d in api.call("GET", "corvex/snapshot")[1]["discoveredDevices"] if d["id"] == vehicle_id)
relay = CongestedRelay(vehicle["tcpListenPort"], rate)
status, s = api.call("POST", "corvex/connect", dict(config, remoteIp="127.0.0.1", remoteTcpPort=relay.port,
                                                    agentId=vehicle["agentId"]))
if s.get("sessionState") != "ACTIVE":
    sys.exit(f"land_latency: connect through the congested link failed: {status} {s}")
status, s = api.call("POST", "corvex/authority/request")
if s.get("authorityState") != "CONTROLLER":
    sys.exit(f"land_latency: no control through the congested link: {status} {s}")
flood = subprocess.Popen(["wrk", "-t", "2", "-c", str(clients), "-d", "600", "-s", goto_script,
                          f"http://127.0.0.1:{gw_port}/api/v1/corvex/commands"],
                         stdout=subprocess.PIPE, text=True)
time.sleep(1)
full = time_lands()
flood.send_signal(signal.SIGINT)
flood_report = flood.communicate()[0]
relay.close()

print(f"lands: {lands}, clients retrying connects or sending go-tos: {clients}, congested link: {rate} B/s")
show("idle gateway", *idle)
show(f"{clients} clients retrying connects", *busy)
for key, count in sorted(answers.items()):
    print(f"  connect answers: {count:6d} x {key}")
show("full command lane", *full)
sent = re.search(r"(\d+) requests in", flood_report)
refused = re.search(r"Non-2xx or 3xx responses: (\d+)", flood_report)
print(f"  go-tos: {sent.group(1) if sent else '?'} sent, {refused.group(1) if refused else 0} refused")
PY
