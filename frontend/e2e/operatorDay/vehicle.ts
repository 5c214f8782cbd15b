import { spawn, type ChildProcess } from 'node:child_process';
import { simPath } from '../harness';
import { Announcer, deviceKey, displayName, type Announced } from './announcer';
import type { CommandAck } from './gatewayWire';
import { portOutsideHandouts } from '../ports';
import { Relay, RELAY_ADDRESSES, type RelayedConnection } from './relay';

// A frame as it landed on a vehicle: "hello"; an authority action ("claim",
// "renew", "release", "claim-preempt"); or a command ("command:land"). For
// flown commands, the command's name alone. `messageId` and `sentAt`: the
// frame's message id and when the station made it, by the station's clock;
// `at`: when it came (or was flown), by the vehicle's clock; `readAt`: when the
// runner read the vehicle's line. `line`: its place among all the vehicle's
// lines, which orders what a woken vehicle says within one millisecond.
export interface Arrival {
  kind: string;
  session: number;
  targets: number[];
  messageId: number;
  sentAt: number;
  at: number;
  readAt: number;
  line: number;
}

// The lease the vehicle says it has granted, from `at` on; session null: none.
// `unseen`: an end no station can see (the program died behind a held relay),
// so to the station the lease before it runs until it expires.
export interface LeaseFact {
  session: number | null;
  expiresAt: number;
  at: number;
  line: number;
  unseen?: boolean;
}

// A time the vehicle could not receive: what was sent meanwhile arrives at its
// end. `stalled`: the gateway's writes towards it waited (its other direction went on).
export interface Outage {
  why: 'paused' | 'held' | 'stalled' | 'dead';
  from: number;
  to: number | null;
}

// The vehicle's flight mode and arming as it said them, from `at` on:
// "landed", "taking-off", "hovering", "going-to", "velocity", "landing",
// "returning". A program starts landed and disarmed.
export interface FlightFact {
  mode: string;
  armed: boolean;
  position: [number, number, number];
  at: number;
  line: number;
}

export type VehicleStatus = 'alive' | 'paused' | 'dead';
export type StallReason = 'stall' | 'cut';

const READY_TIMEOUT_MS = 10_000;
const LINE_TIMEOUT_MS = 5_000;
// States a second: the page's default vehicle rate.
const STATE_RATE_HZ = 10;

// One simulated vehicle slot: the program (started, paused, killed and
// started again on the same ports), the relay in front of its link port, and
// its announcement at the relay's port.
export class VehicleSlot {
  readonly arrivals: Arrival[] = [];
  readonly flown: Arrival[] = [];
  readonly leases: LeaseFact[] = [];
  readonly outages: Outage[] = [];
  readonly flight: FlightFact[] = [];
  // When its state could reach a station: the program running, its publisher
  // going and its link not held. `to` null while it still does.
  readonly stateFlows: { from: number; to: number | null }[] = [];
  readonly output: string[] = [];
  // Lines read from the program over all its starts, and its deaths, in order.
  private linesRead = 0;
  status: VehicleStatus = 'dead';
  // Counts the program's starts; its sessions and leases end with each.
  incarnation = 0;
  startedAt = 0;
  // Set when the program ended without being told to.
  crashed: string | null = null;
  // When the relay last closed the link connections through it.
  droppedAt = 0;
  // Since when it has published without a break (valid while publishing).
  publishingSince = 0;
  private child: ChildProcess | null = null;
  private tcpPort = 0;
  private udpPort = 0;
  private readonly stallReasons = new Set<StallReason>();
  // Whether the program's publisher is stalled, as its last line said.
  private programStalled = false;
  private announced: Announced | null = null;

  private constructor(
    readonly name: string,
    readonly agentId: number,
    readonly relay: Relay,
    private readonly announcer: Announcer,
    private readonly newEndpointId: () => string,
  ) {}

  static async create(name: string, agentId: number, announcer: Announcer, newEndpointId: () => string): Promise<VehicleSlot> {
    let slot: VehicleSlot | null = null;
    const relay = await Relay.start(() => slot?.tcpPort ?? 0);
    slot = new VehicleSlot(name, agentId, relay, announcer, newEndpointId);
    await slot.start();
    return slot;
  }

  // The endpoint the gateway dials for it, as discovery lists it.
  get endpoint(): string {
    return `127.0.0.1:${this.relay.port}`;
  }

