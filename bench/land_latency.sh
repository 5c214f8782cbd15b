#!/usr/bin/env bash
# How long a Land takes to answer while other clients keep the gateway busy.
# The gateway holds the simulated vehicle under control; a second device,
# announced by discovery, accepts TCP and never answers the handshake. LANDS
# lands are timed on an idle gateway; then FLOOD_LANDS lands and snapshots,
# each on a new connection, while local clients hold the gateway's
# connections: TRICKLERS clients that send the header of a POST with a
# Content-Length and then its body a byte a second, and READERS clients that
# ask for snapshots, one answer ahead, and take 512 bytes every 100 ms through
# a small receive window (each client opens its connection anew whenever the
# gateway ends it); a Land counts until it arrives at the vehicle (the
# vehicle's own log line); then while CLIENTS clients retry
# connects to the silent device back to back (each on its own connection);
# then with a full command lane: the vehicle is reached through a congested
# link (RATE bytes a second towards it) and CLIENTS connections send go-tos
# back to back (wrk), so that go-tos wait for the link in every place of the
# flight-command lane; then ROUNDS times on a link whose write stalls (a relay
# that stops reading what the gateway sends): a takeoff, go-tos until the
# gateway refuses one because the vehicle has taken none of those before it
# (or, where nothing bounds them, until the link holds no more), three more
# 30 ms apart, a Land, and 150 ms later the relay reads again; before those,
# straight to the vehicle, GOTO_CLIENTS keep-alive clients send go-tos near
# home as fast as they are answered (wrk) while FLOOD_LANDS Lands go 0.5 s
# apart, each on a new connection, timed until the vehicle flies them (its
# own log line), with the gateway's control and the age of the state it
# shows; then the same over a link that takes SLOW_RATE bytes a second.
# Prints the median, 99th percentile and worst answer time of each (of the
# stalled Lands also from the release), how the retried connects
# were answered, how many go-tos were sent and refused, and of the stalled
# rounds how the go-tos waiting for the link when the Land came were answered
# (not sent: "superseded by Land"), and how many go-tos reached the vehicle
# after its Land (by the vehicle's own log).
# After the slow readers: UNREAD_CLIENTS local clients each open UNREAD_RATE
# connections a second, post a discovery start (an operation answered with a
# snapshot) through a tiny receive buffer and never read; 8 s into it,
# FLOOD_LANDS lands 0.5 s apart, each on a new connection: how each was
# answered (reset, refused), whether it reached the vehicle and was flown
# there (a frame that arrives and is not flown: expired or refused there),
# whether control held (the vehicle's lease never lapsed, the gateway still
# controller), and how soon the gateway's descriptors came back.
# Then PIPELINED_CLIENTS local processes each open PIPELINED_RATE connections
# a second and send PIPELINED_GOTOS go-tos on each in one write, through a
# receive buffer of PIPELINED_BUFFER bytes, never reading an answer; 8 s into
# it, FLOOD_LANDS lands 0.5 s apart, each on a new connection: from the
# request to the vehicle flying it (its own log line), how many were refused,
# reset, arrived and not flown (expired or refused there) or late (answered or
# flown over 1 s after the request), and whether control held through the
# flood and after it (PIPELINED_CLIENTS=4, PIPELINED_RATE=50,
# PIPELINED_GOTOS=12, PIPELINED_BUFFER=256).
# Before all of that, each with a vehicle of its own: floods of clients that
# send flight commands as fast as they are answered (one client looping Land;
# four looping Return; GOTO_FLOOD_CLIENTS looping go-tos over a link towards
# the vehicle of 8 and 16 kbit/s: SLOW_LINK_RATES bytes a second through a
# relay here, which takes at once whatever the gateway writes, then, when run
# as root with ip and tc, KERNEL_LINK_RATES bytes a second through the
# kernel's throttle (tbf) on the way into a network namespace of the
# vehicle's own, so that what waits stays in the gateway's socket), with
# FLOOD_LANDS Lands 0.5 s apart on new connections during each, timed until
# the vehicle next flies a Land (its own log line). For each: how the Lands
# were answered, how many reached the vehicle and were not flown there
# (expired or refused; not told apart from the looped Lands when the flood
# itself sends Lands), how many flew late (over 1 s), and whether control
# held through the flood (the vehicle's lease never lapsed, the gateway
# controller at every Land) and after it (controller 2 s after, and one more
# Land flown). RECOVERY_ONLY=1 stops after these.
# Usage: bench/land_latency.sh [BUILD_DIR]
#   (CLIENTS=10, LANDS=200, FLOOD_LANDS=20, TRICKLERS=300, READERS=272, RATE=524288, ROUNDS=30,
#    GOTO_CLIENTS=50, SLOW_RATE=32768, UNREAD_CLIENTS=4, UNREAD_RATE=50, GOTO_FLOOD_CLIENTS=10,
#    SLOW_LINK_RATES="1000 2000", KERNEL_LINK_RATES="1000 2000", RECOVERY_ONLY=0; an empty list of rates
#    skips those floods)
# BUILD_DIR needs tolvane_gateway and sim_vehicle.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
clients=${CLIENTS:-10}
lands=${LANDS:-200}
rate=${RATE:-524288}
rounds=${ROUNDS:-30}
flood_lands=${FLOOD_LANDS:-20}
tricklers=${TRICKLERS:-300}
readers=${READERS:-272}
goto_clients=${GOTO_CLIENTS:-50}
slow_rate=${SLOW_RATE:-32768}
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
cat > "$work/goto_near.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"kind":"goto","xM":0.5,"yM":0.5,"zM":1.5,"yawRad":0}'
LUA
for kind in land return; do
  cat > "$work/$kind.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"kind":"$kind"}'
