"""Local clients of the gateway that hold its connections, in the operator's
day: each either trickles the body of a POST (its header says more bytes than
ever come quickly) or asks for snapshots and reads their answers a few bytes
at a time through a small receive buffer. A client whose connection ends opens
another at once, so that they keep the gateway's places full. Told "stop" on
stdin (or at its end), it closes them all and prints what it saw.

Usage: python3 slowClients.py PORT COUNT trickle|slow-read
Prints "ready" once every client has sent its first bytes, then on stop
"opened N ended M" (connections opened, and ended by the gateway)."""

import selectors
import socket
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


class Clients:
    def __init__(self, port, count, mode):
        self.port = port
        self.count = count
        self.mode = mode
        self.selector = selectors.DefaultSelector()
        self.socks = {}
        self.opened = 0
        self.ended = 0
        self.selector.register(sys.stdin.fileno(), selectors.EVENT_READ)

    def request(self):
        host = f"Host: 127.0.0.1:{self.port}\r\n"
        if self.mode == "trickle":
            return (
                "POST /api/v1/corvex/discovered/select HTTP/1.1\r\n" + host +
                f"Content-Type: application/json\r\nContent-Length: {BODY_BYTES}\r\n\r\n"
            ).encode()
        return ("GET /api/v1/corvex/snapshot HTTP/1.1\r\n" + host + "\r\n").encode() * PIPELINED

    def open(self):
        sock = socket.socket()
        if self.mode == "slow-read":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER_BYTES)
        try:
            sock.connect(("127.0.0.1", self.port))
            sock.sendall(self.request())
        except OSError:
            sock.close()
            self.ended += 1
            return
        sock.setblocking(False)
        self.opened += 1
        self.socks[sock] = 0

    def close(self, sock):
        del self.socks[sock]
        sock.close()

    # One round: a byte of each trickled body, or a few bytes of each answer.
    def tick(self):
        for sock in list(self.socks):
            try:
                if self.mode == "trickle":
                    sent = self.socks[sock]
                    if sent < BODY_BYTES - 1:
                        sock.send(b" ")
                        self.socks[sock] = sent + 1
                else:
                    if not sock.recv(READ_BYTES):
                        raise OSError("ended")
            except BlockingIOError:
                pass
            except OSError:
                self.ended += 1
                self.close(sock)
        while len(self.socks) < self.count:
            self.open()

    def run(self):
        for _ in range(self.count):
            self.open()
        print("ready", flush=True)
        period = TRICKLE_SECONDS if self.mode == "trickle" else READ_SECONDS
        next_tick = time.monotonic() + period
        while True:
            timeout = max(0.0, next_tick - time.monotonic())
            # Only stdin is watched: the clients are served at their own pace.
            if self.selector.select(timeout):
                return
            if time.monotonic() >= next_tick:
                self.tick()
                next_tick = time.monotonic() + period

    def stop(self):
        for sock in list(self.socks):
            self.close(sock)
        print(f"opened {self.opened} ended {self.ended}", flush=True)


if __name__ == "__main__":
    clients = Clients(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])
    try:
        clients.run()
    finally:
        clients.stop()
