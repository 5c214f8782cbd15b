#!/usr/bin/env bash
# Whether a gateway killed with SIGKILL still names the vehicles it flew when
# it starts again on the same state folder, and where. Each round flies a
# fresh simulated vehicle under control on a fresh folder, then kills the
# gateway: in flight, a random 0 to 500 ms after the vehicle is seen in the
# air (FLYING rounds); at once after a Stop answered with the vehicle listed
# as left (STOPS rounds); at once after the snapshot lists the vehicle left by
# a lost link, its process killed (LOSSES rounds); a random 0 to 600 ms after
# a take-off was answered, with nothing asking for a snapshot meanwhile
# (TAKEOFFS rounds; a round counts when the vehicle took the take-off); a
# random 3 to 8 s into a go-to 40 m away, the snapshot asked for every 50 ms
# as a page would (GOTOS rounds). A new gateway on the folder must list the
# vehicle. Prints, for each kind, how many rounds listed it after the start,
# and with which causes; for the go-to, how far the last state kept was from
# the last one the gateway showed before the kill, and how much older.
# Usage: bench/record_kill_loop.sh [BUILD_DIR]
#   (FLYING=40, STOPS=10, LOSSES=10, TAKEOFFS=40, GOTOS=10)
# BUILD_DIR needs tolvane_gateway and sim_vehicle.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
bench_name=record_kill_loop
source bench/bench_lib.sh
require_tools python3
require_programs "$gateway" "$vehicle"
mkdir -p "$work/web"
echo '<!doctype html><title>bench</title>' > "$work/web/index.html"

python3 - "$gateway" "$vehicle" "$work" "${FLYING:-40}" "${STOPS:-10}" "${LOSSES:-10}" "${TAKEOFFS:-40}" \
  "${GOTOS:-10}" <<'PY'
import math, os, queue, random, re, signal, socket, statistics, subprocess, sys, threading, time
sys.path.insert(0, "bench")
from bench_peers import Api

gateway, vehicle, work = sys.argv[1:4]
rounds = {"in flight": int(sys.argv[4]), "Stop": int(sys.argv[5]), "link lost": int(sys.argv[6]),
          "take-off": int(sys.argv[7]), "go-to": int(sys.argv[8])}