LUA
done

export GATEWAY_PID=$gateway_pid UNREAD_CLIENTS=${UNREAD_CLIENTS:-4} UNREAD_RATE=${UNREAD_RATE:-50} \
  GOTO_FLOOD_CLIENTS=${GOTO_FLOOD_CLIENTS:-10} SLOW_LINK_RATES=${SLOW_LINK_RATES-1000 2000} \
  KERNEL_LINK_RATES=${KERNEL_LINK_RATES-1000 2000} \
  RECOVERY_ONLY=${RECOVERY_ONLY:-0}
export PIPELINED_CLIENTS=${PIPELINED_CLIENTS:-4} PIPELINED_RATE=${PIPELINED_RATE:-50} \
  PIPELINED_GOTOS=${PIPELINED_GOTOS:-12} PIPELINED_BUFFER=${PIPELINED_BUFFER:-256}
ulimit -n "$(ulimit -Hn)"
python3 - "$gw_port" "$discovery_port" "$clients" "$lands" "$rate" "$rounds" "$flood_lands" "$tricklers" \
  "$readers" "$goto_clients" "$slow_rate" "$work/goto.lua" "$work/goto_near.lua" "$work/vehicle.log" "$vehicle" <<'PY'
import http.client, json, os, re, signal, socket, statistics, subprocess, sys, threading, time
sys.path.insert(0, "bench")
from bench_peers import (Api, CongestedRelay, Flood, HoldingRelay, SilentDevice, ThrottledNamespace, VehicleLog,
                         announce_forever)

(gw_port, discovery_port, clients, lands, rate, rounds, flood_lands, tricklers, readers, goto_clients,
 slow_rate) = (int(a) for a in sys.argv[1:12])
goto_script, goto_near_script, vehicle_log, vehicle_program = sys.argv[12:16]
land_arrivals = VehicleLog(vehicle_log, "command-frame land")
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

# Clients that send flight commands as fast as they are answered (wrk), each
# flood with a vehicle of its own (what one flood leaves on a link does not
# reach the next), straight or through a link of `rate` bytes a second;
# FLOOD_LANDS Lands 0.5 s apart on new connections.
vehicle_port = next(d for d in api.call("GET", "corvex/snapshot")[1]["discoveredDevices"]
                    if d["id"] == vehicle_id)["tcpListenPort"]
vehicle_agent = next(d for d in api.call("GET", "corvex/snapshot")[1]["discoveredDevices"]
                     if d["id"] == vehicle_id)["agentId"]
scripts = os.path.dirname(goto_script)
flood_vehicles = []

def flood_vehicle(namespace=None):
    """A simulated vehicle of its own, silent on discovery (in `namespace` when
    given): its port and log."""
    log = os.path.join(scripts, f"flood-vehicle-{len(flood_vehicles)}.log")
    argv = [vehicle_program, "--tcp-port", "0", "--udp-port", "0", "--announce-port", "0",
            "--agent-id", str(vehicle_agent)]
    with open(log, "w") as out:
        flood_vehicles.append(subprocess.Popen(namespace.run(argv) if namespace else argv,
                                               stdout=out, stderr=subprocess.STDOUT))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        ready = re.search(r"sim_vehicle ready tcp=(\d+)", open(log).read())
        if ready:
            return int(ready.group(1)), log
        time.sleep(0.01)
    sys.exit("land_latency: a flood's vehicle did not start")

