"""Loopback peers and an API client for the gateway's benchmark scripts."""
import http.client
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time


class Api:
    """The gateway's /api/v1 over one keep-alive connection of its own."""

    def __init__(self, port, timeout=30):
        self.port, self.timeout, self.conn = port, timeout, None

    def call(self, method, route, body=None):
        """(status, JSON answer); a connection the gateway closed is opened anew once."""
        data = None if body is None else json.dumps(body)
        headers = {} if body is None else {"Content-Type": "application/json"}
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
            try:
                self.conn.request(method, "/api/v1/" + route, body=data, headers=headers)
                answer = self.conn.getresponse()
                text = answer.read()
                if answer.will_close:
                    self.close()
                return answer.status, json.loads(text) if text else {}
            except (OSError, http.client.HTTPException):
                self.close()
                if attempt:
                    raise

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def wait_for_device(self, matches, seconds=10):
        """The id of the first discovered device for which matches(device) holds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for device in self.call("GET", "corvex/snapshot")[1]["discoveredDevices"]:
                if matches(device):
                    return device["id"]
            time.sleep(0.1)
        raise SystemExit("no such device was discovered")


class SilentDevice:
    """Accepts TCP connections on loopback, reads what comes and never answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        held = []
        while True:
            readable, _, _ = select.select([self.listener] + held, [], [])
            for s in readable:
                if s is self.listener:
                    held.append(self.listener.accept()[0])
                elif not s.recv(65536):
                    held.remove(s)
                    s.close()


def announcement(agent_id, tcp_port, endpoint_id, sequence):
    lines = ["CORVEX_ENDPOINT_DISCOVERY_V1", f"endpoint_id={endpoint_id}",
             f"display_name=ostrale_uav{agent_id}_{endpoint_id}", "display_name_prefix=ostrale_uav",
             "agent_type=uav", f"agent_id={agent_id}", "role=vehicle", "node_name=bench_peer",
             f"tcp_listen_port={tcp_port}", f"udp_bind_port={tcp_port}", "protocol_version=0.1.0",
             "capabilities=", "started_at_ms=1", f"sequence={sequence}", "discovery_period_ms=200"]
    return ("\n".join(lines) + "\n").encode()


def announce_forever(discovery_port, tcp_port, agent_id, stop, endpoint_id=None):
    """Announces a device at tcp_port on loopback five times a second until stop is set."""
    endpoint_id = endpoint_id or f"b{tcp_port % 10000:04d}"
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sequence = 0
    while not stop.is_set():
        sequence += 1
        sender.sendto(announcement(agent_id, tcp_port, endpoint_id, sequence), ("127.0.0.1", discovery_port))
        stop.wait(0.2)


