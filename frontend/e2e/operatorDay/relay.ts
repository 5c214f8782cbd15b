import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createConnection, createServer, type AddressInfo, type Server, type Socket } from 'node:net';
import { fileURLToPath } from 'node:url';

// One connection through the relay: the gateway's side and the vehicle's.
// `closedAt` is when one side closed it, also while the relay held it;
// `closeTold` when the gateway's side had the close: at once, unless the
// relay held the vehicle's close back (a cut cable carries none), then when it
// forwards again.
export interface RelayedConnection {
  id: number;
  // The address the gateway dialled, one of RELAY_ADDRESSES.
  address: string;
  openedAt: number;
  closedAt: number | null;
  closeTold: number | null;
  // Which side ended it first: the gateway, the vehicle, or the relay itself (a drop).
  closedBy: 'gateway' | 'vehicle' | 'relay' | null;
}

// What the relay keeps back for one side while it holds: the bytes sent
// towards it, then whether the other side ended.
interface Held {
  chunks: Buffer[];
  bytes: number;
  ended: boolean;
}

// Beyond this much held back, the relay stops reading the sender, whose own
// buffers then fill as they would behind a cut cable.
const HELD_BYTES = 64 * 1024;

interface Pair extends RelayedConnection {
  gateway: Socket;
  vehicle: Socket;
  toGateway: Held;
  toVehicle: Held;
}

// The addresses the relay answers at, one port for both: the first is the
// one discovery lists, the second one an operator may type for the same vehicle.
export const RELAY_ADDRESSES = ['127.0.0.1', '127.0.0.2'];
const FRONT_PROGRAM = fileURLToPath(new URL('./relayFront.py', import.meta.url));
const FRONT_ANSWER_MS = 5_000;
// What waited in a stall (the gateway's send buffer, at most a few hundred
// kilobytes) passes at the front's pace well within this.
const CAUGHT_UP_MS = 10_000;

// A TCP relay in front of one vehicle's link port. It forwards, holds (passes
// nothing on in either direction without closing anything, as a cut cable
// does; what was sent meanwhile, and a close, arrive on restore), drops
// (closes every connection through it at once), or stalls the gateway's
// writes: its front, which the gateway connects to with small socket
// buffers, stops reading until released.
export class Relay {
  readonly connections: RelayedConnection[] = [];
  private readonly pairs = new Set<Pair>();
  private holding = false;
  private stalling = false;
  private nextId = 1;
  private readonly answers: ((line: string) => void)[] = [];
  private readonly caughtUp: (() => void)[] = [];
  private stopping = false;
  // Set when the front ended without being told to.
  crashed: string | null = null;

  private constructor(
    private readonly server: Server,
    private readonly front: ChildProcess,
    readonly port: number,
    private readonly targetPort: () => number,
  ) {
    createInterface({ input: front.stdout! }).on('line', (line) => {
      if (line === 'caught up') this.caughtUp.splice(0).forEach((done) => done());
      else this.answers.shift()?.(line);
    });
    front.once('exit', (code, signal) => {
      if (!this.stopping) this.crashed = `the relay's front at port ${port} ended by itself (${code ?? signal})`;
    });
  }

  static async start(targetPort: () => number): Promise<Relay> {
    const server = createServer();
    await new Promise<void>((done, fail) => {
      server.once('error', fail);
      server.listen(0, '127.0.0.1', () => done());
    });
    const inner = (server.address() as AddressInfo).port;
    const front = spawn('python3', [FRONT_PROGRAM, String(inner), ...RELAY_ADDRESSES], { stdio: ['pipe', 'pipe', 'inherit'] });
    const port = await new Promise<number>((done, fail) => {
      const lines = createInterface({ input: front.stdout! });
      lines.once('line', (line) => {
        lines.close();
        done(Number(line));
      });
      front.once('error', fail);
      front.once('exit', (code) => fail(new Error(`the relay's front ended (${code}) before it listened`)));
    });
    const relay = new Relay(server, front, port, targetPort);
    server.on('connection', (socket) => relay.accept(socket));
    return relay;
  }

  get held(): boolean {
    return this.holding;
  }

  get writesStalled(): boolean {
    return this.stalling;
  }

  // The gateway's writes wait from the moment this resolves until release.
  async stallWrites(): Promise<void> {
    await this.order('stall', 'stalled');
    this.stalling = true;
  }

