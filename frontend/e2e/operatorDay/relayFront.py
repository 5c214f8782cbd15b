"""The side of a vehicle's relay that the gateway connects to, in the operator's
day: a loopback TCP front with small socket buffers that passes everything on
to the relay behind it. Told "stall" on stdin, it stops reading what the
gateway writes until told "release", so that the gateway's own writes wait, as
behind a congested radio link; it answers "stalled" or "released" once the
order is in force. What waited is then passed on at a radio link's pace, not
at once, and "caught up" said once none waits. Node cannot set a socket's
buffer sizes; this can.

Usage: python3 relayFront.py TARGET_PORT ADDRESS... (prints the port it
listens on, the same at every address)."""

import fcntl
import os
import selectors
import socket
import sys
import termios
import time

# Small buffers on the gateway's connections: a few kilobytes of frames fill
# what the gateway can hand its kernel, and its next write waits.
RECEIVE_BUFFER_BYTES = 2048
SEGMENT_BYTES = 256
# What waits for one side before the other is no longer read.
PENDING_BYTES = 64 * 1024
# After a stall, what waited goes on at 200 KB/s, a fast radio link's pace,
# until none waits: the vehicle answers it as it comes, not all at one instant.
PACE_BYTES = 4096
PACE_SECONDS = 0.02


# Listeners at one port for every address, or None when the port the first
# was given is taken at another.
def listen(addresses):
    listeners = []
    port = 0
    for address in addresses:
        listener = socket.socket()
        listeners.append(listener)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER_BYTES)
        listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, SEGMENT_BYTES)
        try:
            listener.bind((address, port))
        except OSError:
            for one in listeners:
                one.close()
            return None
        listener.listen(64)
        listener.setblocking(False)
        port = listener.getsockname()[1]
    return listeners


class Side:
    def __init__(self, sock, from_gateway):
        self.sock = sock
        self.from_gateway = from_gateway
        self.peer = None
        self.out = bytearray()  # what waits to be written to this side
        self.ended = False  # this side sent its end
        self.shut = False  # this side was sent the other's end


class Front:
    def __init__(self, target_port, addresses):
        self.target_port = target_port
        self.selector = selectors.DefaultSelector()
        self.sides = set()
        self.stalled = False
        self.pacing = False
        self.budget = 0
        self.refill_at = 0.0
        self.orders = b""
        listeners = None
        while listeners is None:
            listeners = listen(addresses)
        self.port = listeners[0].getsockname()[1]
        for listener in listeners:
            self.selector.register(listener, selectors.EVENT_READ, "accept")
        self.selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "order")

    def run(self):
        print(self.port, flush=True)
        while True:
            self.pace()
            for key, events in self.selector.select(PACE_SECONDS if self.pacing else None):
                if key.data == "accept":
                    self.accept(key.fileobj)
                elif key.data == "order":
                    read = os.read(sys.stdin.fileno(), 4096)
                    if not read:
                        return
                    self.orders += read
                    while b"\n" in self.orders:
                        line, self.orders = self.orders.split(b"\n", 1)
                        if not self.order(line.decode().strip()):
                            return
                else:
                    self.serve(key.data, events)

    # While pacing, each period gives the gateway's sides a new budget to be
    # read within; pacing ends once nothing of theirs waits.
    def pace(self):
        if not self.pacing or time.monotonic() < self.refill_at:
            return
        waiting = 0
        for side in self.sides:
            if side.from_gateway:
                waiting += int.from_bytes(fcntl.ioctl(side.sock, termios.FIONREAD, b"\0" * 4), "little")
        self.pacing = waiting > 0
        if not self.pacing:
            print("caught up", flush=True)
        self.budget = PACE_BYTES
        self.refill_at = time.monotonic() + PACE_SECONDS
        for side in list(self.sides):
            self.watch(side)

    def order(self, line):
        if line not in ("stall", "release"):
            return False
        self.stalled = line == "stall"
        self.pacing = not self.stalled
        self.refill_at = 0.0
        for side in list(self.sides):
            self.watch(side)
        print("stalled" if self.stalled else "released", flush=True)
        return True

    def accept(self, listener):
        try:
            gateway, _ = listener.accept()
        except BlockingIOError:
            return
        # From the address the gateway dialled, so the relay behind can tell
        # which of the vehicle's endpoints each connection is for.
        try:
            vehicle = socket.create_connection(("127.0.0.1", self.target_port), source_address=(listener.getsockname()[0], 0))
        except OSError:
            gateway.close()
            return
        a, b = Side(gateway, True), Side(vehicle, False)
        a.peer, b.peer = b, a
        for side in (a, b):
            side.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            side.sock.setblocking(False)
            self.sides.add(side)
            self.watch(side)

    # Reads a side unless the gateway's side is stalled, it ended, or the
    # other side is behind; writes it while something waits for it.
    def watch(self, side):
        if side not in self.sides:
            return
        events = 0
        held_back = side.from_gateway and (self.stalled or (self.pacing and self.budget <= 0))
        if not side.ended and not held_back and len(side.peer.out) < PENDING_BYTES:
            events |= selectors.EVENT_READ
        if side.out:
            events |= selectors.EVENT_WRITE
        registered = side.sock in self.selector.get_map()
        if events == 0:
            if registered:
                self.selector.unregister(side.sock)
        elif registered:
            self.selector.modify(side.sock, events, side)
        else:
            self.selector.register(side.sock, events, side)

    def serve(self, side, events):
        try:
            paced = side.from_gateway and self.pacing
            if events & selectors.EVENT_READ and not (paced and self.budget <= 0):
                data = side.sock.recv(min(65536, self.budget) if paced else 65536)
                if paced:
                    self.budget -= len(data)
                if data:
                    side.peer.out += data
                else:
                    side.ended = True
                self.pass_end(side.peer)
            if events & selectors.EVENT_WRITE and side in self.sides:
                sent = side.sock.send(side.out)
                del side.out[:sent]
                self.pass_end(side)
        except BlockingIOError:
            pass
        except OSError:
            self.close(side)
            return
        if side in self.sides:
            self.watch(side)
            self.watch(side.peer)

    # The other side's end, passed on after what it sent before it.
    def pass_end(self, side):
        if side.peer.ended and not side.out and not side.shut:
            side.shut = True
            try:
                side.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        if side.shut and side.peer.shut:
            self.close(side)

    def close(self, side):
        for one in (side, side.peer):
            if one in self.sides:
                self.sides.discard(one)
                if one.sock in self.selector.get_map():
                    self.selector.unregister(one.sock)
                one.sock.close()


if __name__ == "__main__":
    Front(int(sys.argv[1]), sys.argv[2:] or ["127.0.0.1"]).run()
