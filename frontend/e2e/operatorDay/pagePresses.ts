import { flownOf, frameOf, holdEnds } from './fate';
import { LEFT_SETTLED_MS } from './known';
import type { CommandAck } from './gatewayWire';
import { carrierOf, type Operation } from './operations';
import { PAGE_SETTLE_MS, texts } from './pageReading';
import { LOG_NAMES, type CommandLine, type LogEntry } from './pageLog';
import { hasOverriddenWords, NOT_SENT_WORDS, saysOverridden, TAKEN_WORDS, TIMED_OUT_WORDS, type CommandStatus } from './pageSays';
import type { Arrival, VehicleSlot } from './vehicle';
import type { World } from './world';

// What the page must say of each command pressed on it, judged once its
// outcome has settled by the runner's own record: the gateway's answer as it
// reached the page, and the vehicle's own word of what it got and flew.

export type PressedCommand = 'land' | 'return' | 'goto';

export interface Press {
  command: PressedCommand;
  operation: Operation;
  // The session's vehicle the page showed when it was pressed.
  vehicle: VehicleSlot | null;
  // How many entries of the page's operation record the runner had read just
  // before it was pressed (its lines come after them); null when the record
  // could not be read, or the page has been loaded anew since.
  logMark: number | null;
  // The settled outcome once judged; then only a later turn for the worse is looked for.
  judged: Outcome | null;
  // Counted as not judged, with its reason.
  setAside: boolean;
}

// How a press settled: refused by the gateway (its answer reached the page);
// got by the vehicle (answered to the page or not); got, flown and then
// replaced by another client's later command; never got, its link gone for
// good; or never answered to the page.
export type Outcome =
  | { kind: 'refused' }
  | { kind: 'got'; answered: boolean }
  // `later`: the replacing command's answer to its client, when the runner knows it.
  | { kind: 'overridden'; by: string; later?: CommandAck | null }
  | { kind: 'lost' }
  | { kind: 'unanswered' };

export const LABELS: Record<PressedCommand, string> = {
  land: texts.objectPanel.actions.land,
  return: texts.objectPanel.actions.return,
  goto: texts.objectPanel.actions.goto,
};

// Bounds, each from the rule it stands for:
// a flown Land or Return is watched this long for a later command of another client that replaces it;
const OVERRIDE_WATCH_MS = 3_000;
// a frame that arrived is flown, or refused, within this;
const FLOWN_MS = 300;
// so a press has settled this long after its answer came, or the page gave up on it.
export const SETTLES_AFTER_ANSWER_MS = OVERRIDE_WATCH_MS + FLOWN_MS;

