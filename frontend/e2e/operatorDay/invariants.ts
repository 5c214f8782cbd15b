import { readFileSync, readdirSync } from 'node:fs';
import { carrierOf, endpointText, refusedAtOnce, RUNTIME_SIDE_DIFFERS, type Operation, type Snapshot } from './operations';
import { flownOf, judgeFate, newFateMemory, type FateMemory } from './fate';
import { sessionDueUp } from './known';
import { describeLeft, leftToSay, type LeftToSay } from './leftSaid';
import type { LeftRecord } from './gatewayWire';
import type { PageRule } from './pageVerdicts';
import type { RelayedConnection } from './relay';
import type { Arrival, VehicleSlot } from './vehicle';
import type { FillBurst, World } from './world';

// What a check sees: the world, when the step ended, and the first snapshot read after it.
export interface CheckContext {
  world: World;
  stepEnd: number;
  snapshot: Snapshot;
  // The read that answered `snapshot`.
  observed: Operation;
  // A further snapshot, for checks that wait for a condition.
  read(): Promise<Snapshot | null>;
  // Whether this is the last check of the run, after its last step.
  final: boolean;
}

// What the checks keep between steps.
export interface CheckMemory {
  // Arrivals already judged, per vehicle, and the commands they were matched with.
  judged: WeakMap<VehicleSlot, number>;
  matched: WeakSet<Operation>;
  // The request each command frame was matched with, and what followed each Land or Return.
  sentBy: WeakMap<Arrival, Operation>;
  fate: FateMemory;
  // The session's vehicle as last seen, when it last changed, and how many snapshots were looked at.
  sessionEndpoint: string | null;
  vehicleChangedAt: number;
  observationsSeen: number;
  // The gateway's peaks during warm-up, once it is over.
  warmUpPeak: { descriptors: number; rssKiB: number } | null;
  // Connects with a configuration judged so far.
  configsJudged: number;
  // Lands and Returns answered 200 judged so far, those still awaited at the
  // vehicle that held the lease, and the arrivals already matched with one.
  recoveriesJudged: number;
  recoveriesAwaited: AwaitedRecovery[];
  arrivalsMatched: WeakSet<Arrival>;
  // Since when the runner has meant the page to be live without a break; null while it does not.
  pageMeantSince: number | null;
}

interface AwaitedRecovery {
  operation: Operation;
  vehicle: VehicleSlot;
  session: number;
}

export const newCheckMemory = (): CheckMemory => ({
  judged: new WeakMap(),
  matched: new WeakSet(),
  sentBy: new WeakMap(),
  fate: newFateMemory(),
  sessionEndpoint: null,
  vehicleChangedAt: 0,
  observationsSeen: 0,
  warmUpPeak: null,
  configsJudged: 0,
  recoveriesJudged: 0,
  recoveriesAwaited: [],
  arrivalsMatched: new WeakSet(),
  pageMeantSince: null,
});

// What a check found: the text of what broke, null when the invariant held,
// undefined when there was nothing it speaks of (no session, no control, ...);
// what broke of another rule found while judging this one names that rule.
export type Verdict = string | { rule: string; text: string } | null | undefined;

// One row of the invariant table: a name and its check. A check that counts
// what it had to judge itself (in the world's ledger) says so; of the others,
// each check with something to check counts as one thing had and judged.
export interface Invariant {
  name: string;
  check(context: CheckContext): Promise<Verdict>;
  ownLedger?: boolean;
}

// Bounds, each from the rule it stands for:
// state is "fresh" when it was received within this long;
const FRESH_STATE_MS = 1_000;
// fresh state, a Land or a Return is due within this long of the step or request;
const DUE_MS = 1_000;
// a frame is printed by the vehicle within this long of its sending on an idle link;
const DELIVERY_MS = 300;
// the gateway answers a command well within the runner's own request timeout;
const ANSWER_AWAITED_MS = 30_000;
// what was sent to a vehicle while it was paused or its link held arrives within this long of the end;
const RELEASED_MS = 300;
// the vehicle tells of a changed lease within its check period (50 ms) and the pipe's delay;
const LEASE_LINE_MS = 150;
// the monitor drops control when the vehicle has not confirmed the lease for the lease's
// length, counted from when the confirmation was drained (up to a maintenance tick, 100 ms,
// after the grant) and checked once per tick (another 100 ms); with scheduling on a busy
// machine, it may say CONTROLLER this long after the vehicle's lease ran out;
const LAPSE_MS = 400;
// a flight command older than its lifetime when the vehicle takes it (a few
// milliseconds after it says it arrived) is dropped there unflown;
const COMMAND_LIFETIME_MS = 1_000;
const TAKEN_AFTER_ARRIVAL_MS = 50;
// the gateway's descriptors and memory after warm-up stay within these of the warm-up's peak.
const WARM_UP_MS = 20_000;
const DESCRIPTOR_HEADROOM = 64;
const RSS_HEADROOM_KIB = 64 * 1024;
// Growth over the run, for runs too short for the warm-up's bound to mean
// something: the lowest reading of each block of steps, against that of the
// block after the first (the set-up's). Descriptors come and go with requests
// and the clients' kept-alive connections (idle for up to 4 s), but their low
// point over a block of some seconds stays; memory fills bounded tables over
// a run, a few KiB a step. A write stall's fill fills them with kilobyte
// feature names at once (300 logs, 200 events, the threads' allocator arenas):
// 7 to 28 MiB measured, flat after that.
const GROWTH_BLOCK = { steps: 15, ms: 10_000 };
const DESCRIPTOR_GROWTH = 24;
const RSS_GROWTH_FLOOR_KIB = 32 * 1024;
const RSS_GROWTH_PER_STEP_KIB = 48;

