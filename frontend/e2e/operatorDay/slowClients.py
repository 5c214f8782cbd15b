"""Local clients of the gateway that crowd it, in the operator's day. By mode:

- trickle: each trickles the body of a POST (its header says more bytes than
  ever come quickly), so that the gateway must end it at its request deadline;
- slow-read: each asks for snapshots and reads the answers a few bytes at a
  time through a small receive buffer;
- post-never-read: new connections every moment, each posting a harmless
  operation with a tiny receive buffer and never reading its answer;
- goto-flood: keep-alive connections, each sending go-tos near home as fast as
  they are answered.

A trickling or slow-reading client whose connection ends opens another at
once, so that they keep the gateway's places full. Told "stop" on stdin (or
at its end), it closes them all and prints what it saw as one JSON line:
connections opened, those the gateway ended, the oldest age a connection
reached before the gateway ended it or the stop came (`oldestMs`), for those
opened at least `boundMs` before the stop how many outlived it
(`outlived`), and the flood's answers by status.

Usage: python3 slowClients.py PORT COUNT MODE BOUND_MS
Prints "ready" once every client has sent its first bytes."""

import json
import resource
import selectors
import socket
import struct
import sys
import time

# A body that takes a minute at the trickle's pace; it never completes while they run.
BODY_BYTES = 4096
TRICKLE_SECONDS = 0.5
# A small receive buffer and a few bytes a read: the gateway's answer waits in its own socket.
RECEIVE_BUFFER_BYTES = 2048
READ_BYTES = 16
READ_SECONDS = 0.2
# Snapshots asked for at once on a connection: their answers outgrow what the kernel holds for it.
PIPELINED = 4
# Those that post and never read: the smallest receive buffer the kernel gives.
TINY_BUFFER_BYTES = 256
# How often the connections are looked at for an end the gateway made.
LOOK_SECONDS = 0.1
# Go-tos near home, at the height the vehicles hover.
GOTO_BODY = b'{"kind":"goto","xM":0.3,"yM":-0.2,"zM":1.5,"yawRad":0}'
# TCP states of a connection the other side ended (closed, or its close received).
ENDED_STATES = {7, 8, 9}  # CLOSE, CLOSE_WAIT, LAST_ACK


def now_ms():
    return int(time.time() * 1000)


def ended_by_peer(sock):
    try:
        state = struct.unpack("B", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1))[0]
    except OSError:
        return True
    return state in ENDED_STATES


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.opened = now_ms()
        self.sent = 0
        self.answer = b""


class Clients:
    def __init__(self, port, count, mode, bound_ms):
        self.port = port
        self.count = count
        self.mode = mode
        self.bound_ms = bound_ms
        self.selector = selectors.DefaultSelector()
        self.conns = {}
        self.opened = 0
        self.ended = 0
        self.oldest_ms = 0
        self.outlived = 0
        self.statuses = {}
        self.selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")

    def head(self, method, path, length):
        return (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {length}\r\n\r\n").encode()

    def request(self):
        if self.mode == "trickle":
            return self.head("POST", "/api/v1/corvex/discovered/select", BODY_BYTES)
        if self.mode == "slow-read":
            return ("GET /api/v1/corvex/snapshot HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port).encode() * PIPELINED
        if self.mode == "post-never-read":
            return self.head("POST", "/api/v1/corvex/discovery/start", 0)
        return self.head("POST", "/api/v1/corvex/commands", len(GOTO_BODY)) + GOTO_BODY

    def open(self):
        sock = socket.socket()
        if self.mode == "slow-read":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER_BYTES)
        if self.mode == "post-never-read":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, TINY_BUFFER_BYTES)
        try:
            sock.connect(("127.0.0.1", self.port))
            sock.sendall(self.request())
        except OSError:
            sock.close()
            self.ended += 1
            return
        sock.setblocking(False)
        self.opened += 1
        conn = Connection(sock)
        self.conns[sock] = conn
        if self.mode == "goto-flood":
            self.selector.register(sock, selectors.EVENT_READ, conn)

    def close(self, sock, by_peer):
        conn = self.conns.pop(sock)
        if self.mode == "goto-flood":
            self.selector.unregister(sock)
        age = now_ms() - conn.opened
        self.oldest_ms = max(self.oldest_ms, age)
        if by_peer:
            self.ended += 1
            if age >= self.bound_ms:
                self.outlived += 1
        sock.close()

    # One round: a byte of each trickled body, a few bytes of each answer,
    # and an end the gateway made to any of them.
    def tick(self):
        for sock in list(self.conns):
            conn = self.conns[sock]
            try:
                if self.mode == "trickle" and conn.sent < BODY_BYTES - 1 and time.monotonic() >= getattr(conn, "next_byte", 0):
                    sock.send(b" ")
                    conn.sent += 1
                    conn.next_byte = time.monotonic() + TRICKLE_SECONDS
                elif self.mode == "slow-read" and time.monotonic() >= getattr(conn, "next_read", 0):
                    conn.next_read = time.monotonic() + READ_SECONDS
                    if not sock.recv(READ_BYTES):
                        raise OSError("ended")
            except BlockingIOError:
                pass
            except OSError:
                self.close(sock, True)
                continue
            if self.mode != "goto-flood" and ended_by_peer(sock):
                self.close(sock, True)
        if self.mode in ("trickle", "slow-read"):
            while len(self.conns) < self.count:
                self.open()

    # A flood connection's answer, read whole, and its next go-to.
    def serve(self, conn):
        try:
            data = conn.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.close(conn.sock, True)
            self.open()
            return
        conn.answer += data
        while b"\r\n\r\n" in conn.answer:
            head, rest = conn.answer.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(rest) < length:
                return
            status = head.split(b" ", 2)[1].decode()
            self.statuses[status] = self.statuses.get(status, 0) + 1
            conn.answer = rest[length:]
            try:
                conn.sock.sendall(self.request())
            except OSError:
                self.close(conn.sock, True)
                self.open()
                return

    def run(self):
        for _ in range(self.count if self.mode != "post-never-read" else 1):
            self.open()
        print("ready", flush=True)
        opened_since = time.monotonic()
        next_look = time.monotonic() + LOOK_SECONDS
        while True:
            timeout = max(0.0, next_look - time.monotonic())
            for key, _ in self.selector.select(timeout):
                if key.data == "stdin":
                    return
                self.serve(key.data)
            if time.monotonic() >= next_look:
                # Those that never read come as a steady stream: COUNT a second.
                if self.mode == "post-never-read":
                    due = int((time.monotonic() - opened_since) * self.count) - self.opened
                    for _ in range(max(0, due)):
                        self.open()
                self.tick()
                next_look = time.monotonic() + LOOK_SECONDS

    def stop(self):
        stopped = now_ms()
        for sock in list(self.conns):
            conn = self.conns[sock]
            if stopped - conn.opened >= self.bound_ms and self.mode == "trickle":
                self.outlived += 1
            self.close(sock, False)
        print(json.dumps({"opened": self.opened, "ended": self.ended, "oldestMs": self.oldest_ms,
                          "outlived": self.outlived, "statuses": self.statuses}), flush=True)


if __name__ == "__main__":
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    clients = Clients(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    try:
        clients.run()
    finally:
        clients.stop()