  // Every endpoint that reaches it: the listed one and one an operator may type instead.
  get endpoints(): string[] {
    return RELAY_ADDRESSES.map((address) => `${address}:${this.relay.port}`);
  }

  // The endpoint a connection through its relay was dialled at.
  endpointOf(connection: RelayedConnection): string {
    return `${connection.address}:${this.relay.port}`;
  }

  // Its flight as last said at `time` (landed before its first start).
  flightAt(time: number): FlightFact | null {
    let found: FlightFact | null = null;
    for (const fact of this.flight) {
      if (fact.at > time) break;
      found = fact;
    }
    return found;
  }

  // The flown line of a command a request sent, from `since` on: by the ids
  // the gateway answered the request with, else the first of its kind. One
  // answered by the same command on its way flies as that one.
  flownFor(kind: string, ack: CommandAck | null, since: number): Arrival | undefined {
    const id = ack?.alreadyOnItsWay ? ack.correlationId : ack?.messageId;
    const sent = (f: Arrival) => (ack ? f.session === ack.sessionId && f.messageId === id && f.sentAt >= since : f.at >= since);
    return this.flown.find((f) => f.kind === kind && sent(f));
  }

  // Off the ground by its own word: armed, or any mode but landed.
  airborneAt(time: number): boolean {
    const fact = this.flightAt(time);
    return !!fact && (fact.armed || fact.mode !== 'landed');
  }

  // The key it is listed under now; a started program announces a new one.
  get deviceKey(): string {
    return this.announced ? deviceKey(this.announced) : '';
  }

  get displayName(): string {
    return this.announced ? displayName(this.announced) : '';
  }

  get stalled(): boolean {
    return this.stallReasons.size > 0;
  }

  stalledFor(reason: StallReason): boolean {
    return this.stallReasons.has(reason);
  }

  get cut(): boolean {
    return this.relay.held;
  }

  // Sends its state: running, not paused and its publisher not stalled.
  get publishing(): boolean {
    return this.status === 'alive' && !this.stalled;
  }

  // Frames reach it as they are sent.
  get reachable(): boolean {
    return this.status === 'alive' && !this.relay.held;
  }

  async start(): Promise<void> {
    if (this.status !== 'dead') return;
    const first = this.tcpPort === 0;
    let lastFailure = '';
    // A restart on the same ports can meet them still held for a moment.
    for (let attempt = 0; attempt < 50; attempt += 1) {
      if (first) [this.tcpPort, this.udpPort] = [await portOutsideHandouts('tcp'), await portOutsideHandouts('udp')];
      const failure = await this.spawnProgram();
      if (failure === null) {
        this.endOutage('dead');
        this.flight.push({ mode: 'landed', armed: false, position: [0, 0, 0], at: this.startedAt, line: (this.linesRead += 1) });
        // A new program publishes; a stall in force (a cut path) holds it too.
        await this.applyStall();
        this.publishingSince = Date.now();
        this.noteFlow();
        this.announced = {
          endpointId: this.newEndpointId(),
          agentId: this.agentId,
          tcpPort: this.relay.port,
          udpPort: this.udpPort,
          startedAtMs: this.startedAt,
        };
        this.announcer.announce(this.announced);
        return;
      }
      lastFailure = failure;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`${this.name} did not start: ${lastFailure}`);
  }

  async kill(): Promise<void> {
    const child = this.child;
    if (!child || this.status === 'dead') return;
    this.markDead();
    const exited = new Promise<void>((done) => child.once('exit', () => done()));
    child.kill('SIGKILL');
    await exited;
  }

  pause(): void {
    if (this.status !== 'alive') return;
    this.child!.kill('SIGSTOP');
    this.status = 'paused';
    this.outages.push({ why: 'paused', from: Date.now(), to: null });
    this.noteFlow();
  }

  async resume(): Promise<void> {
    if (this.status !== 'paused') return;
    this.child!.kill('SIGCONT');
    this.status = 'alive';
    this.endOutage('paused');
    await this.applyStall();
    this.publishingSince = Date.now();
    this.noteFlow();
  }

  async setStalled(reason: StallReason, stalled: boolean): Promise<void> {
    if (stalled) this.stallReasons.add(reason);
    else this.stallReasons.delete(reason);
    await this.applyStall();
    this.publishingSince = Date.now();
    this.noteFlow();
  }