def connect_to_vehicle(port, why, host="127.0.0.1"):
    """A session with control; a link still busy with a flood before may hold
    the first requests up, so they are asked again for a while."""
    deadline = time.monotonic() + 30
    while True:
        status, s = api.call("POST", "corvex/connect", dict(config, remoteIp=host, remoteTcpPort=port,
                                                            agentId=vehicle_agent))
        if s.get("sessionState") == "ACTIVE":
            status, s = api.call("POST", "corvex/authority/request")
            if s.get("authorityState") == "CONTROLLER":
                return
        if time.monotonic() > deadline:
            sys.exit(f"land_latency: no control {why}: {status} {s}")
        time.sleep(1)

def land_once():
    """One Land on a connection of its own: its answer ("200", "reset", "refused <status> <error>")."""
    conn = http.client.HTTPConnection("127.0.0.1", gw_port, timeout=30)
    try:
        conn.request("POST", "/api/v1/corvex/commands", body=json.dumps({"kind": "land"}),
                     headers={"Content-Type": "application/json"})
        answer = conn.getresponse()
        text = answer.read()
        if answer.status == 200:
            return "200"
        return f"refused {answer.status} {json.loads(text).get('error') if text else ''}"
    except (OSError, http.client.HTTPException) as e:
        return "reset" if isinstance(e, (ConnectionError, http.client.RemoteDisconnected)) else type(e).__name__
    finally:
        conn.close()

def recovery_flood(script, clients, rate, lands_looped, kernel_link=False):
    """A flood straight to a vehicle, or through a link of `rate` bytes a
    second: a relay here, or with `kernel_link` the kernel's throttle on the
    way into the vehicle's own network namespace."""
    namespace = ThrottledNamespace(rate) if kernel_link else None
    try:
        return flood_through(script, clients, rate, lands_looped, namespace)
    finally:
        if namespace:
            namespace.close()

def flood_through(script, clients, rate, lands_looped, namespace):
    port, log = flood_vehicle(namespace)
    flown, arrived, lapses = (VehicleLog(log, w) for w in ("command land", "command-frame land", "lease none"))
    relay = CongestedRelay(port, rate) if rate and not namespace else None
    if namespace:
        connect_to_vehicle(port, "for a recovery flood", namespace.address)
    else:
        connect_to_vehicle(relay.port if relay else port, "for a recovery flood")
    api.call("POST", "corvex/commands", {"kind": "takeoff"})
    flood = subprocess.Popen(["wrk", "-t", str(min(clients, 2)), "-c", str(clients), "-d", "600", "-s", script,
                              f"http://127.0.0.1:{gw_port}/api/v1/corvex/commands"],
                             stdout=subprocess.PIPE, text=True)
    time.sleep(5)  # longer than a lease: a flood that costs control has done so by now
    to_flight, answers, fates, authority = [], {}, {}, {}
    due = time.perf_counter()
    for _ in range(flood_lands):
        time.sleep(max(0.0, due - time.perf_counter()))
        seen_flown, seen_arrived = flown.count(), arrived.count()
        began = time.perf_counter()
        due = began + 0.5
        answer = land_once()
        answers[answer] = answers.get(answer, 0) + 1
        at = flown.arrival(seen_flown, 10 if answer == "200" else 2)
        if at is not None:
            to_flight.append((at - began) * 1000)
            fate = "flown late (over 1 s)" if at - began > 1 else "flown within 1 s"
        elif not lands_looped and arrived.arrival(seen_arrived, 0) is not None:
            fate = "arrived, not flown (expired or refused)"
        else:
            fate = "never flown"
        fates[fate] = fates.get(fate, 0) + 1
        word = api.call("GET", "corvex/snapshot")[1].get("authorityState")
        authority[word] = authority.get(word, 0) + 1
    flood.send_signal(signal.SIGINT)
    report = flood.communicate()[0]
    lapsed = lapses.count()
    time.sleep(2)
    after = api.call("GET", "corvex/snapshot")[1].get("authorityState")
    seen_flown = flown.count()
    land_after = land_once()
    flown_after = flown.arrival(seen_flown, 5) is not None
    lapsed_after = lapses.count() - lapsed
    if relay:
        relay.close()
    flood_vehicles[-1].terminate()
    flood_vehicles[-1].wait()
    for follower in (flown, arrived, lapses):
        follower.close()
    sent = re.search(r"(\d+) requests in", report)
    refused = re.search(r"Non-2xx or 3xx responses: (\d+)", report)
    return dict(to_flight=to_flight, answers=answers, fates=fates, authority=authority, lapsed=lapsed,
                after=after, land_after=land_after, flown_after=flown_after, lapsed_after=lapsed_after,
                flood=(sent.group(1) if sent else "?", refused.group(1) if refused else "0"))