  // Resolves once the gateway's writes are read again and what waited has been passed on.
  async releaseWrites(): Promise<void> {
    if (!this.stalling) return;
    this.stalling = false;
    const caughtUp = new Promise<void>((done, fail) => {
      const timer = setTimeout(() => fail(new Error("the relay's front did not catch up after a stall")), CAUGHT_UP_MS);
      this.caughtUp.push(() => {
        clearTimeout(timer);
        done();
      });
    });
    await this.order('release', 'released');
    await caughtUp;
  }

  private order(text: string, answer: string): Promise<void> {
    return new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`the relay's front did not answer "${text}"`)), FRONT_ANSWER_MS);
      this.answers.push((line) => {
        clearTimeout(timer);
        if (line === answer) done();
        else fail(new Error(`the relay's front answered "${line}" to "${text}"`));
      });
      this.front.stdin!.write(`${text}\n`);
    });
  }

  hold(): void {
    this.holding = true;
  }

  forward(): void {
    this.holding = false;
    for (const pair of [...this.pairs]) {
      release(pair.vehicle, pair.toVehicle);
      release(pair.gateway, pair.toGateway);
      if (pair.toGateway.ended) pair.closeTold ??= Date.now();
      pair.gateway.resume();
      pair.vehicle.resume();
    }
  }

  drop(): void {
    for (const pair of [...this.pairs]) this.close(pair);
  }

  // Connections open at `time` that have closed since.
  closedSince(time: number): RelayedConnection[] {
    return this.connections.filter((c) => c.openedAt <= time && c.closedAt !== null && c.closedAt >= time);
  }

  async stop(): Promise<void> {
    this.stopping = true;
    this.drop();
    const exited = new Promise<void>((done) => (this.front.exitCode !== null ? done() : this.front.once('exit', () => done())));
    this.front.stdin!.end();
    await exited;
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private accept(gateway: Socket): void {
    gateway.setNoDelay(true);
    const vehicle = createConnection({ host: '127.0.0.1', port: this.targetPort() });
    vehicle.setNoDelay(true);
    const pair: Pair = {
      id: this.nextId++,
      address: gateway.remoteAddress ?? RELAY_ADDRESSES[0],
      openedAt: Date.now(),
      closedAt: null,
      closeTold: null,
      closedBy: null,
      gateway,
      vehicle,
      toGateway: { chunks: [], bytes: 0, ended: false },
      toVehicle: { chunks: [], bytes: 0, ended: false },
    };
    this.pairs.add(pair);
    this.connections.push(pair);
    // By hand rather than piped: a pipe cannot be held.
    const sides = [
      [gateway, vehicle, pair.toVehicle],
      [vehicle, gateway, pair.toGateway],
    ] as const;
    for (const [from, to, held] of sides) {
      from.on('data', (chunk: Buffer) => {
        if (!this.holding) {
          to.write(chunk);
          return;
        }
        held.chunks.push(chunk);
        held.bytes += chunk.length;
        if (held.bytes > HELD_BYTES) from.pause();
      });
      // A close is passed on after what was sent before it.
      from.on('end', () => {
        pair.closedBy ??= from === gateway ? 'gateway' : 'vehicle';
        pair.closedAt ??= Date.now();
        held.ended = true;
        if (from === gateway || !this.holding) pair.closeTold ??= Date.now();
        if (!this.holding) release(to, held);
      });
      from.on('error', () => {
        pair.closedBy ??= from === gateway ? 'gateway' : 'vehicle';
        this.close(pair);
      });
      from.on('close', () => {
        if (gateway.closed && vehicle.closed) this.pairs.delete(pair);
      });
    }
  }

  // Closes both sides at once, losing what they still hold.
  private close(pair: Pair): void {
    pair.closedBy ??= 'relay';
    pair.closedAt ??= Date.now();
    pair.closeTold ??= Date.now();
    this.pairs.delete(pair);
    pair.gateway.destroy();
    pair.vehicle.destroy();
  }
}

// Passes on what was held for one side, then its close.
function release(to: Socket, held: Held): void {
  for (const chunk of held.chunks.splice(0)) to.write(chunk);
  held.bytes = 0;
  if (held.ended) to.end();
}