// The monitor logs dropped events at most every 5 s: a line may come that much after what it counts.
const DROPS_LOGGED_WITHIN_MS = 6_000;

// The gateway records a vehicle it left in the air at once; a read after a step may come just before.
const LEFT_RECORDED_MS = 1_000;

// A page that opens within its 30 s and settles each step within 5 s has judged
// something well within this, while the runner means it to be live.
const PAGE_JUDGED_MS = 60_000;

const STATE_EVENTS = new Set(['px4State', 'vehicleCoreState']);

// The session the newest applied state came with, and its sender's agent id.
function newestStateSession(s: Snapshot): { session: number; source: number } | null {
  for (let i = s.events.length - 1; i >= 0; i -= 1) {
    const event = s.events[i];
    if (!STATE_EVENTS.has(event.eventType)) continue;
    const found = /^session=(\d+) source=(\d+) /.exec(event.summary);
    return found ? { session: Number(found[1]), source: Number(found[2]) } : null;
  }
  return null;
}

// When the runtime now running was started: sessions count again from 1 with each runtime.
function runtimeStartedAt(world: World, before: number): number {
  return world.log.latest(['start'], (o) => o.status === 200 && o.sentAt <= before)?.sentAt ?? 0;
}

// The vehicles that a session of this id was opened with (in the running runtime when any).
function sessionVehicles(world: World, session: number, at: number): VehicleSlot[] {
  const since = runtimeStartedAt(world, at);
  const opened = (v: VehicleSlot, from: number) => v.arrivals.some((a) => a.kind === 'hello' && a.session === session && a.at >= from && a.at <= at);
  const now = world.vehicles.filter((v) => opened(v, since));
  return now.length > 0 ? now : world.vehicles.filter((v) => opened(v, 0));
}

// The earliest the frame can have been sent: a vehicle that was paused or
// whose link was held gets what was sent meanwhile when that ends.
function earliestSend(vehicle: VehicleSlot, arrival: Arrival): number {
  let from = arrival.at;
  for (let changed = true; changed; ) {
    changed = false;
    for (const outage of vehicle.outages) {
      if (outage.why !== 'dead' && outage.from < from && (outage.to ?? Infinity) >= from - RELEASED_MS) {
        from = outage.from;
        changed = true;
      }
    }
  }
  return from - DELIVERY_MS;
}

// The lease length the monitor asks for.
const LEASE_LENGTH_MS = 3_000;

// Until when a claim or renewal of the session that reached the vehicle
// just before it was paused may have been granted: its runtime can answer
// before the program, paused, tells of the lease. Null when there is none.
function grantUntoldWhilePaused(vehicle: VehicleSlot, session: number): number | null {
  const asked = [...vehicle.arrivals].reverse().find((a) => a.session === session && (a.kind === 'claim' || a.kind === 'renew'));
  if (!asked || vehicle.leases.some((fact) => fact.session === session && fact.at >= asked.at)) return null;
  const paused = vehicle.outages.some((o) => o.why === 'paused' && o.from >= asked.at && o.from - asked.at <= LEASE_LINE_MS);
  return paused ? asked.at + LEASE_LENGTH_MS : null;
}

// Whether the vehicle held this session's lease at some time in [from, to].
function leaseHeld(vehicle: VehicleSlot, session: number, from: number, to: number): boolean {
  const facts = vehicle.leases;
  for (let i = 0; i < facts.length; i += 1) {
    const fact = facts[i];
    if (fact.session !== session) continue;
    const start = fact.at - LEASE_LINE_MS;
    const next = facts[i + 1];
    const end = Math.min(fact.expiresAt, next && !next.unseen ? next.at : Infinity);
    if (start <= to && end >= from) return true;
  }
  return false;
}

const describe = (s: Snapshot) =>
  `session ${s.sessionId} (${s.sessionState}), link ${s.linkState}, peerReady ${s.peerReady}, authority ${s.authorityState}, ` +
  `state age ${s.telemetryAgeMs ?? 'none'} ms${s.telemetryFresh ? ' (fresh)' : ''}`;

// Whether one of these endpoints reaches the vehicle.
const reaches = (vehicle: VehicleSlot, endpoints: Set<string>) => vehicle.endpoints.some((e) => endpoints.has(e));