def show_recovery_flood(name, r):
    print(f"{name} ({flood_lands} lands 0.5 s apart, each on a new connection):")
    times = sorted(r["to_flight"]) or [float("nan")]
    print(f"  Land, request to flown by the vehicle: median {statistics.median(times):8.2f} ms  "
          f"worst {times[-1]:8.2f} ms  ({len(r['to_flight'])} flown)", flush=True)
    for key, count in sorted(r["answers"].items()):
        print(f"  answers: {count:6d} x {key}")
    for key, count in sorted(r["fates"].items()):
        print(f"  at the vehicle: {count:6d} x {key}")
    held = r["lapsed"] == 0 and set(r["authority"]) == {"CONTROLLER"}
    print(f"  control held through the flood: {'yes' if held else 'no'} (lease lapses at the vehicle "
          f"{r['lapsed']}, authority at each Land {r['authority']})")
    kept = r["after"] == "CONTROLLER" and r["flown_after"] and r["lapsed_after"] == 0
    print(f"  control after the flood: {'yes' if kept else 'no'} (authority 2 s after: {r['after']}; "
          f"a Land then: {r['land_after']}, {'flown' if r['flown_after'] else 'not flown'})")
    print(f"  flood: {r['flood'][0]} requests answered, {r['flood'][1]} refused")

goto_flood_clients = int(os.environ["GOTO_FLOOD_CLIENTS"])
show_recovery_flood("one client looping Land", recovery_flood(os.path.join(scripts, "land.lua"), 1, 0, True))
show_recovery_flood("four clients looping Return", recovery_flood(os.path.join(scripts, "return.lua"), 4, 0, False))
for link_rate in (int(r) for r in os.environ["SLOW_LINK_RATES"].split()):
    show_recovery_flood(f"{goto_flood_clients} clients looping go-tos, link of {link_rate * 8 // 1000} kbit/s",
                        recovery_flood(goto_script, goto_flood_clients, link_rate, False))
kernel_link_rates = [int(r) for r in os.environ["KERNEL_LINK_RATES"].split()]
if kernel_link_rates and not ThrottledNamespace.available():
    print("kernel-throttled links skipped: they need root, ip and tc")
    kernel_link_rates = []
# A stop from outside still removes the namespace of the flood under way.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
for link_rate in kernel_link_rates:
    show_recovery_flood(f"{goto_flood_clients} clients looping go-tos, kernel-throttled link of "
                        f"{link_rate * 8 // 1000} kbit/s",
                        recovery_flood(goto_script, goto_flood_clients, link_rate, False, kernel_link=True))
if os.environ["RECOVERY_ONLY"] == "1":
    sys.exit(0)
connect_to_vehicle(vehicle_port, "straight to the vehicle")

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

def once(method, route, body=None):
    """One request on a connection of its own: (ms to its answer, status or failure, its size)."""
    began = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", gw_port, timeout=120)
    size = 0
    try:
        conn.request(method, "/api/v1/" + route, body=None if body is None else json.dumps(body),
                     headers={} if body is None else {"Content-Type": "application/json"})
        answer = conn.getresponse()
        size = len(answer.read())
        status = answer.status
    except (OSError, http.client.HTTPException) as e:
        status = type(e).__name__
    conn.close()
    return (time.perf_counter() - began) * 1000, status, size

def under_flood(flood):
    """Lands and snapshots, each on a new connection, while `flood` holds the gateway's connections."""
    time.sleep(3)  # the flood takes every place
    reached, answered, snapshots, failed = [], [], [], {}
    for _ in range(flood_lands):
        seen = land_arrivals.count()
        began = time.perf_counter()
        ms, status, _ = once("POST", "corvex/commands", {"kind": "land"})
        answered.append(ms)
        if status != 200:
            failed[f"answer {status}"] = failed.get(f"answer {status}", 0) + 1
        arrived = land_arrivals.arrival(seen, 10)
        if arrived is None:
            failed["never reached the vehicle"] = failed.get("never reached the vehicle", 0) + 1
        else:
            reached.append((arrived - began) * 1000)
        ms, status, _ = once("GET", "corvex/snapshot")
        snapshots.append(ms)
        if status != 200:
            failed[f"snapshot {status}"] = failed.get(f"snapshot {status}", 0) + 1
        time.sleep(0.2)
    ended, read = flood.close()
    time.sleep(3)  # the gateway lets the flood's connections go
    return reached, answered, snapshots, failed, ended, read

