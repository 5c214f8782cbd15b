import { createConnection, createServer, type AddressInfo, type Server, type Socket } from 'node:net';

// One connection through the relay: the gateway's side and the vehicle's.
// `closedAt` is when one side closed it, also while the relay held it.
export interface RelayedConnection {
  id: number;
  openedAt: number;
  closedAt: number | null;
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

// A TCP relay in front of one vehicle's link port. It forwards, holds (passes
// nothing on in either direction without closing anything, as a cut cable
// does; what was sent meanwhile, and a close, arrive on restore), or drops
// (closes every connection through it at once).
export class Relay {
  readonly connections: RelayedConnection[] = [];
  private readonly pairs = new Set<Pair>();
  private holding = false;
  private nextId = 1;

  private constructor(
    private readonly server: Server,
    readonly port: number,
    private readonly targetPort: () => number,
  ) {}

  static async start(targetPort: () => number): Promise<Relay> {
    const server = createServer();
    await new Promise<void>((done, fail) => {
      server.once('error', fail);
      server.listen(0, '127.0.0.1', () => done());
    });
    const relay = new Relay(server, (server.address() as AddressInfo).port, targetPort);
    server.on('connection', (socket) => relay.accept(socket));
    return relay;
  }

  get held(): boolean {
    return this.holding;
  }

  hold(): void {
    this.holding = true;
  }

  forward(): void {
    this.holding = false;
    for (const pair of [...this.pairs]) {
      release(pair.vehicle, pair.toVehicle);
      release(pair.gateway, pair.toGateway);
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
    this.drop();
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private accept(gateway: Socket): void {
    gateway.setNoDelay(true);
    const vehicle = createConnection({ host: '127.0.0.1', port: this.targetPort() });
    vehicle.setNoDelay(true);
    const pair: Pair = {
      id: this.nextId++,
      openedAt: Date.now(),
      closedAt: null,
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
        pair.closedAt ??= Date.now();
        held.ended = true;
        if (!this.holding) release(to, held);
      });
      from.on('error', () => this.close(pair));
      from.on('close', () => {
        if (gateway.closed && vehicle.closed) this.pairs.delete(pair);
      });
    }
  }

  // Closes both sides at once, losing what they still hold.
  private close(pair: Pair): void {
    pair.closedAt ??= Date.now();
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
