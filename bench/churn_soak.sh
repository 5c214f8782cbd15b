#!/usr/bin/env bash
# A long session with other clients in the way: the gateway holds the
# simulated vehicle under control through a relay, while CLIENTS other
# clients keep selecting and connecting, mostly to devices that accept TCP
# and never answer, now and then to the vehicle again (which takes its
# session, so the operator asks for control anew). Once a minute the relay is
# cut for CUT_SECONDS without closing anything, as a network that has gone,
# then forwards again. A second station (another gateway) links to the
# vehicle through the relay after each cut and is killed during the next one,
# so its connection stays open and silent at the vehicle, as a station that
# vanished would leave it. The operator reads the snapshot twice a
# second, keeps control and sends a Land every LAND_EVERY seconds. Prints
# once a minute and at the end: the worst Land answer time and how the Lands
# were answered, the worst state age (overall and while linked to the
# vehicle), the longest time the operator had no session to the vehicle (its
# reconnects after a cut compete with the other clients' connects), the
# gateway's descriptors and memory, and the vehicle's open connections.
# Usage: bench/churn_soak.sh [BUILD_DIR]
#   (SECONDS_TO_RUN=600, CLIENTS=10, CUT_SECONDS=10, LAND_EVERY=5, RETRY_PAUSE=0.2)
# BUILD_DIR needs tolvane_gateway and sim_vehicle.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
bench_name=churn_soak
source bench/bench_lib.sh
require_tools curl python3
require_programs "$gateway" "$vehicle"

start_gateway
# The vehicle does not announce itself: the operator finds it behind the relay.
"$vehicle" --tcp-port 0 --udp-port 0 --announce-port 0 > "$work/vehicle.log" 2>&1 &
vehicle_pid=$!
pids+=($vehicle_pid)
wait_for_url "$api/gateway/status"
for _ in $(seq 100); do
  grep -q "sim_vehicle ready" "$work/vehicle.log" && break
  sleep 0.1
done
vehicle_port=$(sed -n 's/.*sim_vehicle ready tcp=\([0-9]*\).*/\1/p' "$work/vehicle.log" | head -1)
[ -n "$vehicle_port" ] || { echo "$bench_name: the vehicle did not start" >&2; exit 1; }

python3 - "$gw_port" "$discovery_port" "$vehicle_port" "$gateway_pid" "$vehicle_pid" "$gateway" "$work/web" <<'PY'
import os, signal, socket, subprocess, sys, threading, time
sys.path.insert(0, "bench")
from bench_peers import Api, CuttableRelay, SilentDevice, announce_forever

gw_port, discovery_port, vehicle_port, gateway_pid, vehicle_pid = (int(a) for a in sys.argv[1:6])
gateway_program, web_root = sys.argv[6:8]
seconds = int(os.environ.get("SECONDS_TO_RUN", "600"))
clients = int(os.environ.get("CLIENTS", "10"))
cut_seconds = float(os.environ.get("CUT_SECONDS", "10"))
land_every = float(os.environ.get("LAND_EVERY", "5"))
retry_pause = float(os.environ.get("RETRY_PAUSE", "0.2"))

stop = threading.Event()
relay = CuttableRelay(vehicle_port)
silent = [SilentDevice() for _ in range(3)]
threading.Thread(target=announce_forever, args=(discovery_port, relay.port, 1, stop), daemon=True).start()
for i, device in enumerate(silent):
    threading.Thread(target=announce_forever, args=(discovery_port, device.port, 90 + i, stop), daemon=True).start()

api = Api(gw_port)
config = api.call("GET", "corvex/defaults")[1]
config.update(udpBindPort=0, udpTargetPort=0, tcpListenPort=0)
api.call("POST", "corvex/start", config)
vehicle_id = api.wait_for_device(lambda d: d["tcpListenPort"] == relay.port)
silent_ids = [api.wait_for_device(lambda d, p=s.port: d["tcpListenPort"] == p) for s in silent]

def gateway_figures():
    fds = len(os.listdir(f"/proc/{gateway_pid}/fd"))
    rss = next(l.split()[1] for l in open(f"/proc/{gateway_pid}/status") if l.startswith("VmRSS"))
    return fds, int(rss)

def vehicle_connections():
    """Established TCP connections at the vehicle's port, and the vehicle's open descriptors."""
    established = 0
    for line in open("/proc/net/tcp").readlines()[1:]:
        local, state = line.split()[1], line.split()[3]
        if int(local.split(":")[1], 16) == vehicle_port and state == "01":
            established += 1
    return established, len(os.listdir(f"/proc/{vehicle_pid}/fd"))

lock = threading.Lock()
connect_answers = {}

def churn(n):
    client = Api(gw_port)
    attempt = 0
    while not stop.is_set():
        attempt += 1
        target = vehicle_id if attempt % 10 == n % 10 else silent_ids[attempt % len(silent_ids)]
        try:
            client.call("POST", "corvex/discovered/select", {"deviceId": target})
            status, body = client.call("POST", "corvex/connect")
            key = f"{status} {body.get('error', body.get('sessionState'))}"
        except OSError as e:
            key = f"no answer: {e}"
        with lock:
            connect_answers[key] = connect_answers.get(key, 0) + 1
        stop.wait(retry_pause)