def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def wait(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit(f"record_kill_loop: {what} within {seconds} s")

def start_gateway(state):
    """A gateway on a free port with `state` as its folder: (process, Api)."""
    for _ in range(5):
        port = free_port(socket.SOCK_STREAM)
        env = dict(os.environ, TOLVANE_GCS_CORVEX_DISCOVERY_PORT=str(free_port(socket.SOCK_DGRAM)))
        p = subprocess.Popen([gateway, "--port", str(port), "--web-root", f"{work}/web", "--state-dir", state],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = p.stdout.readline()
        if "listening" in line:
            return p, Api(port)
        p.wait()
    raise SystemExit("record_kill_loop: the gateway did not start")

class Vehicle:
    """A simulated vehicle on free ports; its lines of flight told are read as they come."""

    def __init__(self):
        self.p = subprocess.Popen([vehicle, "--tcp-port", "0", "--udp-port", "0", "--announce-port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = re.search(r"tcp=(\d+)", self.p.stdout.readline())
        if not ready:
            raise SystemExit("record_kill_loop: the vehicle did not start")
        self.tcp_port = int(ready.group(1))
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.p.stdout], daemon=True).start()

    def armed_within(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if "armed=1" in self.lines.get(timeout=max(0.01, deadline - time.monotonic())):
                    return True
            except queue.Empty:
                pass
        return False

    def kill(self):
        self.p.kill()
        self.p.wait()

def snapshot(api):
    return api.call("GET", "corvex/snapshot")[1]

def left_entry(api, key):
    return next((v for v in snapshot(api).get("vehiclesLeft", []) if v["key"] == key), None)

def take_control(api, tcp_port):
    config = api.call("GET", "corvex/defaults")[1]
    config.update(remoteIp="127.0.0.1", remoteTcpPort=tcp_port, udpBindPort=0, udpTargetPort=0, tcpListenPort=0)
    api.call("POST", "corvex/start", config)
    if api.call("POST", "corvex/connect")[1].get("sessionState") != "ACTIVE":
        raise SystemExit("record_kill_loop: no session with the vehicle")
    if api.call("POST", "corvex/authority/request")[1].get("authorityState") != "CONTROLLER":
        raise SystemExit("record_kill_loop: no control of the vehicle")

def take_off(api):
    status, answer = api.call("POST", "corvex/commands", {"kind": "takeoff"})
    if status != 200 or "correlationId" not in answer:
        raise SystemExit(f"record_kill_loop: the take-off was refused: {answer}")

def fly(api, tcp_port):
    take_control(api, tcp_port)
    take_off(api)
    wait(lambda: snapshot(api).get("takeoffConfirmed"), 30, "the vehicle was not seen in the air")

def one_round(kind, n):
    """The leaving listed after the start (or None), and, for a go-to, the state last shown before the kill."""
    state = f"{work}/state-{kind.replace(' ', '-')}-{n}"
    plane = Vehicle()
    station, api = start_gateway(state)
    key = f"1@127.0.0.1:{plane.tcp_port}"
    shown = None
    try:
        if kind == "take-off":
            take_control(api, plane.tcp_port)
            take_off(api)
            time.sleep(random.uniform(0, 0.6))
        else:
            fly(api, plane.tcp_port)
        if kind == "in flight":
            time.sleep(random.uniform(0, 0.5))
        elif kind == "Stop":
            answer = api.call("POST", "corvex/stop", {"reason": "operator"})[1]
            if not any(v["key"] == key for v in answer.get("vehiclesLeft", [])):
                raise SystemExit(f"record_kill_loop: the Stop's answer does not list {key}")
        elif kind == "link lost":
            plane.kill()
            wait(lambda: left_entry(api, key), 30, "the lost link was not listed")
        elif kind == "go-to":
            api.call("POST", "corvex/commands", {"kind": "goto", "xM": 40, "yM": 0, "zM": 2.5, "yawRad": 0})
            until = time.monotonic() + random.uniform(3, 8)
            while time.monotonic() < until:
                shown = snapshot(api).get("vehicleTelemetry") or shown
                time.sleep(0.05)
            shown = snapshot(api).get("vehicleTelemetry") or shown
        station.kill()
        station.wait()
        took = kind != "take-off" or plane.armed_within(3)
    finally:
        plane.kill()
        station.kill()
        station.wait()
    if not took:
        return "not taken", None, None
    again, api = start_gateway(state)
    try:
        found = left_entry(api, key)
    finally:
        again.send_signal(signal.SIGINT)
        again.wait()
    return (found["cause"] if found else None), (found or {}).get("lastState"), shown

for kind, count in rounds.items():
    if count == 0:
        continue
    results = [one_round(kind, n) for n in range(count)]
    counted = [r for r in results if r[0] != "not taken"]
    listed = [r[0] for r in counted if r[0]]
    by_cause = ", ".join(f"{c} {listed.count(c)}" for c in sorted(set(listed))) or "-"
    untaken = len(results) - len(counted)
    more = f"; {untaken} take-off(s) the vehicle never took not counted" if untaken else ""
    print(f"killed {kind:9s}: listed after the start {len(listed):3d} of {len(counted):3d}  (causes: {by_cause}){more}",
          flush=True)
    if kind == "go-to":
        pairs = [(kept, shown) for _, kept, shown in counted if kept and shown]
        if pairs:
            gaps = [math.dist((k["xM"], k["yM"], k["zM"]), (s["xM"], s["yM"], s["zM"])) for k, s in pairs]
            older = [(s["receivedAtMs"] - k["receivedAtMs"]) / 1000 for k, s in pairs]
            print(f"  last state kept vs last shown: distance median {statistics.median(gaps):.2f} m, "
                  f"max {max(gaps):.2f} m; older by median {statistics.median(older):.2f} s, "
                  f"max {max(older):.2f} s ({len(pairs)} rounds)", flush=True)
PY