// Whether a frame that landed on `vehicle` was asked for: null when it was,
// 'waiting' while the request that sent it may still be answered, else why not.
function frameVerdict(world: World, vehicle: VehicleSlot, arrival: Arrival): string | null | 'waiting' {
  const log = world.log;
  // The frame says when the station made it; a release can follow the answer to the exit that caused it.
  const from = Math.min(arrival.sentAt, earliestSend(vehicle, arrival));
  const to = arrival.at;
  const what = `${arrival.kind} session=${arrival.session} target=[${arrival.targets}] at ${vehicle.name} (agent ${vehicle.agentId})`;
  if (arrival.kind === 'hello') {
    const asked = log.overlapping(from, to, (o) => o.route === 'connect' && reaches(vehicle, log.connectTargets(o)));
    return asked.length > 0 ? null : `${what}: no connect to it was in flight`;
  }
  if (arrival.targets.length !== 1 || arrival.targets[0] !== vehicle.agentId) return `${what}: not addressed to its agent id`;
  const ownSession = vehicle.arrivals.some((a) => a.kind === 'hello' && a.session === arrival.session && a.at <= arrival.at);
  if (!ownSession) return `${what}: a session this vehicle never opened`;
  const wasSessionVehicle = (o: Operation) => reaches(vehicle, log.sessionEndpoints(o.sentAt, o.doneAt ?? to));
  if (arrival.kind === 'claim' || arrival.kind === 'claim-preempt') {
    const asked = log.overlapping(from, to, (o) => o.route === 'authority/request' && wasSessionVehicle(o));
    return asked.length > 0 ? null : `${what}: no request for control of it was in flight`;
  }
  if (arrival.kind === 'renew') {
    return reaches(vehicle, log.sessionEndpoints(from, to)) ? null : `${what}: it was not the session's vehicle`;
  }
  if (arrival.kind === 'release') {
    const asked = log.overlapping(from, to, (o) => o.route === 'stop' || o.route === 'start' || o.route === 'exit' || (o.route === 'connect' && o.status === 200));
    return asked.length > 0 ? null : `${what}: nobody stopped, ended, exited or confirmed a switch`;
  }
  if (arrival.kind.startsWith('command:')) {
    const kind = arrival.kind.slice('command:'.length);
    const sent = commandSender(world, vehicle, arrival, kind);
    if (sent === 'waiting') return sent;
    if (!sent) {
      // Local clients' go-tos: the runner counts the flood, not each of them.
      if (kind === 'goto' && world.floods.some((f) => arrival.at >= f.from && arrival.at <= f.until)) return null;
      return `${what} (message ${arrival.messageId}, made at ${arrival.sentAt}): no such command to it was sent`;
    }
    if (!wasSessionVehicle(sent)) return `${what}: the ${kind} ${sent.client} sent at ${sent.sentAt}, answered on that session, went to a vehicle that was not the session's`;
    world.memory.matched.add(sent);
    world.memory.sentBy.set(arrival, sent);
    return null;
  }
  return null;
}

// The request that sent a command frame, by what the frame says: the one the
// gateway answered with the frame's session and message id; else, once those
// in flight are answered, one it gave no such answer (a failure, or none at
// all) to the session's vehicle that did not go down with its connection.
// Either was in the gateway's hands when the frame was made.
export function commandSender(world: World, vehicle: VehicleSlot, arrival: Arrival, kind: string, now = Date.now()): Operation | undefined | 'waiting' {
  const log = world.log;
  const made = arrival.sentAt;
  const inHands = (o: Operation) => o.reachedAt !== null && o.reachedAt <= made && (o.doneAt ?? Infinity) >= made;
  const candidates = log.overlapping(made, made, (o) => o.route === 'commands' && o.detail === kind && !world.memory.matched.has(o) && inHands(o));
  const answered = candidates.find((o) => o.ack?.sessionId === arrival.session && o.ack.messageId === arrival.messageId);
  if (answered) return answered;
  if (candidates.some((o) => o.doneAt === null) && now < made + ANSWER_AWAITED_MS) return 'waiting';
  return candidates.find(
    (o) => o.ack === null && o.status !== 400 && reaches(vehicle, log.sessionEndpoints(o.sentAt, o.doneAt ?? arrival.at)) && !lostWithItsConnection(vehicle, o.doneAt ?? made),
  );
}

// Each frame come to a vehicle since the last call judged as asked for, and
// matched with the request that sent it; a frame whose request may still be
// answered waits, and those after it on its vehicle with it.
function judgeNewFrames(world: World): string | null | undefined {
  let any = false;
  for (const vehicle of world.vehicles) {
    let next = world.memory.judged.get(vehicle) ?? 0;
    for (; next < vehicle.arrivals.length; next += 1) {
      const verdict = frameVerdict(world, vehicle, vehicle.arrivals[next]);
      if (verdict === 'waiting') break;
      any = true;
      if (verdict) return verdict;
    }
    world.memory.judged.set(vehicle, next);
  }
  return any ? null : undefined;
}

// Whether what the gateway wrote towards the vehicle at `at` went down with
// the link connection that carried it: the relay held that connection and
// then closed it, losing what it held.
export function lostWithItsConnection(vehicle: VehicleSlot, at: number): boolean {
  // One closed in the millisecond of `at` was still open for what was written by then.
  const carrying = vehicle.relay.connections.filter((c) => c.openedAt <= at && (c.closedAt ?? Infinity) >= at);
  const heldTillClosed = (c: RelayedConnection) => vehicle.outages.some((o) => o.why === 'held' && o.from <= at && (o.to ?? Infinity) >= c.closedAt!);
  return carrying.length > 0 && carrying.every((c) => c.closedBy === 'relay' && heldTillClosed(c));
}

// Of `count` events the monitor said it dropped at `at`, those that no fill
// burst of that time had answers left to account for; what a burst accounts
// for is used up.
export function excuseDrops(bursts: FillBurst[], at: number, count: number): number {
  let left = count;
  for (const burst of bursts) {
    if (at < burst.from || at > burst.until) continue;
    const excused = Math.min(left, burst.events);
    burst.events -= excused;
    left -= excused;
  }
  return left;
}

export function gatewayFigures(world: World): { descriptors: number; rssKiB: number } | null {
  const pid = world.gateway.pid;
  if (pid === null) return null;
  try {
    const descriptors = readdirSync(`/proc/${pid}/fd`).length;
    const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return { descriptors, rssKiB: rss ? Number(rss[1]) : 0 };
  } catch {
    return null;
  }
}