def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

class Station:
    """Another gateway process, linked to the vehicle through the relay."""

    def __init__(self):
        self.process = None

    def link(self):
        port = free_port()
        env = dict(os.environ, TOLVANE_GCS_CORVEX_DISCOVERY_PORT=str(free_port(socket.SOCK_DGRAM)))
        self.process = subprocess.Popen([gateway_program, "--port", str(port), "--web-root", web_root], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        station = Api(port)
        for _ in range(100):
            try:
                station.call("GET", "gateway/status")
                break
            except OSError:
                time.sleep(0.1)
        body = dict(config, remoteIp="127.0.0.1", remoteTcpPort=relay.port, nodeName="other_station")
        station.call("POST", "corvex/start", body)
        station.call("POST", "corvex/connect")

    def vanish(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None

station = Station()

def cutter():
    start = time.monotonic()
    station.link()
    while not stop.wait(max(0, 60 - (time.monotonic() - start) % 60)):
        relay.cut()
        station.vanish()
        stop.wait(cut_seconds)
        relay.restore()
        if not stop.is_set():
            station.link()

operator_connects = {}

def linked(s):
    return s["sessionState"] == "ACTIVE" and (s.get("sessionVehicle") or {}).get("remoteTcpPort") == relay.port

def take_control():
    """One try at getting the vehicle's session back and control of it."""
    s = api.call("GET", "corvex/snapshot")[1]
    if not linked(s):
        api.call("POST", "corvex/discovered/select", {"deviceId": vehicle_id})
        status, body = api.call("POST", "corvex/connect")
        key = f"{status} {body.get('error', body.get('sessionState'))}"
        operator_connects[key] = operator_connects.get(key, 0) + 1
    api.call("POST", "corvex/authority/request")

deadline = time.monotonic() + 30
while api.call("GET", "corvex/snapshot")[1]["authorityState"] != "CONTROLLER":
    if time.monotonic() > deadline:
        sys.exit("churn_soak: no control of the vehicle")
    take_control()
print(f"vehicle under control through the relay; {clients} clients churning, a cut of {cut_seconds:.0f} s a minute",
      flush=True)

workers = [threading.Thread(target=churn, args=(n,), daemon=True) for n in range(clients)]
for w in workers:
    w.start()
cutting = threading.Thread(target=cutter, daemon=True)
cutting.start()

began = time.monotonic()
worst_land = 0.0
land_answers = {}
worst_age = 0
worst_linked_age = 0
unlinked_since = None
longest_unlinked = 0.0
reads_without_control = 0
next_land = began + land_every
next_report = began + 60

def report(label):
    fds, rss = gateway_figures()
    established, vehicle_fds = vehicle_connections()
    answers = ", ".join(f"{n} x {k}" for k, n in sorted(land_answers.items()))
    print(f"{label}: worst Land answer {worst_land:.1f} ms ({answers}); worst state age {worst_age} ms, "
          f"{worst_linked_age} ms while linked to the vehicle; longest without a session to it "
          f"{longest_unlinked:.1f} s; reads without control {reads_without_control}; "
          f"gateway {fds} descriptors, RSS {rss} KiB; "
          f"vehicle {established} established connections, {vehicle_fds} descriptors; "
          f"relay holds {len(relay.stranded)} stranded", flush=True)

try:
    while time.monotonic() - began < seconds:
        s = api.call("GET", "corvex/snapshot")[1]
        if s.get("telemetryAgeMs") is not None:
            worst_age = max(worst_age, s["telemetryAgeMs"])
            if linked(s) and s["linkState"] == "UP":
                worst_linked_age = max(worst_linked_age, s["telemetryAgeMs"])
        if linked(s):
            unlinked_since = None
        else:
            unlinked_since = unlinked_since or time.monotonic()
            longest_unlinked = max(longest_unlinked, time.monotonic() - unlinked_since)
        if s["authorityState"] != "CONTROLLER":
            reads_without_control += 1
            take_control()
        now = time.monotonic()
        if now >= next_land:
            sent = time.perf_counter()
            status, answer = api.call("POST", "corvex/commands", {"kind": "land"})
            worst_land = max(worst_land, (time.perf_counter() - sent) * 1000)
            key = "200" if status == 200 else f"{status} {answer.get('error')}"
            land_answers[key] = land_answers.get(key, 0) + 1
            next_land += land_every
        if now >= next_report:
            report(f"{now - began:6.0f} s")
            next_report += 60
        time.sleep(0.5)
finally:
    stop.set()
    cutting.join(timeout=30)
    station.vanish()
report("final")
for key, count in sorted(connect_answers.items()):
    print(f"  connect answers: {count:6d} x {key}")
for key, count in sorted(operator_connects.items()):
    print(f"  the operator's connects: {count:6d} x {key}")
PY
