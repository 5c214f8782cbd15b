import type { Operation } from './operations';
import type { Arrival, FlightFact, VehicleSlot } from './vehicle';
import type { World } from './world';

// A Land or Return that reached a vehicle, by the vehicle's own record, with
// the request the runner sent it by; what follows it there is judged.
export interface Reign {
  vehicle: VehicleSlot;
  frame: Arrival;
  operation: Operation;
  // Until when frames that arrive after it are looked at.
  watchedUntil: number;
  // Whether its hold over what the vehicle obeys has ended: on the ground
  // or home, a later command obeyed, the program gone, or never flown.
  over: boolean;
}

// What the fate check keeps between steps.
export interface FateMemory {
  reigns: Reign[];
  // Per vehicle, the arrivals already looked at for a Land or Return.
  scanned: WeakMap<VehicleSlot, number>;
}

export const newFateMemory = (): FateMemory => ({ reigns: [], scanned: new WeakMap() });

// Bounds, each from the rule it stands for:
// a frame sent before the Land that is still on its way arrives within the
// gateway's 2 s cut of a stalled write and a command's lifetime;
const WATCH_MS = 15_000;
// the gateway takes a request up within this of its sending, so one sent this
// much earlier was in its hands first;
const ORDER_MARGIN_MS = 50;
// a frame that arrived is flown, or refused, within this;
const FLOWN_MS = 300;

const RECOVERIES = new Set(['command:land', 'command:return']);

// Whether `earlier` was sent before `recovery` as far as the runner can tell:
// for two commands of one page, in the order the page issued them, however
// late either reached the gateway; else answered before it was sent, or sent
// well before it, unless the gateway's own answers number it after the
// recovery on the same session.
function sentBefore(earlier: Operation, recovery: Operation): boolean {
  if (earlier.client === recovery.client && (earlier.client === 'page' || earlier.client === 'page2')) return earlier.sentAt < recovery.sentAt;
  const before = (earlier.doneAt !== null && earlier.doneAt <= recovery.sentAt) || earlier.sentAt < recovery.sentAt - ORDER_MARGIN_MS;
  const numberedAfter = !!earlier.ack && !!recovery.ack && earlier.ack.sessionId === recovery.ack.sessionId && earlier.ack.correlationId > recovery.ack.correlationId;
  return before && !numberedAfter;
}

const when = (world: World, time: number) => `+${((time - world.startedAt) / 1000).toFixed(3)}s`;
const where = (f: FlightFact | null) =>
  f ? `${f.mode}${f.armed ? ', armed' : ''} at (${f.position.map((v) => v.toFixed(1)).join(', ')})` : 'not flying';

// Whether a flown line and a frame name the same frame: kind, session and message id.
const sameFrame = (flown: Arrival, frame: Arrival) =>
  frame.kind === `command:${flown.kind}` && frame.session === flown.session && frame.messageId === flown.messageId;

// The frame a flown line was flown from: the last with its ids before it.
export function frameOf(vehicle: VehicleSlot, flown: Arrival): Arrival | undefined {
  for (let i = vehicle.arrivals.length - 1; i >= 0; i -= 1) {
    const a = vehicle.arrivals[i];
    if (a.line < flown.line && sameFrame(flown, a)) return a;
  }
  return undefined;
}

// The flown line of a frame: the first after it flown from it (a later
// runtime numbers its sessions and messages from the start again).
export function flownOf(vehicle: VehicleSlot, frame: Arrival): Arrival | undefined {
  return vehicle.flown.find((f) => f.line > frame.line && sameFrame(f, frame) && frameOf(vehicle, f) === frame);
}

// The line where the recovery's hold ends by the vehicle's own word: on the
// ground; for a Return, also home (it starts to land there); or the program's end.
export function holdEnds(vehicle: VehicleSlot, flown: Arrival, recovery: string): number {
  let previous: FlightFact | null = null;
  let before = true;
  for (const fact of vehicle.flight) {
    if (fact.line < flown.line) {
      previous = fact;
      continue;
    }
    // Already on the ground when it came: nothing of it holds.
    if (before && previous && previous.mode === 'landed' && !previous.armed) return flown.line;
    before = false;
    if (fact.mode === 'landed' && !fact.armed) return fact.line;
    if (recovery === 'command:return' && fact.mode === 'landing' && previous?.mode === 'returning') return fact.line;
    previous = fact;
  }
  // Already on the ground when it came.
  if (previous && previous.mode === 'landed' && !previous.armed) return flown.line;
  return Infinity;
}

