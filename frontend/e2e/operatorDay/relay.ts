import { createConnection, createServer, type AddressInfo, type Server, type Socket } from 'node:net';

// One connection through the relay: the gateway's side and the vehicle's.
export interface RelayedConnection {
  id: number;
  openedAt: number;
  closedAt: number | null;
}

interface Pair extends RelayedConnection {
  gateway: Socket;
  vehicle: Socket;
}

// A TCP relay in front of one vehicle's link port. It forwards, holds (stops
// forwarding in both directions without closing anything, as a cut cable
// does; what was sent meanwhile arrives on restore, and so does a close), or
// drops (closes every connection through it at once).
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
    for (const pair of this.pairs) {
      pair.gateway.pause();
      pair.vehicle.pause();
    }
  }

  forward(): void {
    this.holding = false;
    for (const pair of this.pairs) {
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
    const pair: Pair = { id: this.nextId++, openedAt: Date.now(), closedAt: null, gateway, vehicle };
    this.pairs.add(pair);
    this.connections.push(pair);
    if (this.holding) {
      gateway.pause();
      vehicle.pause();
    }
    // By hand rather than piped: a pipe resumes its source by itself once the
    // other side drains, which would end a hold.
    gateway.on('data', (chunk) => vehicle.write(chunk));
    vehicle.on('data', (chunk) => gateway.write(chunk));
    for (const socket of [gateway, vehicle]) {
      socket.on('end', () => this.close(pair));
      socket.on('error', () => this.close(pair));
      socket.on('close', () => this.close(pair));
    }
  }

  private close(pair: Pair): void {
    if (pair.closedAt !== null) return;
    pair.closedAt = Date.now();
    this.pairs.delete(pair);
    pair.gateway.destroy();
    pair.vehicle.destroy();
  }
}