const when = (world: World, t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;

// The outcome of a press and since when it is settled; null while it is not.
export function settled(world: World, press: Press, now: number): { outcome: Outcome; at: number } | null {
  const { operation: o, vehicle } = press;
  if (o.status === 400 && o.deliveredAt !== null) return { outcome: { kind: 'refused' }, at: o.deliveredAt };
  if (!vehicle) return null;
  const carrier = carrierOf(world.log, o) ?? o;
  const got = vehicle.arrivals.find((a) => world.memory.sentBy.get(a) === carrier);
  if (got) {
    const answered = o.status === 200 && o.deliveredAt !== null;
    const flown = flownOf(vehicle, got);
    if (!flown) return now - got.at >= FLOWN_MS ? { outcome: { kind: 'got', answered }, at: got.at + FLOWN_MS } : null;
    const replaced = press.command === 'goto' ? null : replacedBy(world, press, got, flown);
    if (replaced) {
      // The page knows of it once it has an answer listing the later command.
      const outcome = { kind: 'overridden' as const, by: replaced.kind, later: replaced.ack };
      return { outcome, at: Math.max(replaced.at, laterHeardAt(world, press, outcome, now) ?? 0) };
    }
    const ends = holdEnds(vehicle, flown, got.kind);
    const over = vehicle.flight.find((f) => f.line === ends);
    if (over || now - flown.at >= OVERRIDE_WATCH_MS) return { outcome: { kind: 'got', answered }, at: Math.min(over?.at ?? Infinity, flown.at + OVERRIDE_WATCH_MS) };
    return null;
  }
  // Gone for good: every link connection that could carry it has closed (a later one carries
  // nothing sent before it), and the gateway and the page have had the close a while.
  const reached = o.reachedAt ?? o.sentAt;
  const carriers = vehicle.relay.connections.filter((c) => c.openedAt <= reached);
  if (carriers.length > 0 && carriers.every((c) => c.closeTold !== null && now - c.closeTold >= LEFT_SETTLED_MS)) {
    return { outcome: { kind: 'lost' }, at: Math.max(...carriers.map((c) => c.closeTold! + LEFT_SETTLED_MS)) };
  }
  // The page gave up waiting, or its request failed on the way; one still
  // held on its way may yet reach the gateway and the vehicle.
  if (o.abandonedAt !== null && (o.doneAt !== null || o.swallowed)) return { outcome: { kind: 'unanswered' }, at: Math.max(o.abandonedAt, o.doneAt ?? 0) + FLOWN_MS };
  if (o.status === 0 && o.doneAt !== null && o.deliveredAt === null) return { outcome: { kind: 'unanswered' }, at: o.doneAt };
  return null;
}

// Another client's command, sent after the press on the press's own session,
// that the vehicle flew after it before it was on the ground or home. A later
// session's command leaves the press as it settled: the page judges a command
// on its own session only.
function replacedBy(world: World, press: Press, got: Arrival, flown: Arrival): { kind: string; at: number; ack: CommandAck | null } | null {
  const vehicle = press.vehicle!;
  const ends = holdEnds(vehicle, flown, got.kind);
  // Session ids start again with a runtime: a new hello is a new session.
  const sameSession = (later: Arrival) => later.session === got.session && !vehicle.arrivals.some((a) => a.kind === 'hello' && a.at > got.at && a.at <= later.at);
  for (const later of vehicle.flown) {
    if (later.line <= flown.line || later.line >= ends || later.kind === press.command || !sameSession(later)) continue;
    const frame = frameOf(vehicle, later);
    const sent = frame ? world.memory.sentBy.get(frame) : undefined;
    if (sent && sent.client !== 'page' && sent.sentAt > press.operation.sentAt) return { kind: later.kind, at: later.at, ack: sent.ack };
    // A flooding local client's go-to, which the runner counts as a flood, not one by one.
    if (!sent && frame && later.kind === 'goto' && world.floods.some((f) => frame.at >= f.from && frame.at <= f.until)) return { kind: later.kind, at: later.at, ack: null };
  }
  return null;
}

// When the page first had an answer of the gateway that listed the command
// that replaced the press as sent, by `now`; null when it had none.
function laterHeardAt(world: World, press: Press, outcome: Extract<Outcome, { kind: 'overridden' }>, now: number): number | null {
  const later = outcome.later;
  const lists = (o: Operation) =>
    o.snapshot?.commandsSent?.some((c) => c.kind === outcome.by && (!later || (c.sessionId === later.sessionId && c.correlationId === later.correlationId))) ?? false;
  const heard = world.log.overlapping(press.operation.sentAt, now, (o) => o.client === press.operation.client && o.route === 'snapshot' && o.deliveredAt !== null && o.deliveredAt <= now && lists(o));
  return heard.length > 0 ? Math.min(...heard.map((o) => o.deliveredAt!)) : null;
}

// Whether the page has had such an answer for the time it takes to draw one:
// without one it cannot know of the later command (the runtime went before it
// asked again), and the press counts as one the vehicle got.
function pageHeardOfLater(world: World, press: Press, outcome: Extract<Outcome, { kind: 'overridden' }>, now: number): boolean {
  const heardAt = laterHeardAt(world, press, outcome, now);
  return heardAt !== null && now >= heardAt + PAGE_SETTLE_MS;
}

const describeOutcome = (outcome: Outcome) =>
  ({
    refused: 'the gateway refused it and the page had that answer',
    got: 'the vehicle got it',
    overridden: 'the vehicle flew it and then another client\'s later command',
    lost: 'the vehicle never got it and its link is gone',
    unanswered: 'its answer never reached the page',
  })[outcome.kind];

// What the card must not say, or must say, for this outcome: null when it fits, else why not.
export function cardFits(world: World, press: Press, outcome: Outcome, card: CommandStatus, now: number): string | null {
  const what = `the ${press.command} pressed at ${when(world, press.operation.sentAt)} (${describeOutcome(outcome)})`;
  const state = card.state;
  switch (outcome.kind) {
    case 'refused':
      return NOT_SENT_WORDS.includes(state) ? null : `the card says "${state}" of ${what}`;
    case 'got':
      if (NOT_SENT_WORDS.includes(state)) return `the card says "${state}" of ${what}`;
      if (outcome.answered && TIMED_OUT_WORDS.includes(state)) return `the card still says "${state}" of ${what}, whose answer reached the page`;
      return null;
    case 'overridden': {
      // An override the page never heard of leaves it a command the vehicle got.
      if (!pageHeardOfLater(world, press, outcome, now)) return cardFits(world, press, { kind: 'got', answered: press.operation.ack !== null && press.operation.deliveredAt !== null }, card, now);
      if (!hasOverriddenWords) return `${what}: the page's catalogue has no words for a command a later one replaced (the card says "${state}")`;
      // The gateway lists the commands it sent: the later one is named by its label.
      const later = (texts.objectPanel.actions as Record<string, string>)[outcome.by];
      if (saysOverridden(card.text) && (!later || card.text.includes(later))) return null;
      return `the card says ${JSON.stringify(card.text.split('\n').slice(0, 8))} of ${what} (a ${outcome.by})`;
    }
    case 'lost':
      return TAKEN_WORDS.includes(state) ? `the card says "${state}" of ${what}` : null;
    case 'unanswered':
      return NOT_SENT_WORDS.includes(state) ? `the card says "${state}" of ${what}` : null;
  }
}

// What the vehicle said of its flight from the press's command on, and the
// commands it flew meanwhile: the evidence of an override.
function flightAfter(world: World, press: Press): string {
  const vehicle = press.vehicle;
  const got = vehicle?.arrivals.find((a) => world.memory.sentBy.get(a) === press.operation);
  if (!vehicle || !got) return 'its vehicle never got it';
  const facts = [
    ...vehicle.flight.filter((f) => f.line > got.line).map((f) => ({ line: f.line, text: `${f.mode}${f.armed ? ' armed' : ''} at ${when(world, f.at)}` })),
    ...vehicle.flown.filter((f) => f.line > got.line).map((f) => ({ line: f.line, text: `${f.kind} flown at ${when(world, f.at)}` })),
  ].sort((a, b) => a.line - b.line);
  return `${vehicle.name} said: ${facts.slice(0, 12).map((f) => f.text).join(', ')}`;
}

// The lines of the page's record that are about this press: those with its
// correlation (a later press of one name and correlation, after a new
// runtime, takes the lines after it), and, for a refused one, the refusal
// line its place in the order of refusals gives it.
export function ownedLines(lines: readonly CommandLine[], presses: readonly Press[], press: Press): CommandLine[] {
  const named = (p: Press, line: CommandLine) => p.logMark !== null && p.logMark <= line.index && LOG_NAMES[p.command] === line.name;
  const owned: CommandLine[] = [];
  const refusedTaken = new Set<Press>();
  for (const line of lines) {
    if (line.correlation !== null) {
      const owner = [...presses].reverse().find((p) => named(p, line) && p.operation.ack?.correlationId === line.correlation);
      if (owner === press) owned.push(line);
    } else if (line.state === 'refused') {
      const owner = presses.find((p) => named(p, line) && !refusedTaken.has(p) && p.operation.status === 400 && p.operation.error === line.refusal);
      if (owner) refusedTaken.add(owner);
      if (owner === press) owned.push(line);
    }
  }
  return owned;
}

const KINDS_BY_NAME: Record<string, string> = { Land: 'land', Return: 'return', 'Go to': 'goto', Takeoff: 'takeoff' };

// A line of the page's record saying a command was refused and not sent, beyond
// the refusals the gateway gave the page's requests since it was loaded
// (`refusals`: its answers that reached the page): the page told its
// operator a command was not sent that the gateway never refused so.
export function unrefusedClaim(lines: readonly CommandLine[], entries: readonly LogEntry[], refusals: readonly Operation[]): string | null {
  const said = new Map<string, CommandLine[]>();
  for (const line of lines) {
    if (line.state !== 'refused') continue;
    const key = `${KINDS_BY_NAME[line.name] ?? line.name} ${line.refusal}`;
    said.set(key, [...(said.get(key) ?? []), line]);
  }
  for (const [key, claims] of said) {
    const given = refusals.filter((o) => `${o.detail} ${o.error}` === key).length;
    if (claims.length > given) {
      return `the page's record says "${entries[claims.at(-1)!.index].message}" ${claims.length} time(s), but the gateway refused ${given} such request(s) of the page`;
    }
  }
  return null;
}

// What the page's record must say of this press for its outcome: null when
// it fits, undefined when it cannot tell (the page never had the answer that
// names it), else why not (which the record may still mend within the settle time).
export function logFits(world: World, press: Press, outcome: Outcome, owned: readonly CommandLine[], now: number): string | null | undefined {
  const what = `the ${press.command} pressed at ${when(world, press.operation.sentAt)} (${describeOutcome(outcome)})`;
  const shown = owned.map((l) => l.state);
  const answered = press.operation.ack !== null && press.operation.deliveredAt !== null;
  const last = owned.filter((l) => l.correlation !== null).at(-1);
  switch (outcome.kind) {
    case 'refused':
      return shown.includes('refused') ? null : `the page's record never says ${what} was refused and not sent (it says ${JSON.stringify(shown)} of it)`;
    case 'got':
      // Answered or not, the gateway's record of commands sent names it.
      if (!press.operation.ack) return null;
      return last
        ? null
        : `the page's record says nothing of ${what} under its correlation ${press.operation.ack.correlationId}${answered ? ', whose answer reached the page' : ", though the gateway's record lists it sent"}`;
    case 'overridden': {
      if (!answered) return undefined;
      if (!pageHeardOfLater(world, press, outcome, now)) return logFits(world, press, { kind: 'got', answered }, owned, now);
      const by = LOG_NAMES[outcome.by as keyof typeof LOG_NAMES] ?? outcome.by;
      return owned.some((l) => l.state === 'overridden' && l.by === by)
        ? null
        : `the page's record never says ${what} was overridden by a later ${by} (it says ${JSON.stringify(owned.map((l) => (l.by ? `${l.state} by ${l.by}` : l.state)))} of it); ${flightAfter(world, press)}`;
    }
    case 'lost':
    case 'unanswered':
      return last && (last.state === 'ack' || last.state === 'executed')
        ? `the page's record last says "${last.state}" of ${what}`
        : null;
  }
}