  hold(): void {
    if (this.relay.held) return;
    this.relay.hold();
    this.outages.push({ why: 'held', from: Date.now(), to: null });
    this.noteFlow();
  }

  // The gateway's writes towards it wait until released; what it sends goes on.
  async stallWrites(): Promise<void> {
    if (this.relay.writesStalled) return;
    await this.relay.stallWrites();
    this.outages.push({ why: 'stalled', from: Date.now(), to: null });
  }

  // The stall ends for the vehicle once what waited has reached it.
  async releaseWrites(): Promise<void> {
    if (!this.relay.writesStalled) return;
    await this.relay.releaseWrites();
    this.endOutage('stalled');
  }

  // Closes every link connection through the relay: the sessions on them end.
  drop(): void {
    this.droppedAt = Date.now();
    this.relay.drop();
  }

  // Whether the session opened last under this id still has its connection.
  connectionKept(session: number): boolean {
    const hello = [...this.arrivals].reverse().find((a) => a.kind === 'hello' && a.session === session);
    return !!hello && hello.at > this.droppedAt;
  }

  forward(): void {
    if (!this.relay.held) return;
    this.relay.forward();
    this.endOutage('held');
    this.noteFlow();
  }

  // Whether its state could reach a station at `time`.
  stateFlowsAt(time: number): boolean {
    return this.stateFlows.some((f) => f.from <= time && (f.to ?? Infinity) >= time);
  }

  // Since when its state has flowed without a break, at `time`; null when it does not.
  stateFlowingSince(time: number): number | null {
    const flow = this.stateFlows.find((f) => f.from <= time && (f.to ?? Infinity) >= time);
    return flow ? flow.from : null;
  }

  // Since when no state could reach a station, at `time`: -Infinity when it never could; null while it does.
  stateSilentSince(time: number): number | null {
    if (this.stateFlowsAt(time)) return null;
    let last = -Infinity;
    for (const f of this.stateFlows) if (f.to !== null && f.to <= time) last = Math.max(last, f.to);
    return last;
  }

  // Whether a link connection through its relay was open at `time`.
  linkedAt(time: number): boolean {
    return this.relay.connections.some((c) => c.openedAt <= time && (c.closedAt ?? Infinity) > time);
  }

  // Whether a link connection to it was open at `time` as the gateway could know it: one closed
  // while the relay held the close back stays open for the gateway until the relay forwards again.
  linkKnownAt(time: number): boolean {
    return this.relay.connections.some((c) => c.openedAt <= time && (c.closeTold ?? Infinity) > time);
  }

  // Opens or closes the interval of flowing state as its program, publisher and link now stand.
  private noteFlow(): void {
    const flows = this.status === 'alive' && !this.stalled && !this.relay.held;
    const open = this.stateFlows.at(-1);
    if (flows && (!open || open.to !== null)) this.stateFlows.push({ from: Date.now(), to: null });
    if (!flows && open && open.to === null) open.to = Date.now();
  }

  // Leaves for good: program, relay and announcement.
  async close(): Promise<void> {
    if (this.announced) this.announcer.withdraw(this.announced);
    await this.kill();
    await this.relay.stop();
  }

  // The lease it had granted at `time`, as far as its lines have told.
  leaseAt(time: number): LeaseFact | null {
    let found: LeaseFact | null = null;
    for (const fact of this.leases) {
      if (fact.at > time) break;
      found = fact;
    }
    return found;
  }

  // The lease as the vehicle last said it before the line `line`.
  leaseBefore(line: number): LeaseFact | null {
    let found: LeaseFact | null = null;
    for (const fact of this.leases) {
      if (fact.line >= line) break;
      found = fact;
    }
    return found;
  }

  // Brings the program's publisher to the stall wanted, once it runs: a
  // stopped program would take the pending signals in signal order, not in
  // the order they were sent.
  private async applyStall(): Promise<void> {
    if (this.status !== 'alive' || this.programStalled === this.stalled) return;
    const wanted = this.stalled;
    this.child!.kill(wanted ? 'SIGUSR1' : 'SIGUSR2');
    const deadline = Date.now() + LINE_TIMEOUT_MS;
    while (this.programStalled !== wanted && this.status === 'alive') {
      if (Date.now() > deadline) throw new Error(`${this.name} did not confirm its state publisher's change`);
      await new Promise((r) => setTimeout(r, 10));
    }
  }