snapshot_size = once("GET", "corvex/snapshot")[2]
trickled = under_flood(Flood("run_trickled_requests", gw_port, tricklers, 1.0))
slow_read = under_flood(Flood("run_slow_readers", gw_port, readers, 512, 0.1))

# Clients that post and never read, then Lands each on a new connection.
unread_clients, unread_rate = int(os.environ["UNREAD_CLIENTS"]), int(os.environ["UNREAD_RATE"])
land_flights = VehicleLog(vehicle_log, "command land")
lease_lapses = VehicleLog(vehicle_log, "lease none")

def gateway_descriptors():
    return len(os.listdir(f"/proc/{os.environ['GATEWAY_PID']}/fd"))

def lands_under_unread_posts():
    descriptors_before = gateway_descriptors()
    flood = Flood("run_unread_posts", gw_port, unread_clients, unread_rate)
    time.sleep(8)
    reached, answered, answers, fates, most = [], [], {}, {}, 0
    due = time.perf_counter()
    for _ in range(flood_lands):
        time.sleep(max(0.0, due - time.perf_counter()))
        most = max(most, gateway_descriptors())
        seen, flown = land_arrivals.count(), land_flights.count()
        began = time.perf_counter()
        due = began + 0.5
        ms, status, _ = once("POST", "corvex/commands", {"kind": "land"})
        answered.append(ms)
        answer = "200" if status == 200 else (
            "reset" if "Reset" in str(status) or "Disconnected" in str(status) else f"refused {status}")
        answers[answer] = answers.get(answer, 0) + 1
        arrived = land_arrivals.arrival(seen, 10 if status == 200 else 2)
        if arrived is None:
            fate = "never reached the vehicle"
        else:
            reached.append((arrived - began) * 1000)
            fate = "flown" if land_flights.arrival(flown, 1) is not None else "arrived, not flown (expired or refused)"
        fates[fate] = fates.get(fate, 0) + 1
    ended, opened = flood.close()
    descriptors_at_close = gateway_descriptors()
    closed = time.perf_counter()
    while gateway_descriptors() > descriptors_before and time.perf_counter() - closed < 15:
        time.sleep(0.01)
    back_after = time.perf_counter() - closed
    authority = api.call("GET", "corvex/snapshot")[1].get("authorityState")
    return dict(reached=reached, answered=answered, answers=answers, fates=fates, ended=ended, opened=opened,
                lapses=lease_lapses.count(), authority=authority, descriptors=(
                    descriptors_before, most, descriptors_at_close, gateway_descriptors(), back_after))

unread = lands_under_unread_posts()

def authority_now():
    """The gateway's authority word, asked on new connections until one is answered."""
    for _ in range(10):
        client = Api(gw_port)
        try:
            return client.call("GET", "corvex/snapshot")[1].get("authorityState")
        except (OSError, http.client.HTTPException):
            pass
        finally:
            client.close()
    return "no answer"

# Clients that send go-tos pipelined in one write and never read, then Lands
# each on a new connection.
def lands_under_pipelined_gotos():
    clients, rate, gotos, buffer = (int(os.environ[k]) for k in (
        "PIPELINED_CLIENTS", "PIPELINED_RATE", "PIPELINED_GOTOS", "PIPELINED_BUFFER"))
    lapses_before = lease_lapses.count()
    floods = [Flood("run_pipelined_gotos", gw_port, rate, gotos, buffer) for _ in range(clients)]
    time.sleep(8)
    flown_ms, fates = [], {}
    due = time.perf_counter()
    for _ in range(flood_lands):
        time.sleep(max(0.0, due - time.perf_counter()))
        seen, flown = land_arrivals.count(), land_flights.count()
        began = time.perf_counter()
        due = began + 0.5
        ms, status, _ = once("POST", "corvex/commands", {"kind": "land"})
        if status != 200:
            fate = "reset" if "Reset" in str(status) or "Disconnected" in str(status) else f"refused {status}"
        elif land_arrivals.arrival(seen, 10) is None:
            fate = "answered, never reached the vehicle"
        elif (at := land_flights.arrival(flown, 1)) is None:
            fate = "arrived, not flown (expired or refused)"
        else:
            flown_ms.append((at - began) * 1000)
            fate = "flown, late (over 1 s)" if max(ms, flown_ms[-1]) > 1000 else "flown within 1 s"
        fates[fate] = fates.get(fate, 0) + 1
    lapses_during = lease_lapses.count() - lapses_before
    authority_during = authority_now()
    ended = opened = 0
    for flood in floods:
        e, o = flood.close()
        ended, opened = ended + e, opened + o
    time.sleep(3)
    authority_after = authority_now()
    return dict(flown=flown_ms, fates=fates, lapses_during=lapses_during,
                lapses_after=lease_lapses.count() - lapses_before - lapses_during,
                authority=(authority_during, authority_after), ended=ended, opened=opened,
                shape=(clients, rate, gotos, buffer))