// Judges what followed each Land or Return that reached a vehicle: nothing the
// runner sent before it arrives there after it on its session, and it is the
// last command the vehicle obeys until it is on the ground or home, unless the
// runner sent a later one after it. `sentBy` gives the request a command
// frame was matched with. Null when all held, undefined when there was nothing
// to judge, else what broke.
export function judgeFate(world: World, memory: FateMemory, judged: (v: VehicleSlot) => number, sentBy: (a: Arrival) => Operation | undefined): string | null | undefined {
  for (const vehicle of world.vehicles) {
    const upTo = judged(vehicle);
    for (let i = memory.scanned.get(vehicle) ?? 0; i < upTo; i += 1) {
      const frame = vehicle.arrivals[i];
      if (!RECOVERIES.has(frame.kind)) continue;
      // Each Land or Return that reached a vehicle is judged from the request the runner sent it by.
      world.ledger.had('recovery-is-last');
      const operation = sentBy(frame);
      if (!operation) continue;
      world.ledger.judged('recovery-is-last');
      memory.reigns.push({ vehicle, frame, operation, watchedUntil: frame.at + WATCH_MS, over: false });
    }
    memory.scanned.set(vehicle, upTo);
  }
  if (memory.reigns.length === 0) return undefined;
  for (const reign of memory.reigns) {
    const verdict = judgeReign(world, reign, judged(reign.vehicle), sentBy);
    if (verdict) return verdict;
  }
  memory.reigns = memory.reigns.filter((r) => !r.over || Date.now() <= r.watchedUntil);
  return null;
}

function judgeReign(world: World, reign: Reign, judgedUpTo: number, sentBy: (a: Arrival) => Operation | undefined): string | null {
  const { vehicle, frame, operation: recovery } = reign;
  const name = frame.kind.slice('command:'.length);
  const what = `the ${name} sent at ${when(world, recovery.sentAt)} reached ${vehicle.name} at ${when(world, frame.at)} (session ${frame.session})`;
  return obeyedAfter(world, reign, what, sentBy) ?? arrivedAfter(world, reign, what, judgedUpTo, sentBy);
}

// It is the last command obeyed until on the ground or home.
function obeyedAfter(world: World, reign: Reign, what: string, sentBy: (a: Arrival) => Operation | undefined): string | null {
  if (reign.over) return null;
  const { vehicle, frame, operation: recovery } = reign;
  const name = frame.kind.slice('command:'.length);
  const flown = flownOf(vehicle, frame);
  if (!flown) {
    // Not flown: refused by the vehicle, or the program went first.
    if (world.lateness.productPart(frame.at, Date.now()) > FLOWN_MS || vehicle.status === 'dead') reign.over = true;
    return null;
  }
  const ends = holdEnds(vehicle, flown, frame.kind);
  const died = vehicle.outages.some((o) => o.why === 'dead' && o.from >= flown.at);
  for (const obeyed of vehicle.flown) {
    if (obeyed.line <= flown.line || obeyed.line >= ends) continue;
    const from = frameOf(vehicle, obeyed);
    const sent = from && from.kind !== frame.kind ? sentBy(from) : undefined;
    if (!sent) continue;
    if (!sentBefore(sent, recovery)) {
      // A later command of the runner's own takes over.
      reign.over = true;
      return null;
    }
    return `${what} and was flown, but before it was on the ground${name === 'return' ? ' or home' : ''} it obeyed a ${obeyed.kind} the runner sent before it (at ${when(world, sent.sentAt)}); its last word: ${where(vehicle.flight.at(-1) ?? null)}`;
  }
  if (ends !== Infinity || died) reign.over = true;
  return null;
}

// Nothing sent before it arrives after it on its session.
function arrivedAfter(world: World, reign: Reign, what: string, judgedUpTo: number, sentBy: (a: Arrival) => Operation | undefined): string | null {
  const { vehicle, frame, operation: recovery } = reign;
  for (let i = vehicle.arrivals.indexOf(frame) + 1; i < judgedUpTo; i += 1) {
    const later = vehicle.arrivals[i];
    if (!later.kind.startsWith('command:') || later.kind === frame.kind || later.session !== frame.session) continue;
    const sent = sentBy(later);
    if (sent && sentBefore(sent, recovery)) {
      return `${what}, and then a ${later.kind.slice('command:'.length)} the runner sent before it (at ${when(world, sent.sentAt)}) reached it at ${when(world, later.at)}; its last word: ${where(vehicle.flight.at(-1) ?? null)}`;
    }
  }
  return null;
}