def closed_by_peer(s):
    """Whether the far end of s has closed it (nothing unread before the close)."""
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class CuttableRelay:
    """A loopback TCP relay in front of a target port, one target connection
    per accepted client. cut() stops forwarding without closing anything, as a
    network that has gone would: bytes wait unread and closes go unnoticed.
    restore() forwards again; a client that closed during the cut is not
    passed on: its target connection is held open and silent for good, as the
    far end of a vanished station never hears of its end."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self.forwarding = threading.Event()
        self.forwarding.set()
        self.lock = threading.Lock()
        self.pairs = []  # [client, target], both open
        self.stranded = []  # target connections whose client went during a cut
        threading.Thread(target=self._accept, daemon=True).start()
        threading.Thread(target=self._forward, daemon=True).start()

    def cut(self):
        self.forwarding.clear()

    def restore(self):
        with self.lock:
            for pair in list(self.pairs):
                if closed_by_peer(pair[0]):
                    self.pairs.remove(pair)
                    pair[0].close()
                    self.stranded.append(pair[1])
        self.forwarding.set()

    def _accept(self):
        while True:
            client = self.listener.accept()[0]
            try:
                target = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.pairs.append([client, target])

    def _forward(self):
        while True:
            if not self.forwarding.wait(0.05):
                continue
            with self.lock:
                partner = {}
                for client, target in self.pairs:
                    partner[client], partner[target] = target, client
            if not partner:
                time.sleep(0.02)
                continue
            readable, _, _ = select.select(list(partner), [], [], 0.05)
            for s in readable:
                if not self.forwarding.is_set():
                    break
                try:
                    data = s.recv(65536)
                    if data:
                        partner[s].sendall(data)
                        continue
                except OSError:
                    pass
                with self.lock:
                    self.pairs = [p for p in self.pairs if s not in p]
                s.close()
                partner[s].close()


def run_congested_relay(target_port, rate):
    """The relay of CongestedRelay, run in the process it starts; prints its port."""
    listener = socket.socket()
    # A small receive buffer, and a small segment size that keeps the
    # client's send buffer small too: what the client writes waits at its
    # sender, not in flight.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 256)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    client = listener.accept()[0]
    target = socket.create_connection(("127.0.0.1", target_port))

    def back():
        try:
            while data := target.recv(65536):
                client.sendall(data)
        except OSError:
            pass  # either side gone: the relay's work is over

    threading.Thread(target=back, daemon=True).start()
    due = time.monotonic()
    try:
        while data := client.recv(max(1, rate // 100)):
            target.sendall(data)
            due = max(due, time.monotonic() - 0.01) + len(data) / rate
            time.sleep(max(0.0, due - time.monotonic()))
    except OSError:
        pass


class CongestedRelay:
    """A loopback TCP relay in front of a target port for one client, in a
    process of its own: towards the target it passes at most `rate` bytes a
    second, the other way everything at once, as a congested radio link would."""

    def __init__(self, target_port, rate):
        here = os.path.dirname(os.path.abspath(__file__))
        self.process = subprocess.Popen(
            [sys.executable, "-c", f"import bench_peers; bench_peers.run_congested_relay({target_port}, {rate})"],
            cwd=here, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.terminate()
        self.process.wait()


class ThrottledNamespace:
    """A network namespace of its own, joined to this one by a veth pair whose
    way into the namespace the kernel throttles to `rate` bytes a second (a
    token bucket with a short queue: what does not fit within `latency_ms` is
    dropped, as by a radio modem); the way out is not throttled, though the
    acknowledgements of what comes out share the way in. What a peer here
    writes towards the namespace waits in its own socket. Needs root, ip and
    tc; `run` gives the command line of a program in it."""

    _made = 0

    def __init__(self, rate, burst=1600, latency_ms=50):
        ThrottledNamespace._made += 1
        tag = f"{os.getpid() % 100000}x{ThrottledNamespace._made}"
        self.name, host_end, self._far_end = f"tlvk{tag}", f"tlvh{tag}", f"tlvv{tag}"
        subnet = (os.getpid() + ThrottledNamespace._made) % 250 + 1
        self.here, self.address = f"10.231.{subnet}.1", f"10.231.{subnet}.2"
        self._host_end = None
        self._ip("netns", "add", self.name)
        try:
            self._ip("link", "add", host_end, "type", "veth", "peer", "name", self._far_end)
            self._host_end = host_end
            self._ip("link", "set", self._far_end, "netns", self.name)
            self._ip("addr", "add", f"{self.here}/30", "dev", host_end)
            self._ip("link", "set", host_end, "up")
            for args in (("addr", "add", f"{self.address}/30", "dev", self._far_end),
                         ("link", "set", self._far_end, "up"), ("link", "set", "lo", "up")):
                self._ip("-n", self.name, *args)
            subprocess.run(["tc", "qdisc", "add", "dev", host_end, "root", "tbf", "rate", f"{rate * 8}bit",
                            "burst", str(burst), "latency", f"{latency_ms}ms"], check=True)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def available():
        """Whether this process may make one (root, with ip and tc)."""
        return os.geteuid() == 0 and all(shutil.which(tool) for tool in ("ip", "tc"))

    @staticmethod
    def _ip(*args):
        subprocess.run(["ip", *args], check=True, capture_output=True)

    def run(self, argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def close(self):
        """Ends what still runs in the namespace and removes it with the veth pair."""
        pids = subprocess.run(["ip", "netns", "pids", self.name], capture_output=True, text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self._host_end:
            subprocess.run(["ip", "link", "del", self._host_end], capture_output=True)
            self._host_end = None
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)


def run_holding_relay(target_port):
    """The relay of HoldingRelay, run in the process it starts; prints its
    port, then takes "hold" and "release" on its input, answering each."""
    listener = socket.socket()
    # As in run_congested_relay: what the client writes while held waits at
    # its sender after a few frames.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 256)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    client = listener.accept()[0]
    target = socket.create_connection(("127.0.0.1", target_port))
    forwarding = threading.Event()
    forwarding.set()

    def back():
        try:
            while data := target.recv(65536):
                client.sendall(data)
        except OSError:
            pass  # either side gone: the relay's work is over

    def forth():
        try:
            while True:
                forwarding.wait()
                readable, _, _ = select.select([client], [], [], 0.02)
                if readable and forwarding.is_set():
                    data = client.recv(65536)
                    if not data:
                        return
                    target.sendall(data)
        except OSError:
            pass

    threading.Thread(target=back, daemon=True).start()
    threading.Thread(target=forth, daemon=True).start()
    for line in sys.stdin:
        (forwarding.clear if line.strip() == "hold" else forwarding.set)()
        print("ok", flush=True)


class HoldingRelay:
    """A loopback TCP relay in front of a target port for one client, in a
    process of its own, with small buffers towards the target. hold() stops
    reading what the client sends, so that the client's writes stall after a
    few frames, as behind a link that stopped; release() forwards again."""

    def __init__(self, target_port):
        here = os.path.dirname(os.path.abspath(__file__))
        self.process = subprocess.Popen(
            [sys.executable, "-c", f"import bench_peers; bench_peers.run_holding_relay({target_port})"],
            cwd=here, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def _tell(self, word):
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()
        self.process.stdout.readline()

    def hold(self):
        self._tell("hold")

    def release(self):
        self._tell("release")

    def close(self):
        self.process.terminate()
        self.process.wait()


class _FloodConnection:
    """One flood client's connection to the gateway, opened without waiting."""

    def __init__(self, port, narrow=False):
        self.sock = socket.socket()
        if narrow:
            # A few kilobytes in flight, as over a network: the gateway's write waits on the reader.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1448)
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", port))
        self.started, self.due, self.buffer, self.need = False, 0.0, bytearray(), None