pipelined = lands_under_pipelined_gotos()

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

# GOTO_CLIENTS keep-alive clients send go-tos near home as fast as they are
# answered while Lands go on new connections: straight to the vehicle, then
# through a link that takes SLOW_RATE bytes a second, less than they send.
def goto_flood(port):
    status, s = api.call("POST", "corvex/connect", dict(config, remoteIp="127.0.0.1", remoteTcpPort=port,
                                                        agentId=vehicle["agentId"]))
    if s.get("sessionState") != "ACTIVE":
        sys.exit(f"land_latency: connect for the go-to flood failed: {status} {s}")
    status, s = api.call("POST", "corvex/authority/request")
    if s.get("authorityState") != "CONTROLLER":
        sys.exit(f"land_latency: no control for the go-to flood: {status} {s}")
    api.call("POST", "corvex/commands", {"kind": "takeoff"})
    lost_before = lease_lapses.count()
    wrk = subprocess.Popen(["wrk", "-t", "4", "-c", str(goto_clients), "-d", "600", "-s", goto_near_script,
                            f"http://127.0.0.1:{gw_port}/api/v1/corvex/commands"],
                           stdout=subprocess.PIPE, text=True)
    time.sleep(8)  # long enough into the flood to have cost control before
    flown_ms, failed, ages, authority = [], {}, [], {}
    for _ in range(flood_lands):
        seen = land_flights.count()
        began = time.perf_counter()
        _, status, _ = once("POST", "corvex/commands", {"kind": "land"})
        if status != 200:
            failed[f"answer {status}"] = failed.get(f"answer {status}", 0) + 1
        flown = land_flights.arrival(seen, 10)
        if flown is None:
            failed["never flown"] = failed.get("never flown", 0) + 1
        else:
            flown_ms.append((flown - began) * 1000)
        _, s = api.call("GET", "corvex/snapshot")
        age = s.get("telemetryAgeMs")
        ages.append(float("inf") if age is None else age)
        authority[s.get("authorityState")] = authority.get(s.get("authorityState"), 0) + 1
        time.sleep(max(0.0, 0.5 - (time.perf_counter() - began)))
    wrk.send_signal(signal.SIGINT)
    report = wrk.communicate()[0]
    lost = lease_lapses.count() - lost_before
    time.sleep(2)
    _, after = api.call("GET", "corvex/snapshot")
    return flown_ms, failed, ages, authority, lost, after.get("authorityState"), report

straight_flood = goto_flood(vehicle["tcpListenPort"])
slow_link = CongestedRelay(vehicle["tcpListenPort"], slow_rate)
slow_flood = goto_flood(slow_link.port)
slow_link.close()

# The vehicle behind a link whose write stalls, on a new connection each
# round: one that has carried a burst has a large send buffer.
GOTO = {"kind": "goto", "xM": 40, "yM": 0, "zM": 2, "yawRad": 0}
MAX_FILL = 20000  # go-tos before a round gives up on a stall
STALL_S = 0.3  # a go-to unanswered this long waits for the stalled link; others take a few ms

def through_holding_relay():
    relay = HoldingRelay(vehicle["tcpListenPort"])
    status, s = api.call("POST", "corvex/connect", dict(config, remoteIp="127.0.0.1", remoteTcpPort=relay.port,
                                                        agentId=vehicle["agentId"]))
    if s.get("sessionState") != "ACTIVE":
        sys.exit(f"land_latency: connect through the holding relay failed: {status} {s}")
    status, s = api.call("POST", "corvex/authority/request")
    if s.get("authorityState") != "CONTROLLER":
        sys.exit(f"land_latency: no control through the holding relay: {status} {s}")
    return relay

def command_frames(since):
    """The kinds of the command frames the vehicle logged after offset `since`, in arrival order."""
    with open(vehicle_log) as log:
        log.seek(since)
        return [w[2] for w in (line.split() for line in log) if len(w) >= 3 and w[1] == "command-frame"]

log_start = os.path.getsize(vehicle_log)

