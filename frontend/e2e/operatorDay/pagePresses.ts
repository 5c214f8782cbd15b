import { flownOf, frameOf, holdEnds } from './fate';
import { LEFT_SETTLED_MS } from './known';
import type { Operation } from './operations';
import { texts } from './pageReading';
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
  // The settled outcome once judged; then only a later turn for the worse is looked for.
  judged: Outcome | null;
}

// How a press settled: refused by the gateway (its answer reached the page);
// got by the vehicle (answered to the page or not); got, flown and then
// replaced by another client's later command; never got, its link gone for
// good; or never answered to the page.
export type Outcome =
  | { kind: 'refused' }
  | { kind: 'got'; answered: boolean }
  | { kind: 'overridden'; by: string }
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

const when = (world: World, t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;

// The outcome of a press and since when it is settled; null while it is not.
export function settled(world: World, press: Press, now: number): { outcome: Outcome; at: number } | null {
  const { operation: o, vehicle } = press;
  if (o.status === 400 && o.deliveredAt !== null) return { outcome: { kind: 'refused' }, at: o.deliveredAt };
  if (!vehicle) return null;
  const got = vehicle.arrivals.find((a) => world.memory.sentBy.get(a) === o);
  if (got) {
    const answered = o.status === 200 && o.deliveredAt !== null;
    const flown = flownOf(vehicle, got);
    if (!flown) return now - got.at >= FLOWN_MS ? { outcome: { kind: 'got', answered }, at: got.at + FLOWN_MS } : null;
    const replaced = press.command === 'goto' ? null : replacedBy(world, press, got, flown);
    if (replaced) return { outcome: { kind: 'overridden', by: replaced.kind }, at: replaced.at };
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
  // The page gave up waiting, or its request failed on the way.
  if (o.abandonedAt !== null) return { outcome: { kind: 'unanswered' }, at: o.abandonedAt };
  if (o.status === 0 && o.doneAt !== null && o.deliveredAt === null) return { outcome: { kind: 'unanswered' }, at: o.doneAt };
  return null;
}

// Another client's command, sent after the press on the press's own session,
// that the vehicle flew after it before it was on the ground or home. A later
// session's command leaves the press as it settled: the page judges a command
// on its own session only.
function replacedBy(world: World, press: Press, got: Arrival, flown: Arrival): { kind: string; at: number } | null {
  const vehicle = press.vehicle!;
  const ends = holdEnds(vehicle, flown, got.kind);
  // Session ids start again with a runtime: a new hello is a new session.
  const sameSession = (later: Arrival) => later.session === got.session && !vehicle.arrivals.some((a) => a.kind === 'hello' && a.at > got.at && a.at <= later.at);
  for (const later of vehicle.flown) {
    if (later.line <= flown.line || later.line >= ends || later.kind === press.command || !sameSession(later)) continue;
    const frame = frameOf(vehicle, later);
    const sent = frame ? world.memory.sentBy.get(frame) : undefined;
    if (sent && sent.client !== 'page' && sent.sentAt > press.operation.sentAt) return { kind: later.kind, at: later.at };
  }
  return null;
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
export function cardFits(world: World, press: Press, outcome: Outcome, card: CommandStatus): string | null {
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