def _run_flood(port, clients, narrow, step):
    """Steps each client's connection when it is due, opening it anew whenever
    the gateway ends it, until "stop" arrives on stdin; then prints how many
    the gateway ended and how many answers the clients read."""
    stop = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.readline(), stop.set()), daemon=True).start()
    conns = [_FloodConnection(port, narrow) for _ in range(clients)]
    counts = {"ended": 0, "answers": 0}
    print("ok", flush=True)
    while not stop.is_set():
        now = time.monotonic()
        for i, c in enumerate(conns):
            if now < c.due:
                continue
            try:
                step(c, now, counts)
            except BlockingIOError:  # still connecting, or nothing to take yet
                c.due = now + 0.01
            except OSError:
                c.sock.close()
                counts["ended"] += 1
                conns[i] = _FloodConnection(port, narrow)
        time.sleep(0.01)
    for c in conns:
        c.sock.close()
    print(counts["ended"], counts["answers"], flush=True)


TRICKLED_HEADER = (b"POST /api/v1/corvex/commands HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n")


def run_trickled_requests(port, clients, every):
    """Each client sends the header of a POST with a Content-Length, then its
    body a byte every `every` seconds."""
    def step(c, now, counts):
        c.sock.send(b" " if c.started else TRICKLED_HEADER)
        c.started, c.due = True, now + every
    _run_flood(port, clients, False, step)


SNAPSHOT_REQUEST = b"GET /api/v1/corvex/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def run_slow_readers(port, clients, chunk, every):
    """Each client asks for the snapshot again and again on one connection,
    one answer ahead (the next asked before the last is read), taking `chunk`
    bytes every `every` seconds through a small receive window."""
    def step(c, now, counts):
        if not c.started:
            c.sock.send(SNAPSHOT_REQUEST * 2)
            c.started = True
        data = c.sock.recv(chunk)
        if not data:
            raise ConnectionResetError
        c.buffer += data
        c.due = now + every
        if c.need is None and b"\r\n\r\n" in c.buffer:
            head, _, _ = bytes(c.buffer).partition(b"\r\n\r\n")
            length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:"))
            c.need = len(head) + 4 + length
        if c.need is not None and len(c.buffer) >= c.need:
            del c.buffer[:c.need]
            c.need = None
            counts["answers"] += 1
            c.sock.send(SNAPSHOT_REQUEST)
    _run_flood(port, clients, True, step)


UNREAD_POST = (b"POST /api/v1/corvex/discovery/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Content-Length: 0\r\n\r\n")