def answer_of(status, body):
    return "sent" if status == 200 else f"{status} {body.get('error')}"

def timed(call, out):
    """Runs call() on a thread of its own; out gets its answer and when it came."""
    def run():
        out["answer"] = answer_of(*call())
        out["at"] = time.perf_counter()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread

stalled_lands, stalled_failed, from_release, overtaken = [], {}, [], {}
waiting_total, no_stall, held_by_backlog = 0, {}, 0
BUSY = "the vehicle has not taken the commands before it yet"
for _ in range(rounds):
    relay = through_holding_relay()
    round_start = os.path.getsize(vehicle_log)
    api.call("POST", "corvex/commands", {"kind": "takeoff"})
    relay.hold()
    # Go-tos back to back on one connection until one is refused because the
    # vehicle has taken none of those before it, or one is not answered
    # within STALL_S: the link holds no more.
    filler, fill_stop, last, filled = Api(gw_port), threading.Event(), {}, [0]
    def fill():
        while not fill_stop.is_set() and filled[0] < MAX_FILL:
            last.clear()
            last["began"] = time.perf_counter()
            last["answer"] = answer_of(*filler.call("POST", "corvex/commands", GOTO))
            if last["answer"] != "sent":
                return
            filled[0] += 1
    fill_thread = threading.Thread(target=fill, daemon=True)
    fill_thread.start()
    while fill_thread.is_alive() and not (
            "began" in last and "answer" not in last and time.perf_counter() - last["began"] > STALL_S):
        time.sleep(0.005)
    fill_stop.set()
    backlog_full = not fill_thread.is_alive() and BUSY in last.get("answer", "")
    if backlog_full:
        held_by_backlog += 1
    elif not fill_thread.is_alive():
        key = f"go-to answered {last.get('answer', '?')}" if last.get("answer") != "sent" else f"{filled[0]} go-tos sent"
        no_stall[key] = no_stall.get(key, 0) + 1
        relay.close()
        filler.close()
        continue
    waiting = [] if backlog_full else [(fill_thread, last)]
    for _ in range(3):
        out = {}
        waiting.append((timed(lambda: Api(gw_port).call("POST", "corvex/commands", GOTO), out), out))
        time.sleep(0.03)
    land = {}
    began = time.perf_counter()
    land_thread = timed(lambda: Api(gw_port).call("POST", "corvex/commands", {"kind": "land"}), land)
    time.sleep(0.15)
    released = time.perf_counter()
    relay.release()
    land_thread.join()
    for thread, _ in waiting:
        thread.join()
    stalled_lands.append((land["at"] - began) * 1000)
    if land["at"] >= released:
        from_release.append((land["at"] - released) * 1000)
    if land["answer"] != "sent":
        stalled_failed[land["answer"]] = stalled_failed.get(land["answer"], 0) + 1
    if land["at"] < released:
        no_stall["the Land answered before the release"] = no_stall.get("the Land answered before the release", 0) + 1
    waiting_total += len(waiting)
    for _, out in waiting:
        overtaken[out["answer"]] = overtaken.get(out["answer"], 0) + 1
    filler.close()
    # The relay goes once everything sent has reached the vehicle.
    # The takeoff, the filler's go-tos, the go-tos after them that were sent, the Land.
    sent = 1 + filled[0] + sum(out["answer"] == "sent" for _, out in waiting[0 if backlog_full else 1:]) + (
        land["answer"] == "sent")
    deadline = time.monotonic() + 10
    while len(command_frames(round_start)) < sent and time.monotonic() < deadline:
        time.sleep(0.01)
    relay.close()
    time.sleep(0.5)  # a pause between rounds

# The vehicle's own log: go-to frames that arrived after a Land, before the next takeoff.
late_gotos, landed = 0, False
for kind in command_frames(log_start):
    landed = {"land": True, "takeoff": False}.get(kind, landed)
    late_gotos += landed and kind == "goto"

print(f"lands: {lands}, clients retrying connects or sending go-tos: {clients}, congested link: {rate} B/s")
show("idle gateway", *idle)

def show_flood(name, reached, answered, snapshots, failed, ended, read):
    print(f"{name} ({flood_lands} lands):")
    show("  Land, request to the vehicle", reached or [float("nan")], failed)
    show("  Land, request to its answer", answered, {})
    show("  snapshot, request to its answer", snapshots, {})
    print(f"  flood connections the gateway ended: {ended}, answers the flood read: {read}")