// When the session's vehicle last changed, as far as the snapshots answered so far tell.
function switchTime(world: World): number {
  const memory = world.memory;
  const operations = world.log.operations;
  for (; memory.observationsSeen < operations.length; memory.observationsSeen += 1) {
    const o = operations[memory.observationsSeen];
    if (o.doneAt === null) break;
    const endpoint = o.seen?.sessionEndpoint ?? null;
    if (endpoint !== null && memory.sessionEndpoint !== null && endpoint !== memory.sessionEndpoint) {
      // The earliest connect that can have made the switch bounds it from below.
      const previous = world.log.lastObservationBefore(o.sentAt);
      const connects = world.log.overlapping(previous?.sentAt ?? o.sentAt, o.doneAt, (c) => c.route === 'connect');
      memory.vehicleChangedAt = Math.min(...connects.map((c) => c.sentAt), o.sentAt);
    }
    if (endpoint !== null) memory.sessionEndpoint = endpoint;
  }
  return memory.vehicleChangedAt;
}

// Endpoints the session may have by the runner's own record when `read` was
// sent: what the connects since the last one answered 200 dialled, that one
// included, since the runtime last started or stopped.
function lastDialled(world: World, read: Operation): Set<string> {
  const log = world.log;
  const before = read.sentAt;
  const reset = log.latest(['start', 'stop', 'exit'], (o) => o.status === 200 && o.doneAt !== null && o.doneAt <= before);
  const since = reset?.sentAt ?? 0;
  const answered = log.latest(['connect'], (o) => o.status === 200 && o.doneAt !== null && o.doneAt <= before && o.sentAt >= since);
  const from = answered?.sentAt ?? since;
  const dialled = new Set<string>();
  for (const connect of log.byRoute('connect')) {
    if (connect.sentAt < since || connect.sentAt > read.doneAt! || (connect.doneAt !== null && connect.doneAt < from) || refusedAtOnce(connect)) continue;
    for (const target of log.connectTargets(connect)) dialled.add(target);
  }
  return dialled;
}

// Where the session's vehicle cannot receive at `time`, when what was sent
// reaches it: the end of the pause or hold then under way, or null while it lasts.
function receivedBy(vehicle: VehicleSlot, time: number): number | null {
  let at = time;
  for (let changed = true; changed; ) {
    changed = false;
    for (const outage of vehicle.outages) {
      if (outage.why === 'dead' || outage.from > at || (outage.to !== null && outage.to < at)) continue;
      if (outage.to === null) return null;
      if (outage.to > at) {
        at = outage.to;
        changed = true;
      }
    }
  }
  return at;
}

// The vehicle that held this session's lease when the command was sent, by its own lines.
function leaseHolder(world: World, session: number, at: number): VehicleSlot | null {
  return sessionVehicles(world, session, at).find((v) => leaseHeld(v, session, at, at)) ?? null;
}

// Whether the connection that carried the session at the vehicle ended for a
// reason outside the station after `since`: the relay dropped it, it closed
// while the relay held it (a cut cable carries nothing, a close neither) or
// read nothing from the gateway (a write left waiting past the gateway's
// limit ends the link, with what its kernel still held), or the program died.
function connectionBroken(vehicle: VehicleSlot, session: number, since: number): boolean {
  if (!vehicle.connectionKept(session)) return true;
  const hello = [...vehicle.arrivals].reverse().find((a) => a.kind === 'hello' && a.session === session);
  if (vehicle.outages.some((o) => o.why === 'dead' && hello !== undefined && o.from >= hello.at)) return true;
  const heldAt = (time: number) =>
    vehicle.outages.some((o) => (o.why === 'held' || o.why === 'stalled') && o.from <= time && (o.to ?? Infinity) >= time);
  return vehicle.relay.connections.some((c) => c.openedAt <= since && c.closedAt !== null && c.closedAt >= since && heldAt(c.closedAt));
}

// How a Land or Return answered 200 fared at the vehicle that held its
// session's lease when it was sent: flown (null), still on its way, excused
// (null: the relay broke the connection, the program died, or the lease ran
// out while the vehicle could not hear), or why it broke the rule.
function recoveryVerdict(world: World, { operation: o, vehicle, session }: AwaitedRecovery): string | null | 'waiting' {
  const memory = world.memory;
  // The frame sent by it on the session it was answered on, as the frames' check matched them.
  const frame = vehicle.arrivals.find((a) => memory.sentBy.get(a) === o && a.session === session && !memory.arrivalsMatched.has(a));
  // Past `time`, less what the runner was itself behind since.
  const past = (time: number) => world.lateness.productPart(time, Date.now()) > 0;
  const what = () => {
    const beside = world.log.overlapping(o.sentAt, o.doneAt!, (x) => x !== o && x.route !== 'snapshot').map((x) => `${x.route} (${x.client})`);
    return `${o.detail} by ${o.client} at ${o.sentAt} was answered 200 on session ${session}, whose lease ${vehicle.name} held,${beside.length > 0 ? ` beside ${[...new Set(beside)].join(', ')},` : ''}`;
  };
  if (frame) {
    const flown = flownOf(vehicle, frame);
    if (flown && !memory.arrivalsMatched.has(flown)) {
      memory.arrivalsMatched.add(frame);
      memory.arrivalsMatched.add(flown);
      return null;
    }
    if (!past(frame.at + DELIVERY_MS)) return 'waiting';
    memory.arrivalsMatched.add(frame);
    const released = vehicle.arrivals.find((a) => a.kind === 'release' && a.session === session && a.at >= o.sentAt - DELIVERY_MS && a.line < frame.line);
    if (released) return `${what()} but the station's release of that session reached ${vehicle.name} first, and it refused the ${o.detail}`;
    // Come after its lifetime (it waited behind a stalled link): dropped as expired.
    if (frame.at + TAKEN_AFTER_ARRIVAL_MS - frame.sentAt > COMMAND_LIFETIME_MS) return null;
    const lease = vehicle.leaseBefore(frame.line);
    if (!lease || lease.session !== session || lease.expiresAt < frame.at) return null;
    return `${what()} but ${vehicle.name} refused it while that lease still held`;
  }
  if (connectionBroken(vehicle, session, o.sentAt)) return null;
  const received = receivedBy(vehicle, o.doneAt!);
  if (received === null || !past(received + DUE_MS + DELIVERY_MS)) return 'waiting';
  // A frame come but not yet matched (its request still in flight) may be this one.
  if ((memory.judged.get(vehicle) ?? 0) < vehicle.arrivals.length) return 'waiting';
  return `${what()} but never reached it (by ${Date.now()}: ${world.lateness.describe(o.sentAt, Date.now())})`;
}