def run_unread_posts(port, clients, per_second):
    """Each of `clients` clients opens `per_second` connections a second,
    each with a tiny receive buffer, posts a discovery start (an operation
    answered with a snapshot of some kilobytes) and never reads; a connection
    the gateway ends is closed. Prints "ok", then, once "stop" arrives on
    stdin, how many connections the gateway ended and how many were opened."""
    stop = threading.Event()
    watch = select.epoll()
    lock = threading.Lock()
    held, counts = {}, {"ended": 0, "opened": 0}

    def client():
        due = time.monotonic()
        while not stop.is_set():
            # A connect that waited is not made up for with a burst.
            due = max(due + 1 / per_second, time.monotonic())
            time.sleep(max(0.0, due - time.monotonic()))
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            s.settimeout(5)
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(UNREAD_POST)
            except OSError:
                s.close()
                continue
            with lock:
                held[s.fileno()] = s
                counts["opened"] += 1
                # Only its end is watched: the answer stays unread.
                watch.register(s.fileno(), select.EPOLLRDHUP)

    def reap():
        while not stop.is_set():
            for fd, _ in watch.poll(0.05):
                with lock:
                    watch.unregister(fd)
                    held.pop(fd).close()
                    counts["ended"] += 1

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    threads.append(threading.Thread(target=reap, daemon=True))
    for t in threads:
        t.start()
    print("ok", flush=True)
    sys.stdin.readline()
    stop.set()
    for t in threads:
        t.join()
    with lock:
        for s in held.values():
            s.close()
        print(counts["ended"], counts["opened"], flush=True)


def goto_request(x, y, z):
    body = json.dumps({"kind": "goto", "xM": x, "yM": y, "zM": z, "yawRad": 0}).encode()
    return (b"POST /api/v1/corvex/commands HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def run_pipelined_gotos(port, per_second, gotos, receive_buffer):
    """Opens `per_second` connections a second, each with a receive buffer
    of `receive_buffer` bytes, and sends `gotos` go-tos near home on each in
    one write, never reading an answer; a connection the gateway ends is
    closed. Prints "ok", then, once "stop" arrives on stdin, how many
    connections the gateway ended and how many were opened."""
    stop = threading.Event()
    watch = select.epoll()
    lock = threading.Lock()
    held, counts = {}, {"ended": 0, "opened": 0}
    burst = goto_request(0.5, 0.5, 1.5) * gotos

    def client():
        due = time.monotonic()
        while not stop.is_set():
            # A connect that waited is not made up for with a burst.
            due = max(due + 1 / per_second, time.monotonic())
            time.sleep(max(0.0, due - time.monotonic()))
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            s.settimeout(5)
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(burst)
            except OSError:
                s.close()
                continue
            with lock:
                held[s.fileno()] = s
                counts["opened"] += 1
                # Only its end is watched: the answers stay unread.
                watch.register(s.fileno(), select.EPOLLRDHUP)

    def reap():
        while not stop.is_set():
            for fd, _ in watch.poll(0.05):
                with lock:
                    watch.unregister(fd)
                    held.pop(fd).close()
                    counts["ended"] += 1

    threads = [threading.Thread(target=client, daemon=True), threading.Thread(target=reap, daemon=True)]
    for t in threads:
        t.start()
    print("ok", flush=True)
    sys.stdin.readline()
    stop.set()
    for t in threads:
        t.join()
    with lock:
        for s in held.values():
            s.close()
        print(counts["ended"], counts["opened"], flush=True)


class Flood:
    """A flood of local clients (run_trickled_requests, run_slow_readers,
    run_unread_posts or run_pipelined_gotos with its arguments) in a process of its own; close()
    ends it and returns the two numbers the runner prints (connections the
    gateway ended, and answers the clients read or connections opened)."""

    def __init__(self, runner, *args):
        here = os.path.dirname(os.path.abspath(__file__))
        call = f"import bench_peers; bench_peers.{runner}({', '.join(repr(a) for a in args)})"
        self.process = subprocess.Popen([sys.executable, "-c", call], cwd=here, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()

    def close(self):
        self.process.stdin.write("stop\n")
        self.process.stdin.flush()
        ended, answers = (int(w) for w in self.process.stdout.readline().split())
        self.process.wait()
        return ended, answers


class VehicleLog:
    """Follows the simulated vehicle's log as it grows: when each line holding
    `words` arrived (to about a millisecond)."""

    def __init__(self, path, words):
        self.path, self.words, self.arrivals = path, words, []
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        threading.Thread(target=self._follow, daemon=True).start()

    def close(self):
        """Stops following the log."""
        self.stopped.set()

    def _follow(self):
        with open(self.path) as log:
            log.seek(0, os.SEEK_END)
            pending = ""
            while not self.stopped.is_set():
                text = log.read()
                if not text:
                    time.sleep(0.001)
                    continue
                now = time.perf_counter()
                *lines, pending = (pending + text).split("\n")
                with self.lock:
                    self.arrivals += [now for line in lines if self.words in line]

    def count(self):
        with self.lock:
            return len(self.arrivals)

    def arrival(self, index, seconds):
        """When line `index` (counted from 0) arrived, or None when it does not within `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            with self.lock:
                if len(self.arrivals) > index:
                    return self.arrivals[index]
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.001)