show_flood(f"{tricklers} clients trickling request bodies", *trickled)
show_flood(f"{readers} clients reading snapshots ({snapshot_size} bytes) slowly", *slow_read)
print(f"{unread_clients} clients each posting {unread_rate} discovery starts a second, never reading "
      f"({flood_lands} lands 0.5 s apart, each on a new connection):")
show("  Land, request to the vehicle", unread["reached"] or [float("nan")], {})
show("  Land, request to its answer", unread["answered"], {})
print(f"  over 1 s: to the vehicle {sum(ms > 1000 for ms in unread['reached'])}, "
      f"to the answer {sum(ms > 1000 for ms in unread['answered'])}")
for key, count in sorted(unread["answers"].items()):
    print(f"  answers: {count:6d} x {key}")
for key, count in sorted(unread["fates"].items()):
    print(f"  at the vehicle: {count:6d} x {key}")
held = unread["lapses"] == 0 and unread["authority"] == "CONTROLLER"
print(f"  control held: {'yes' if held else 'no'} (lease lapses at the vehicle {unread['lapses']}, "
      f"authority after: {unread['authority']})")
print(f"  flood connections opened: {unread['opened']}, ended by the gateway: {unread['ended']}")
before, most, at_close, after, back = unread["descriptors"]
print(f"  gateway descriptors: {before} before, at most {most} at a Land, {at_close} as the flood ended, "
      f"{after} {back:.2f} s later")
pipelined_clients, pipelined_rate, pipelined_gotos, pipelined_buffer = pipelined["shape"]
print(f"{pipelined_clients} processes each opening {pipelined_rate} connections a second, {pipelined_gotos} go-tos "
      f"in one write on each, {pipelined_buffer}-byte receive buffer, never reading ({flood_lands} lands 0.5 s apart, "
      f"each on a new connection):")
show("  Land, request to flown by the vehicle", pipelined["flown"] or [float("nan")], {})
for key, count in sorted(pipelined["fates"].items()):
    print(f"  lands: {count:6d} x {key}")
during, after = pipelined["authority"]
held = pipelined["lapses_during"] == 0 and during == "CONTROLLER"
print(f"  control held through the flood: {'yes' if held else 'no'} (lease lapses at the vehicle "
      f"{pipelined['lapses_during']}, authority {during}); after it: "
      f"{'yes' if pipelined['lapses_after'] == 0 and after == 'CONTROLLER' else 'no'} (lapses "
      f"{pipelined['lapses_after']}, authority {after})")
print(f"  flood connections opened: {pipelined['opened']}, ended by the gateway: {pipelined['ended']}")
show(f"{clients} clients retrying connects", *busy)
for key, count in sorted(answers.items()):
    print(f"  connect answers: {count:6d} x {key}")
show("full command lane", *full)
sent = re.search(r"(\d+) requests in", flood_report)
refused = re.search(r"Non-2xx or 3xx responses: (\d+)", flood_report)
print(f"  go-tos: {sent.group(1) if sent else '?'} sent, {refused.group(1) if refused else 0} refused")

def show_goto_flood(name, flown_ms, failed, ages, authority, lost, after, report):
    print(f"{goto_clients} clients sending go-tos near home as fast as answered, {name} ({flood_lands} lands):")
    show("  Land, request to flown by the vehicle", flown_ms or [float("nan")], failed)
    sent = re.search(r"(\d+) requests in", report)
    refused = re.search(r"Non-2xx or 3xx responses: (\d+)", report)
    print(f"  go-tos: {sent.group(1) if sent else '?'} answered, {refused.group(1) if refused else 0} refused")
    print(f"  authority at each Land: {authority}; the vehicle's lease ended {lost} times; after the flood: {after}")
    ages = sorted(ages)
    print(f"  state age shown at each Land: median {statistics.median(ages):.0f} ms, worst {ages[-1]:.0f} ms")

show_goto_flood("straight to the vehicle", *straight_flood)
show_goto_flood(f"over a link of {slow_rate} B/s", *slow_flood)
show(f"stalled link ({rounds} rounds), from request", stalled_lands, stalled_failed)
show("stalled link, from the release", from_release or [float("nan")], {})
print(f"  rounds where the gateway refused a go-to for the vehicle's backlog: {held_by_backlog}")
print(f"  go-tos waiting for the link when the Land came: {waiting_total}")
for key, count in sorted(overtaken.items()):
    print(f"  their answers: {count:6d} x {key}")
print(f"  go-tos that reached the vehicle after its Land: {late_gotos}")
for key, count in sorted(no_stall.items()):
    print(f"  rounds without a stall: {count:6d} x {key}")
PY
