#!/usr/bin/env bash
# What clients that ask for the page's largest asset and never read the
# answer cost tolvane_gateway. The gateway serves frontend/dist and holds the
# simulated vehicle under control; CLIENTS clients then connect one after
# another, each with a small receive buffer and segments of Ethernet size (as
# over a network, where a few kilobytes fill what the system queues) and
# leave their answer unread. Printed are the gateway's open descriptors and
# RSS (the most while the clients came, and after), and the answer times of
# a snapshot and of a Land, each on a new connection, while the clients stay,
# and, AFTER seconds after the last client came (past the write deadline),
# how many of the gateway port's connections the kernel still holds with
# answers not taken: those the gateway has closed (an orphan keeps its unsent
# data and probes the client's closed window) and those still open.
# The gateway runs with its descriptor limit raised to the hard limit, so that
# the count shows what it holds rather than where it is stopped.
# ASSET names another file of the web root to ask for, e.g. one small enough
# that the system takes the whole answer from the gateway.
# Usage: bench/unread_answers.sh [BUILD_DIR]   (CLIENTS=1500, SAMPLES=5, AFTER=16, ASSET=)
# BUILD_DIR needs tolvane_gateway and sim_vehicle; scripts/build-page builds frontend/dist.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
gateway=$build/src/bin/tolvane_gateway
vehicle=$build/tools/sim_vehicle/sim_vehicle
clients=${CLIENTS:-1500}
samples=${SAMPLES:-5}
after=${AFTER:-16}
asset=${ASSET:-}
bench_name=unread_answers
source bench/bench_lib.sh
require_tools curl python3
require_programs "$gateway" "$vehicle"
[ -f frontend/dist/index.html ] || { echo "$bench_name: build the page first (scripts/build-page)" >&2; exit 1; }

ulimit -n "$(ulimit -Hn)"
gw_port=$(free_port SOCK_STREAM)
discovery_port=$(free_port SOCK_DGRAM)
TOLVANE_GCS_CORVEX_DISCOVERY_PORT=$discovery_port "$gateway" --port "$gw_port" --web-root frontend/dist \
  > "$work/gateway.log" 2>&1 &
gateway_pid=$!
pids+=("$gateway_pid")
"$vehicle" --tcp-port 0 --udp-port 0 --announce-port "$discovery_port" --announce-period 200 \
  > "$work/vehicle.log" 2>&1 &
pids+=($!)
wait_for_url "http://127.0.0.1:$gw_port/api/v1/gateway/status"

python3 - "$gw_port" "$gateway_pid" "$clients" "$samples" "$after" "$asset" <<'PY'
import http.client, os, resource, socket, statistics, sys, threading, time
sys.path.insert(0, "bench")
from bench_peers import Api

gw_port, gateway_pid, clients, samples, after = (int(a) for a in sys.argv[1:6])
asset = sys.argv[6]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

api = Api(gw_port)
config = api.call("GET", "corvex/defaults")[1]
config.update(udpBindPort=0, udpTargetPort=0, tcpListenPort=0)
api.call("POST", "corvex/start", config)
api.call("POST", "corvex/discovered/select", {"deviceId": api.wait_for_device(lambda d: True)})
if api.call("POST", "corvex/connect")[1].get("sessionState") != "ACTIVE":
    sys.exit("unread_answers: connect to the vehicle failed")
if api.call("POST", "corvex/authority/request")[1].get("authorityState") != "CONTROLLER":
    sys.exit("unread_answers: no control of the vehicle")
api.close()

files = [os.path.join(d, f) for d, _, fs in os.walk("frontend/dist") for f in fs]
largest = os.path.join("frontend/dist", asset) if asset else max(files, key=os.path.getsize)
target = "/" + os.path.relpath(largest, "frontend/dist")

def descriptors():
    return len(os.listdir(f"/proc/{gateway_pid}/fd"))

def memory_kib(key):
    with open(f"/proc/{gateway_pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(key + ":"))

most = [0]
flooding = threading.Event()
flooding.set()
def watch():
    while flooding.is_set():
        most[0] = max(most[0], descriptors())
        time.sleep(0.005)
watcher = threading.Thread(target=watch)
watcher.start()

request = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
held, refused = [], 0
for _ in range(clients):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1448)
    s.settimeout(10)
    try:
        s.connect(("127.0.0.1", gw_port))
        s.sendall(request)
        held.append(s)
    except OSError:
        refused += 1
        s.close()
flooding.clear()
last_client = time.monotonic()
watcher.join()
time.sleep(0.5)  # lets the closes of the last clients' places land before the count

def timed(method, route, body=None):
    began = time.perf_counter()
    try:
        status = Api(gw_port, timeout=60).call(method, route, body)[0]
    except (OSError, http.client.HTTPException) as e:
        status = type(e).__name__
    return (time.perf_counter() - began) * 1000, status

def show(name, results):
    times = [t for t, _ in results]
    failed = sum(status != 200 for _, status in results)
    print(f"{name:10s} median {statistics.median(times):9.2f} ms  worst {max(times):9.2f} ms  failed {failed}")

print(f"{clients} clients asking for {target} ({os.path.getsize(largest)} bytes), {refused} not connected")
print(f"descriptors: most {most[0]} while the clients came, {descriptors()} after")
print(f"RSS: most {memory_kib('VmHWM') / 1024:.1f} MiB, {memory_kib('VmRSS') / 1024:.1f} MiB after")
show("snapshot", [timed("GET", "corvex/snapshot") for _ in range(samples)])
show("land", [timed("POST", "corvex/commands", {"kind": "land"}) for _ in range(samples)])

# The kernel's view of the gateway's port: sockets with bytes the client has
# not acknowledged, by whether the gateway has closed them (FIN-WAIT-1,
# CLOSING, LAST-ACK) or still holds them (ESTABLISHED, CLOSE-WAIT).
def unsent_answers():
    closed = still_open = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                local_port = int(fields[1].rsplit(":", 1)[1], 16)
                state, unsent = fields[3], int(fields[4].split(":")[0], 16)
                if local_port != gw_port:
                    continue
                if state in ("04", "09", "0B") and unsent > 1:  # the FIN takes one
                    closed += 1
                elif state in ("01", "08") and unsent > 0:
                    still_open += 1
    return closed, still_open

time.sleep(max(0.0, last_client + after - time.monotonic()))
closed, still_open = unsent_answers()
print(f"{after} s after the last client: {closed} closed and {still_open} open connections of the gateway's port "
      f"hold unsent answers")
PY