// Whether a record of the gateway is of this vehicle left in the air, in a way the runner's record allows.
function recordFits(r: LeftRecord, w: LeftToSay): boolean {
  const causeFits = w.leaving.causes.size === 0 || (w.leaving.causes as Set<string>).has(r.cause);
  const stateFits = w.leaving.inAir === null || w.leaving.inAir === r.inAir;
  return `${r.remoteIp}:${r.remoteTcpPort}` === w.left.endpoint && r.agentId === w.left.vehicle.agentId && causeFits && stateFits;
}

// The lowest readings of each complete block of steps, and the steps in each block.
function blockLows(figures: World['figures']): { descriptors: number; rssKiB: number; steps: number }[] {
  const blocks: { descriptors: number; rssKiB: number; steps: number }[] = [];
  let start = 0;
  for (let i = 0; i < figures.sampledAt.length; i += 1) {
    if (i + 1 - start < GROWTH_BLOCK.steps || figures.sampledAt[i] - figures.sampledAt[start] < GROWTH_BLOCK.ms) continue;
    const lowest = (values: number[]) => Math.min(...values.slice(start, i + 1));
    blocks.push({ descriptors: lowest(figures.descriptors), rssKiB: lowest(figures.rssKiB), steps: i + 1 - start });
    start = i + 1;
  }
  return blocks;
}

const pageRule = (rule: PageRule): Invariant => ({
  name: `page-${rule}`,
  ownLedger: true,
  check: async ({ world, stepEnd }) => (world.page ? (await world.page.verdicts(stepEnd))[rule] : undefined),
});

