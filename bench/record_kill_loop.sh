#!/usr/bin/env bash
# Whether a gateway killed with SIGKILL still names the vehicles it flew when
# it starts again on the same state folder. Each round flies a fresh simulated
# vehicle under control on a fresh folder, then kills the gateway: in flight,
# a random 0 to 500 ms after the vehicle is seen in the air (FLYING rounds);
# at once after a Stop answered with the vehicle listed as left (STOPS
# rounds); at once after the snapshot lists the vehicle left by a lost link,
# its process killed (LOSSES rounds). A new gateway on the folder must list
# the vehicle. Prints, for each kind, how many rounds listed it after the
# start, and with which causes.
# Usage: bench/record_kill_loop.sh [BUILD_DIR]   (FLYING=40, STOPS=10, LOSSES=10)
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

python3 - "$gateway" "$vehicle" "$work" "${FLYING:-40}" "${STOPS:-10}" "${LOSSES:-10}" <<'PY'
import os, random, re, signal, socket, subprocess, sys, time
sys.path.insert(0, "bench")
from bench_peers import Api

gateway, vehicle, work = sys.argv[1:4]
rounds = {"in flight": int(sys.argv[4]), "Stop": int(sys.argv[5]), "link lost": int(sys.argv[6])}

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

def start_vehicle():
    p = subprocess.Popen([vehicle, "--tcp-port", "0", "--udp-port", "0", "--announce-port", "0"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready = re.search(r"tcp=(\d+)", p.stdout.readline())
    if not ready:
        raise SystemExit("record_kill_loop: the vehicle did not start")
    return p, int(ready.group(1))

def snapshot(api):
    return api.call("GET", "corvex/snapshot")[1]

def left_key(api, key):
    return next((v for v in snapshot(api).get("vehiclesLeft", []) if v["key"] == key), None)

def fly(api, tcp_port):
    config = api.call("GET", "corvex/defaults")[1]
    config.update(remoteIp="127.0.0.1", remoteTcpPort=tcp_port, udpBindPort=0, udpTargetPort=0, tcpListenPort=0)
    api.call("POST", "corvex/start", config)
    if api.call("POST", "corvex/connect")[1].get("sessionState") != "ACTIVE":
        raise SystemExit("record_kill_loop: no session with the vehicle")
    if api.call("POST", "corvex/authority/request")[1].get("authorityState") != "CONTROLLER":
        raise SystemExit("record_kill_loop: no control of the vehicle")
    api.call("POST", "corvex/commands", {"kind": "takeoff"})
    wait(lambda: snapshot(api).get("takeoffConfirmed"), 30, "the vehicle was not seen in the air")

def one_round(kind, n):
    state = f"{work}/state-{kind.replace(' ', '-')}-{n}"
    plane, tcp_port = start_vehicle()
    station, api = start_gateway(state)
    key = f"1@127.0.0.1:{tcp_port}"
    try:
        fly(api, tcp_port)
        if kind == "in flight":
            time.sleep(random.uniform(0, 0.5))
        elif kind == "Stop":
            answer = api.call("POST", "corvex/stop", {"reason": "operator"})[1]
            if not any(v["key"] == key for v in answer.get("vehiclesLeft", [])):
                raise SystemExit(f"record_kill_loop: the Stop's answer does not list {key}")
        else:
            plane.kill()
            wait(lambda: left_key(api, key), 30, "the lost link was not listed")
        station.kill()
        station.wait()
    finally:
        plane.kill()
        plane.wait()
        station.kill()
        station.wait()
    again, api = start_gateway(state)
    try:
        found = left_key(api, key)
    finally:
        again.send_signal(signal.SIGINT)
        again.wait()
    return found["cause"] if found else None

for kind, count in rounds.items():
    causes = [one_round(kind, n) for n in range(count)]
    listed = [c for c in causes if c]
    by_cause = ", ".join(f"{c} {listed.count(c)}" for c in sorted(set(listed))) or "-"
    print(f"killed {kind:9s}: listed after the start {len(listed):3d} of {count:3d}  (causes: {by_cause})", flush=True)
PY