  private endOutage(why: Outage['why']): void {
    for (const outage of this.outages) if (outage.why === why && outage.to === null) outage.to = Date.now();
  }

  private markDead(): void {
    const now = Date.now();
    this.status = 'dead';
    this.programStalled = false;
    // Its lease and sessions end with the program, without a line saying so.
    this.leases.push({ session: null, expiresAt: 0, at: now, line: (this.linesRead += 1), unseen: this.relay.held });
    for (const outage of this.outages) if (outage.why === 'paused' && outage.to === null) outage.to = now;
    this.outages.push({ why: 'dead', from: now, to: null });
    this.noteFlow();
    if (this.announced) this.announcer.withdraw(this.announced);
  }

  // Starts the program; null once it is ready, else why it is not.
  private spawnProgram(): Promise<string | null> {
    const args = ['--agent-id', String(this.agentId), '--tcp-port', String(this.tcpPort), '--udp-port', String(this.udpPort)];
    args.push('--announce-port', '0', '--rate', String(STATE_RATE_HZ));
    // A group of its own: a vehicle held by SIGSTOP in the runner's group gets
    // SIGHUP from the kernel when that group is orphaned (its shell exits).
    const child = spawn(simPath, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    return new Promise((done) => {
      let ready = false;
      let pending = '';
      let errors = '';
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        done('no ready line');
      }, READY_TIMEOUT_MS);
      child.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
      child.stdout!.on('data', (chunk: Buffer) => {
        const lines = (pending + chunk.toString()).split('\n');
        pending = lines.pop()!;
        for (const line of lines) {
          const started = /^sim_vehicle ready tcp=(\d+) udp=(\d+)$/.exec(line);
          if (started && !ready) {
            ready = true;
            clearTimeout(timer);
            this.child = child;
            this.tcpPort = Number(started[1]);
            this.udpPort = Number(started[2]);
            this.status = 'alive';
            this.incarnation += 1;
            this.startedAt = Date.now();
            done(null);
          } else if (ready) {
            this.read(line);
          }
        }
      });
      child.once('error', (error) => done(error.message));
      child.once('exit', (code, signal) => {
        if (!ready) {
          clearTimeout(timer);
          done(`exited (${code ?? signal}): ${errors.trim()}`);
        } else if (this.child === child && this.status !== 'dead') {
          this.crashed = `${this.name} ended by itself (${code ?? signal}): ${errors.trim()}`;
          this.markDead();
        }
      });
    });
  }

  private read(line: string): void {
    const at = Date.now();
    const said = (this.linesRead += 1);
    if (!line.startsWith('sim_vehicle frame ')) {
      this.output.push(`${at} ${line}`);
      if (this.output.length > 200) this.output.shift();
    }
    const frame = /^sim_vehicle (command|session|authority|command-frame) ([\w-]+) session=(\d+) target=([\d,]*) id=(\d+) sent=(\d+) at=(\d+)$/.exec(line);
    if (frame) {
      const [, words, name, session, targets, messageId, sentAt, came] = frame;
      const arrival: Arrival = {
        kind: words === 'command-frame' ? `command:${name}` : name,
        session: Number(session),
        targets: targets ? targets.split(',').map(Number) : [],
        messageId: Number(messageId),
        sentAt: Number(sentAt),
        at: Number(came),
        readAt: at,
        line: said,
      };
      (words === 'command' ? this.flown : this.arrivals).push(arrival);
      return;
    }
    const lease = /^sim_vehicle lease (?:session=(\d+) expires=(\d+)|none)$/.exec(line);
    if (lease) {
      this.leases.push({ session: lease[1] ? Number(lease[1]) : null, expiresAt: Number(lease[2] ?? 0), at, line: said });
      return;
    }
    const flight = /^sim_vehicle flight ([\w-]+) armed=([01]) x=(\S+) y=(\S+) z=(\S+)$/.exec(line);
    if (flight) {
      const position: [number, number, number] = [Number(flight[3]), Number(flight[4]), Number(flight[5])];
      this.flight.push({ mode: flight[1], armed: flight[2] === '1', position, at, line: said });
      return;
    }
    const state = /^sim_vehicle state (stalled|resumed)$/.exec(line);
    if (state) this.programStalled = state[1] === 'stalled';
  }
}