export const invariants: Invariant[] = [
  {
    name: 'state-belongs',
    check: async ({ world, snapshot: s }) => {
      const endpoint = endpointText(s.sessionVehicle);
      if (s.sessionId !== 0 && s.sessionVehicle) {
        if (s.peerId !== endpoint) return `sessionVehicle ${endpoint} but the session's peer is ${s.peerId}`;
        const agent = world.agentAt(endpoint!);
        if (agent !== undefined && agent !== s.sessionVehicle.agentId) {
          return `sessionVehicle names agent ${s.sessionVehicle.agentId}, but ${world.nameAt(endpoint)} at ${endpoint} is agent ${agent}`;
        }
      }
      const telemetry = s.vehicleTelemetry;
      if (!telemetry) return s.sessionId !== 0 ? null : undefined;
      if (!s.sessionVehicle) return `state of agent ${telemetry.sourceId} shown without a session`;
      if (telemetry.sourceId !== s.sessionVehicle.agentId) return `state of agent ${telemetry.sourceId} shown for agent ${s.sessionVehicle.agentId}`;
      const newest = newestStateSession(s);
      if (!newest) return null;
      const senders = sessionVehicles(world, newest.session, Date.now());
      const own = world.vehicleAt(endpoint);
      if (own && senders.length > 0 && !senders.includes(own)) {
        return `state of session ${newest.session} (${senders.map((v) => v.name).join(', ')}) shown while the session is ${s.sessionId} with ${own.name}`;
      }
      return null;
    },
  },
  {
    name: 'session-is-dialled',
    check: async ({ world, snapshot: s, observed }) => {
      const endpoint = endpointText(s.sessionVehicle);
      if (s.sessionId === 0 || !endpoint) return undefined;
      const dialled = lastDialled(world, observed);
      if (dialled.has(endpoint)) return null;
      const names = [...dialled].map((e) => world.nameAt(e));
      return `session ${s.sessionId} (${s.sessionState}) is with ${world.nameAt(endpoint)}, but the runner last dialled ${names.join(', ') || 'nothing'}`;
    },
  },
  // A connect whose configuration the runner built from the running runtime's
  // own side is taken; one it changed to another side is refused.
  {
    name: 'other-side-refused',
    check: async ({ world }) => {
      const { memory, log } = world;
      const connects = log.byRoute('connect');
      let any = false;
      for (; memory.configsJudged < connects.length; memory.configsJudged += 1) {
        const connect = connects[memory.configsJudged];
        if (connect.doneAt === null) break;
        if (!connect.side) continue;
        // The runtime it met: the one the runner took the side from, with no start or stop overlapping.
        const runtime = log.latest(['start', 'stop', 'exit'], (o) => (o.status === 200 || o.route !== 'start') && o.doneAt !== null && o.doneAt <= connect.sentAt);
        const restarted = log.overlapping(connect.sentAt, connect.doneAt, (o) => o.route === 'start' || o.route === 'stop' || o.route === 'exit').length > 0;
        // Refused for a connect already in progress, it never met the comparison.
        const crowded = refusedAtOnce(connect) && connect.error !== RUNTIME_SIDE_DIFFERS;
        if (!runtime || runtime !== connect.side.from || restarted || crowded) continue;
        any = true;
        const refused = connect.status === 400 && connect.error === RUNTIME_SIDE_DIFFERS;
        const who = `${connect.client}, at +${((connect.sentAt - world.startedAt) / 1000).toFixed(1)}s`;
        if (connect.side.other && !refused) return `a connect with another ${connect.side.other} than the running runtime's (${who}) was answered ${connect.status} ${connect.error ?? ''}`;
        if (!connect.side.other && connect.error === RUNTIME_SIDE_DIFFERS) return `a connect with the running runtime's own side (${who}) was refused: ${connect.error}`;
      }
      return any ? null : undefined;
    },
  },
  {
    name: 'details-belong',
    check: async ({ world, snapshot: s }) => {
      const since = switchTime(world);
      if (since === 0 || s.featureDetails.length === 0 || !s.sessionVehicle) return undefined;
      const old = s.featureDetails.filter((d) => d.updatedAtMs < since);
      return old.length === 0
        ? null
        : `feature details ${old.map((d) => d.name).join(', ')} answered before the session moved to ${world.nameAt(endpointText(s.sessionVehicle))}`;
    },
  },
  {
    name: 'fresh-and-up',
    check: async ({ world, stepEnd, snapshot, read }) => {
      let s: Snapshot | null = snapshot;
      while (s) {
        const vehicle = sessionDueUp(world, s);
        if (!vehicle) return s === snapshot ? undefined : null;
        const age = s.telemetryAgeMs ?? Infinity;
        if (Date.now() - vehicle.publishingSince > DUE_MS && age !== Infinity) {
          world.figures.worstStateAgeMs = Math.max(world.figures.worstStateAgeMs, age);
        }
        if (s.telemetryFresh && age <= FRESH_STATE_MS && s.linkState === 'UP' && s.peerReady) return null;
        if (world.lateness.productPart(stepEnd, Date.now()) > DUE_MS) {
          return `${vehicle.name} runs and publishes, but ${describe(s)} (${world.lateness.describe(stepEnd, Date.now())})`;
        }
        await new Promise((r) => setTimeout(r, 50));
        s = await read();
      }
      return 'no snapshot';
    },
  },
  {
    name: 'frames-asked-for',
    check: async ({ world }) => judgeNewFrames(world),
  },
  // A Land or Return that reached a vehicle is the last command it obeys until
  // it is on the ground or home, unless the runner sent a later one after it;
  // nothing sent before it reaches the vehicle after it.
  {
    name: 'recovery-is-last',
    ownLedger: true,
    check: async ({ world }) => {
      const memory = world.memory;
      return judgeFate(world, memory.fate, (v) => memory.judged.get(v) ?? 0, (a) => memory.sentBy.get(a));
    },
  },
  {
    name: 'controller-holds-lease',
    check: async ({ world, snapshot: s, observed }) => {
      if (s.authorityState !== 'CONTROLLER' || s.sessionId === 0) return undefined;
      const vehicle = world.vehicleAt(endpointText(s.sessionVehicle));
      if (!vehicle) return `CONTROLLER for ${world.nameAt(endpointText(s.sessionVehicle))}, which grants no lease`;
      const held = () => leaseHeld(vehicle, s.sessionId, observed.sentAt - LAPSE_MS, observed.doneAt!);
      // A grant is told of a little after it was answered.
      if (!held()) await new Promise((r) => setTimeout(r, LEASE_LINE_MS * 2));
      if (held()) return null;
      const untold = grantUntoldWhilePaused(vehicle, s.sessionId);
      if (untold !== null && untold >= observed.sentAt - LAPSE_MS) return null;
      const lease = vehicle.leaseAt(observed.doneAt!);
      return `CONTROLLER of session ${s.sessionId}, but ${vehicle.name} holds ${lease?.session ? `session ${lease.session}'s lease until ${lease.expiresAt}` : 'no lease'} (read at ${observed.sentAt})`;
    },
  },
  {
    name: 'recovery-reaches-vehicle',
    ownLedger: true,
    check: async ({ world }) => {
      if (world.expectations.length === 0) return undefined;
      while (world.expectations.length > 0) {
        const { operation: o, vehicle } = world.expectations[0];
        // A session the operator replaced or ended meanwhile takes the command's control with it.
        const replaced = world.log.overlapping(o.sentAt, o.doneAt!, (x) => x.route === 'stop' || x.route === 'start' || x.route === 'exit' || (x.route === 'connect' && x.status === 200));
        world.ledger.had('recovery-reaches-vehicle');
        if (replaced.length > 0) {
          world.couldNotJudge('recovery-reaches-vehicle', 'a Land or Return with control held whose session was replaced or ended while it ran');
          world.expectations.shift();
          continue;
        }
        world.ledger.judged('recovery-reaches-vehicle');
        const beside = () => {
          const others = world.log.overlapping(o.sentAt, o.doneAt!, (x) => x !== o && x.route !== 'snapshot');
          return others.length === 0 ? '' : ` while ${[...new Set(others.map((x) => `${x.route} (${x.client})`))].join(', ')} ran`;
        };
        if (o.status !== 200) return `${o.detail} with the link up and control held was ${o.status === 0 ? 'not answered' : 'refused'}${beside()}: ${o.status} ${o.error}`;
        const lateness = world.lateness;
        if (lateness.productPart(o.sentAt, o.doneAt!) > DUE_MS) {
          return `${o.detail} with the link up and control held answered after ${o.doneAt! - o.sentAt} ms (${lateness.describe(o.sentAt, o.doneAt!)})${beside()}`;
        }
        if (!o.ack) return `${o.detail} with the link up and control held was answered 200 without the ids it was sent under`;
        // One answered by the same command on its way flies with that one, sent before it.
        const since = (carrierOf(world.log, o) ?? o).sentAt;
        const flown = () => vehicle.flownFor(o.detail, o.ack, since);
        while (!flown() && lateness.productPart(o.sentAt, Date.now()) < DUE_MS + DELIVERY_MS) await new Promise((r) => setTimeout(r, 20));
        const arrived = flown();
        if (!arrived || lateness.productPart(o.sentAt, arrived.at) > DUE_MS) {
          const late = arrived ? `reached ${vehicle.name} after ${arrived.at - o.sentAt} ms` : `did not reach ${vehicle.name} by ${Date.now()}`;
          return `${o.detail} sent at ${o.sentAt} ${late} (${lateness.describe(o.sentAt, arrived?.at ?? Date.now())})`;
        }
        world.figures.worstLandLatencyMs = Math.max(world.figures.worstLandLatencyMs, arrived.at - o.sentAt);
        world.expectations.shift();
      }
      return null;
    },
  },
  {
    name: 'land-reaches-lease-holder',
    ownLedger: true,
    check: async ({ world }) => {
      const memory = world.memory;
      const commands = world.log.byRoute('commands');
      for (; memory.recoveriesJudged < commands.length; memory.recoveriesJudged += 1) {
        const o = commands[memory.recoveriesJudged];
        if (o.doneAt === null) break;
        if ((o.detail !== 'land' && o.detail !== 'return') || o.status !== 200 || !o.ack) continue;
        // The one on its way that answered it is judged as its own request.
        if (o.ack.alreadyOnItsWay) continue;
        const vehicle = leaseHolder(world, o.ack.sessionId, o.sentAt);
        if (!vehicle) continue;
        world.ledger.met('land-reaches-lease-holder');
        memory.recoveriesAwaited.push({ operation: o, vehicle, session: o.ack.sessionId });
      }
      if (memory.recoveriesAwaited.length === 0) return undefined;
      for (;;) {
        // A frame come while this waits is matched with its request first.
        const frames = judgeNewFrames(world);
        if (frames) return { rule: 'frames-asked-for', text: frames };
        const still: AwaitedRecovery[] = [];
        let broken: string | null = null;
        for (const awaited of memory.recoveriesAwaited) {
          const verdict = recoveryVerdict(world, awaited);
          if (verdict === 'waiting') still.push(awaited);
          else broken ??= verdict;
        }
        memory.recoveriesAwaited = still;
        if (broken) return broken;
        // Wait here for what is due soon; what waits for a pause or hold to end is judged after a later step.
        if (!still.some((a) => receivedBy(a.vehicle, a.operation.doneAt!) !== null)) return null;
        await new Promise((r) => setTimeout(r, 20));
      }
    },
  },
  // The monitor drops no event, but of the answers a write stall's fill got
  // back at once, more than its channel holds: those, and only as many, are
  // counted as not judged.
  {
    name: 'no-event-dropped',
    check: async ({ world, snapshot: s }) => {
      for (const entry of s.logs) {
        const dropped = /^事件通道溢出，已丢弃 (\d+) 条事件/.exec(entry.message);
        if (!dropped || world.dropsJudged.has(entry.id)) continue;
        world.dropsJudged.add(entry.id);
        const left = excuseDrops(world.fillBursts, entry.timestampMs, Number(dropped[1]));
        // Go-to results make room for the rest by design while local clients flood the gateway with go-tos.
        if (left > 0 && world.floods.some((f) => entry.timestampMs >= f.from && entry.timestampMs <= f.until + DROPS_LOGGED_WITHIN_MS)) {
          world.couldNotJudge('no-event-dropped', 'a line of events dropped while local clients flooded the gateway with go-tos');
          continue;
        }
        if (left > 0) return `the monitor lost events beyond any fill burst's own answers (${left} of them): ${entry.message}`;
        world.couldNotJudge('no-event-dropped', "a line of events dropped while a write stall's fill answers came at once");
      }
      return null;
    },
  },
  {
    name: 'gateway-bounded',
    check: async ({ world }) => {
      const now = gatewayFigures(world);
      if (!now) return undefined;
      const { descriptors, rssKiB, sampledAt } = world.figures;
      descriptors.push(now.descriptors);
      rssKiB.push(now.rssKiB);
      sampledAt.push(Date.now());
      const memory = world.memory;
      if (memory.warmUpPeak === null) {
        if (Date.now() - world.startedAt < WARM_UP_MS) return undefined;
        memory.warmUpPeak = { descriptors: Math.max(...descriptors), rssKiB: Math.max(...rssKiB) };
      }
      const fdBound = memory.warmUpPeak.descriptors + DESCRIPTOR_HEADROOM;
      const rssBound = memory.warmUpPeak.rssKiB + RSS_HEADROOM_KIB;
      if (now.descriptors > fdBound) return `the gateway holds ${now.descriptors} descriptors, over ${fdBound}`;
      if (now.rssKiB > rssBound) return `the gateway's memory is ${now.rssKiB} KiB, over ${rssBound} KiB`;
      return null;
    },
  },
  {
    name: 'gateway-steady',
    check: async ({ world }) => {
      const blocks = blockLows(world.figures);
      // The first block is the set-up's; the second is the one to compare with.
      if (blocks.length < 3) return undefined;
      const [base, last] = [blocks[1], blocks.at(-1)!];
      const steps = blocks.slice(2).reduce((sum, b) => sum + b.steps, 0);
      const rssBound = RSS_GROWTH_FLOOR_KIB + RSS_GROWTH_PER_STEP_KIB * steps;
      const lows = (key: 'descriptors' | 'rssKiB') => blocks.map((b) => b[key]).join(', ');
      if (last.descriptors - base.descriptors > DESCRIPTOR_GROWTH) {
        return `the gateway's lowest descriptor count rose by ${last.descriptors - base.descriptors} over ${steps} steps (${lows('descriptors')})`;
      }
      if (last.rssKiB - base.rssKiB > rssBound) {
        return `the gateway's lowest memory rose by ${last.rssKiB - base.rssKiB} KiB over ${steps} steps, over ${rssBound} KiB (${lows('rssKiB')})`;
      }
      return null;
    },
  },
  // The gateway's record of the vehicles it left in the air holds each one
  // the runner's own record has in the air without this station, with a cause
  // that record allows and in flight or only armed as it was.
  {
    name: 'gateway-records-left',
    check: async ({ world, stepEnd, snapshot, read }) => {
      const wanted = leftToSay(world, `step ${stepEnd}`, 'gateway-records-left');
      if (wanted.length === 0) return undefined;
      const missing = (s: Snapshot) => wanted.filter((w) => !(s.vehiclesLeft ?? []).some((r) => recordFits(r, w)));
      let s: Snapshot | null = snapshot;
      const deadline = Date.now() + LEFT_RECORDED_MS;
      while (s && missing(s).length > 0 && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100));
        s = await read();
      }
      const unrecorded = s ? missing(s) : wanted;
      if (unrecorded.length === 0) return null;
      const recorded = JSON.stringify((s?.vehiclesLeft ?? []).map((r) => `${r.agentId}@${r.remoteIp}:${r.remoteTcpPort} ${r.cause}${r.inAir ? ' in the air' : ''}`));
      return `${unrecorded.map((w) => `${describeLeft(world, w.left)} (${[...w.leaving.causes].join(' or ') || 'left'}${w.leaving.inAir === false ? ', armed' : ''})`).join(', ')} flies without this station by its own record, but the gateway records ${recorded}`;
    },
  },
  // Local clients that trickle their requests are ended within the gateway's request deadline.
  {
    name: 'gateway-ends-slow-requests',
    check: async ({ world }) => world.takeStepVerdict('gateway-ends-slow-requests'),
  },
  {
    name: 'programs-running',
    check: async ({ world }) => {
      if (world.gateway.pid === null) return 'the gateway ended';
      return world.vehicles.find((v) => v.crashed)?.crashed ?? world.vehicles.find((v) => v.relay.crashed)?.relay.crashed ?? null;
    },
  },
  pageRule('follows'),
  pageRule('shows-session-vehicle'),
  pageRule('says-link'),
  pageRule('says-stale'),
  pageRule('goes-stale'),
  pageRule('offers-recovery'),
  pageRule('locks-takeoff'),
  pageRule('keeps-typed'),
  pageRule('says-stop'),
  pageRule('says-left-in-air'),
  pageRule('says-command'),
  pageRule('acknowledge-ends'),
  pageRule('lands-at-once'),
  pageRule('lands-late'),
  pageRule('keeps-order'),
  pageRule('says-elsewhere'),
  pageRule('keeps-reading'),
  pageRule('keeps-newest'),
  pageRule('ignores-clock'),
  // The page's checks judge something: a run with the page fails when the page
  // never went live, or when, while the runner meant it to be live, its
  // records held something for the page's checks other than `follows` for
  // long and none of them judged anything.
  {
    name: 'page-judged',
    check: async ({ world, final }) => {
      const page = world.page;
      if (!page) return undefined;
      const memory = world.memory;
      const unjudged = () => world.ledger.notJudgedText();
      if (final && !page.wentLive) return `the page never went live in the whole run (could not judge: ${unjudged()})`;
      if (!world.intent.page) memory.pageMeantSince = null;
      else memory.pageMeantSince ??= Date.now();
      if (memory.pageMeantSince === null || page.unjudgedSince === null) return undefined;
      const since = Math.max(memory.pageMeantSince, page.unjudgedSince);
      if (Date.now() - since <= PAGE_JUDGED_MS) return null;
      const at = (t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;
      return `the page has been meant live since ${at(memory.pageMeantSince)}, and the runner's records held something for its checks since ${at(page.unjudgedSince)}, but none judged anything (could not judge: ${unjudged()})`;
    },
  },
  // After the last step: every rule whose records held something to judge judged some of it.
  {
    name: 'every-rule-judged',
    check: async ({ world, final }) => {
      if (!final) return undefined;
      const idle = world.ledger.idle();
      if (idle.length === 0) return null;
      const unjudged = world.ledger.notJudgedText();
      return `the run's own records held something for ${idle.map((i) => `${i.rule} (${i.had})`).join(', ')}, which judged none of it (could not judge: ${unjudged})`;
    },
  },
  {
    name: 'page-no-script-error',
    check: async ({ world }) => (!world.page?.watching ? undefined : world.page.errors.length ? `the page failed: ${world.page.errors[0]}` : null),
  },
];
