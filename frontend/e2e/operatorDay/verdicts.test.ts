import { describe, expect, it } from 'vitest';
import { commandSender, excuseDrops, lostWithItsConnection, newCheckMemory } from './invariants';
import { overdueWithin } from './lateness';
import { wordsFor } from './leftSaid';
import { leavingOf, type Leaving } from './leaving';
import type { Client } from './operations';
import { lossWords } from './pageSays';
import { lastLink, linkedInAir, type SessionTruth } from './known';
import { Ledger } from './ledger';
import { OperationLog, type Operation, type Snapshot } from './operations';
import { PAGE_SETTLE_MS, texts, type PageFacts } from './pageReading';
import { commandLine, LogMirror, type CommandLine } from './pageLog';
import { cardFits, LABELS, logFits, ownedLines, settled, unrefusedClaim, type Outcome, type Press } from './pagePresses';
import { FEED_STALE_MS, goesStale, judgePage, type FeedTruth } from './pageVerdicts';
import type { RelayedConnection } from './relay';
import { VehicleSlot, type Arrival } from './vehicle';
import type { FillBurst, World } from './world';

// The runner's own judgements of what the page shows, on their edges.

const live = texts.objectPanel.liveStatus;
const states = texts.objectPanel.commandStatus.states;
const bay = (tags: string[]): PageFacts => ({ bay: true, linkedView: true, identity: '', device: '', tags, buttons: [], failure: '' });
const green = [live.session.connected, live.authority.confirmed, live.telemetry.live];

describe('a feed that stopped turns stale', () => {
  it.each([
    ['fresh answers, green tags', green, FEED_STALE_MS - 1, 500, 'nothing'],
    ['silent past the limit, green tags', green, FEED_STALE_MS + 1, 500, 'broken'],
    ['silent past the limit, none green', [live.session.silent, live.telemetry.stale], FEED_STALE_MS + 1, 500, 'held'],
    ['answers come, state too old, said live', green, 1_000, FEED_STALE_MS + 1, 'broken'],
    ['answers come, state too old, said stale', [live.session.connected, live.telemetry.stale], 1_000, FEED_STALE_MS + 1, 'held'],
  ])('%s', (_, tags, silentMs, telemetryAgeMs, expected) => {
    const verdict = goesStale(bay(tags), { silentMs, steadyMs: 0, telemetryAgeMs });
    expect(verdict === undefined ? 'nothing' : verdict === null ? 'held' : 'broken').toBe(expected);
  });
});

// A world whose log holds one answer to the page that lists, as sent, a
// go-to and a takeoff of session 1 under correlation 9.
const heardWorld = () => {
  const heard = {
    client: 'page',
    route: 'snapshot',
    sentAt: 1_500,
    deliveredAt: 1_520,
    snapshot: { commandsSent: ['goto', 'takeoff'].map((kind) => ({ sessionId: 1, correlationId: 9, kind, sentAtMs: 1_400 })) },
  } as unknown as Operation;
  return { startedAt: 0, log: { overlapping: (_from: number, _to: number, keep: (o: Operation) => boolean) => [heard].filter(keep) } } as unknown as World;
};
const heardLater = { sessionId: 1, messageId: 1, correlationId: 9 };
const unheardLater = { sessionId: 1, messageId: 1, correlationId: 10 };
// Long enough after that answer for the page to have drawn it.
const drawn = 1_520 + PAGE_SETTLE_MS;

describe("a command's card fits how it settled", () => {
  const world = heardWorld();
  const press = (command: Press['command']): Press => ({ command, operation: { sentAt: 1_000, client: 'page', ack: heardLater, deliveredAt: 1_010 } as Operation, vehicle: null, logMark: 0, judged: null, setAside: false });
  const card = (state: string, text = state) => ({ state, command: LABELS.land, text });
  it.each<[string, Outcome, string, string, boolean]>([
    ['refused and said refused', { kind: 'refused' }, states.refused, states.refused, true],
    ['refused but said taken', { kind: 'refused' }, states.ack, states.ack, false],
    ['got but said not sent', { kind: 'got', answered: true }, states.refused, states.refused, false],
    ['got, answered, still timed out', { kind: 'got', answered: true }, states['timed-out'], states['timed-out'], false],
    ['got, never answered, timed out', { kind: 'got', answered: false }, states['timed-out'], states['timed-out'], true],
    ['lost but said executed', { kind: 'lost' }, states.executed, states.executed, false],
    ['lost and said unknown', { kind: 'lost' }, states.unknown, states.unknown, true],
    ['unanswered but said refused', { kind: 'unanswered' }, states.refused, states.refused, false],
    ['overridden, said so with the later command', { kind: 'overridden', by: 'goto', later: heardLater }, 'x', `${states.overridden}\n${texts.objectPanel.actions.goto}`, true],
    ['overridden, said executed', { kind: 'overridden', by: 'goto', later: heardLater }, states.executed, states.executed, false],
    ['overridden unheard by the page, said executed', { kind: 'overridden', by: 'goto', later: unheardLater }, states.executed, states.executed, true],
    ['overridden unheard by the page, said not sent', { kind: 'overridden', by: 'goto', later: unheardLater }, states.refused, states.refused, false],
  ])('%s', (_, outcome, state, text, fits) => {
    expect(cardFits(world, press('land'), outcome, card(state, text), drawn) === null).toBe(fits);
  });

  // An answer listing the later command that came a moment ago may not be drawn yet.
  it.each<[string, number, boolean]>([
    ['heard a moment ago, still said acknowledged', 1_600, true],
    ['heard the settle time ago, still said acknowledged', drawn, false],
  ])('overridden, %s', (_, now, fits) => {
    const outcome: Outcome = { kind: 'overridden', by: 'goto', later: heardLater };
    expect(cardFits(world, press('land'), outcome, card(states.ack), now) === null).toBe(fits);
  });
});

describe("a flown Return is overridden only by another client's later command on its own session", () => {
  // The page's Return on session 1, flown; then another client's takeoff, flown before the vehicle is home.
  const fixture = (takeoffSession: number, helloBetween: number | null, onGround = false) => {
    const arrival = (kind: string, session: number, at: number, line: number, messageId = line): Arrival => ({
      kind,
      session,
      targets: [7],
      messageId,
      sentAt: at - 5,
      at,
      readAt: at,
      line,
    });
    const fact = (mode: string, armed: boolean, line: number) => ({ mode, armed, position: [0, 0, 0], at: line, line });
    const returnFrame = arrival('command:return', 1, 1_000, 1, 11);
    const takeoffFrame = arrival('command:takeoff', takeoffSession, 2_000, 4, 12);
    const arrivals = [arrival('hello', 1, 0, 0), returnFrame, ...(helloBetween === null ? [] : [arrival('hello', helloBetween, 1_500, 3)]), takeoffFrame];
    const vehicle = {
      arrivals,
      flown: [arrival('return', 1, 1_010, 2, 11), arrival('takeoff', takeoffSession, 2_010, 5, 12)],
      // Landed and disarmed before the Return came, or hovering; then the takeoff.
      flight: onGround ? [fact('landed', false, 0), fact('taking-off', true, 6)] : [fact('hovering', true, 0), fact('taking-off', true, 6)],
      relay: { connections: [] },
    } as unknown as VehicleSlot;
    const pressed = { client: 'page', sentAt: 900, status: 200, deliveredAt: 1_020 } as Operation;
    const sentBy = new Map<Arrival, Operation>([
      [returnFrame, pressed],
      [takeoffFrame, { client: 'A', sentAt: 1_900 } as Operation],
    ]);
    // The page's answers, each listing what the gateway sent.
    const answers: Operation[] = [];
    const log = { overlapping: (_from: number, to: number, keep: (o: Operation) => boolean) => answers.filter((o) => o.sentAt <= to).filter(keep) };
    const world = { memory: { sentBy }, floods: [], log } as unknown as World;
    return { world, press: { command: 'return', operation: pressed, vehicle, judged: null } as Press, takeoffFrame, sentBy, answers };
  };
  it.each<[string, number, number | null, boolean, Outcome['kind']]>([
    ['the takeoff on the same session', 1, null, false, 'overridden'],
    ['the takeoff on a later session', 2, 2, false, 'got'],
    ['the takeoff on a new session that reuses the id (a new runtime)', 1, 1, false, 'got'],
    ['the Return came to a vehicle landed and disarmed, then the takeoff', 1, null, true, 'got'],
  ])('%s', (_, session, hello, onGround, expected) => {
    const { world, press } = fixture(session, hello, onGround);
    expect(settled(world, press, 10_000)?.outcome.kind).toBe(expected);
  });

  // A Return the gateway answered with the one already on its way (another
  // client's) has no frame of its own: it settles by that one's frame.
  it('a Return answered by the one on its way settles as got, by that one\'s frame', () => {
    const { world, press, sentBy } = fixture(2, 2, false);
    const carrier = { client: 'A', route: 'commands', sentAt: 850, status: 200, ack: { sessionId: 1, messageId: 5, correlationId: 5 } } as Operation;
    const pressed = press.operation;
    Object.assign(pressed, { route: 'commands', ack: { sessionId: 1, messageId: 6, correlationId: 5, alreadyOnItsWay: true } });
    for (const [frame, sender] of sentBy) if (sender === pressed) sentBy.set(frame, carrier);
    Object.assign(world.log, { byRoute: () => [carrier, pressed] });
    expect(settled(world, press, 10_000)?.outcome.kind).toBe('got');
  });

  // The page has the settle time from its first answer that lists the later command.
  it.each<[string, number | null, number]>([
    ['no answer of the page lists it', null, 2_010],
    ['an answer came before the takeoff was flown', 2_005, 2_010],
    ['an answer came after', 2_900, 2_900],
  ])('an override settles when flown or heard: %s', (_, deliveredAt, at) => {
    const { world, press, answers } = fixture(1, null);
    if (deliveredAt !== null) {
      const commandsSent = [{ kind: 'takeoff', sessionId: 1, correlationId: 4, sentAtMs: 0 }];
      answers.push({ client: 'page', route: 'snapshot', sentAt: deliveredAt - 5, deliveredAt, snapshot: { commandsSent } } as unknown as Operation);
    }
    expect(settled(world, press, 10_000)?.at).toBe(at);
  });

  // A flooding local client's go-to is counted with its flood, never matched one by one.
  it.each<[string, { from: number; until: number }[], Outcome['kind']]>([
    ["a flooding client's go-to", [{ from: 500, until: 2_500 }], 'overridden'],
    ['a go-to no request and no flood sent', [], 'got'],
  ])('%s', (_, floods, expected) => {
    const { world, press, takeoffFrame, sentBy } = fixture(1, null);
    takeoffFrame.kind = 'command:goto';
    press.vehicle!.flown[1].kind = 'goto';
    sentBy.delete(takeoffFrame);
    world.floods.push(...floods);
    expect(settled(world, press, 10_000)?.outcome).toEqual(expected === 'got' ? { kind: 'got', answered: true } : { kind: 'overridden', by: 'goto', later: null });
  });
});

describe('a rule that had something to judge judges some of it', () => {
  it.each([
    ['had and judged', ['had', 'judged'], []],
    ['had, judged none', ['had', 'had'], [{ rule: 'r', had: 2 }]],
    ['judged what was counted elsewhere', ['judged'], []],
    ['had nothing', [], []],
    ['had one, set it aside with a reason', ['had', 'aside'], []],
    ['had two, set one aside', ['had', 'had', 'aside'], [{ rule: 'r', had: 2 }]],
  ])('%s', (_, calls, idle) => {
    const ledger = new Ledger();
    for (const call of calls) {
      if (call === 'had') ledger.had('r');
      else if (call === 'judged') ledger.judged('r');
      else ledger.notJudged('r', 'a reason');
    }
    expect(ledger.idle()).toEqual(idle);
  });
});

describe('what each rule judged, passed and could not judge, per rule', () => {
  it.each<[string, (ledger: Ledger) => void, { had: number; judged: number; passed: number; notJudged: [string, number][] }]>([
    ['met twice', (l) => (l.met('r'), l.met('r')), { had: 2, judged: 2, passed: 2, notJudged: [] }],
    ['met, then broke', (l) => (l.met('r'), l.met('r'), l.broke('r')), { had: 2, judged: 2, passed: 1, notJudged: [] }],
    ['had, could not judge it, why counted', (l) => (l.had('r'), l.notJudged('r', 'why'), l.notJudged('r', 'why')), { had: 1, judged: 0, passed: 0, notJudged: [['why', 2]] }],
  ])('%s', (_, calls, expected) => {
    const ledger = new Ledger();
    calls(ledger);
    expect(ledger.counts()).toEqual([{ rule: 'r', ...expected }]);
  });
});

describe("a write stall's fill burst excuses only its own events", () => {
  it.each<[string, FillBurst[], number, number, number]>([
    ['within the burst, fewer than its answers', [{ from: 100, until: 200, events: 5 }], 150, 3, 0],
    ['within the burst, more than its answers', [{ from: 100, until: 200, events: 5 }], 150, 8, 3],
    ['after the burst', [{ from: 100, until: 200, events: 5 }], 201, 3, 3],
    ['before the burst', [{ from: 100, until: 200, events: 5 }], 99, 3, 3],
    ['two bursts at once', [{ from: 100, until: 200, events: 2 }, { from: 150, until: 250, events: 2 }], 175, 5, 1],
  ])('%s', (_, bursts, at, count, left) => {
    expect(excuseDrops(bursts, at, count)).toBe(left);
  });

  it('uses up what a burst accounts for', () => {
    const bursts = [{ from: 0, until: 100, events: 4 }];
    expect(excuseDrops(bursts, 50, 3)).toBe(0);
    expect(excuseDrops(bursts, 60, 3)).toBe(2);
  });
});

describe("the bay's link tags and recovery buttons, judged from the runner's relays and leases", () => {
  const actions = texts.objectPanel.actions;
  const vehicle = { name: 'V1.1' } as VehicleSlot;
  const s = { sessionVehicle: null } as unknown as Snapshot;
  const truth = (over: Partial<SessionTruth>): SessionTruth => ({
    vehicle,
    stateFlowedMs: 0,
    stateSilentMs: 0,
    dueUp: false,
    stateOnSession: false,
    controlHeld: false,
    controlGone: false,
    linkGone: false,
    linkClosedMs: 0,
    ...over,
  });
  const steady: FeedTruth = { silentMs: 500, steadyMs: 5_000, telemetryAgeMs: 200 };
  const starting: FeedTruth = { silentMs: 500, steadyMs: 1_000, telemetryAgeMs: 200 };
  const facts = (tags: string[], usable: string[]): PageFacts => ({
    ...bay(tags),
    buttons: [actions.land, actions.return, actions.takeoff].map((text) => ({ text, enabled: usable.includes(text), group: '' })),
  });
  const up = truth({ dueUp: true, stateFlowedMs: 10_000, stateOnSession: true, controlHeld: true });
  const gone = truth({ linkClosedMs: 5_000, linkGone: true });
  const recovery = [actions.land, actions.return];

  it.each<[string, SessionTruth, FeedTruth, string[], string]>([
    ['up and flowing, said connected', up, steady, [live.session.connected], 'held'],
    ['up and flowing, not said connected', up, steady, [live.session.silent], 'broken'],
    ['up, but the feed only starting', up, starting, [live.session.silent], 'nothing'],
    ['no link connection for long, said connected', gone, steady, [live.session.connected], 'broken'],
    ['no link connection for long, not said connected', gone, steady, [live.session.silent], 'held'],
  ])('says-link: %s', (_, t, feed, tags, expected) => {
    const verdict = judgePage(s, facts(tags, []), t, feed, () => [], true, false)['says-link'];
    expect(verdict === undefined ? 'nothing' : verdict === null ? 'held' : 'broken').toBe(expected);
  });

  it.each<[string, SessionTruth, FeedTruth, string[], string]>([
    ['control held, both usable', up, steady, recovery, 'held'],
    ['control held, Return locked', up, steady, [actions.land], 'broken'],
    ['control held, the feed only starting', up, starting, [], 'nothing'],
    ['control held, no state on the session yet', truth({ controlHeld: true }), steady, [], 'nothing'],
    ['link gone, both locked', gone, steady, [], 'held'],
    ['link gone, Land usable', gone, steady, [actions.land], 'broken'],
    ['control gone, both locked', truth({ controlGone: true }), steady, [], 'held'],
  ])('offers-recovery: %s', (_, t, feed, usable, expected) => {
    const verdict = judgePage(s, facts([], usable), t, feed, () => [], true, false)['offers-recovery'];
    expect(verdict === undefined ? 'nothing' : verdict === null ? 'held' : 'broken').toBe(expected);
  });
});

describe('the words a vehicle left in the air may be said in, by who ended its link', () => {
  const leaving = (cause: 'stopped' | 'session-ended' | 'link-lost', inAir: boolean | null, by: Client[]): Leaving => ({ causes: new Set([cause]), inAir, by: new Set(by) });
  const words = (cause: string, inAir: boolean, elsewhere = false) => [lossWords(cause, inAir, elsewhere)].filter((w): w is string => w !== null);
  it.each<[string, Leaving, string[]]>([
    ["the page's own Stop, in flight", leaving('stopped', true, ['page']), words('stopped', true)],
    ["another client's Stop, in flight: plain or elsewhere", leaving('stopped', true, ['B']), [...words('stopped', true), ...words('stopped', true, true)]],
    ["another client's end of session, armed", leaving('session-ended', false, ['A']), [...words('session-ended', false), ...words('session-ended', false, true)]],
    ['link lost, in flight or armed not told', leaving('link-lost', null, []), [...words('link-lost', true), ...words('link-lost', false)]],
  ])('%s', (_, left, expected) => {
    expect(new Set(wordsFor(left).words)).toEqual(new Set(expected));
  });
});

describe('where the station last had a vehicle reached at two addresses, and how it left it there', () => {
  const PORT = 36883;
  type Link = [address: string, openedAt: number, closedAt: number | null, closedBy: RelayedConnection['closedBy'], confirmed: boolean];
  const vehicleWith = (links: Link[]) => {
    const connections = links.map(([address, openedAt, closedAt, closedBy], i): RelayedConnection => ({ id: i + 1, address, openedAt, closedAt, closeTold: closedAt, closedBy }));
    return {
      relay: { port: PORT, connections },
      endpointOf: (c: RelayedConnection) => `${c.address}:${PORT}`,
      flightAt: () => ({ mode: 'hover', armed: true }),
    } as unknown as VehicleSlot;
  };
  // No request in the log: only the relays' record tells the cause.
  const world = { log: { overlapping: () => [] } } as unknown as World;

  it.each<[string, Link[], { endpoint: string; since: number; causes: string[] } | null]>([
    [
      'switched from the listed address to the other, then lost there',
      [
        ['127.0.0.1', 0, 1_000, 'gateway', true],
        ['127.0.0.2', 1_000, 5_000, 'relay', true],
      ],
      { endpoint: `127.0.0.2:${PORT}`, since: 5_000, causes: ['link-lost'] },
    ],
    [
      'lost at the other address, then a connect at the listed one whose handshake never reached it',
      [
        ['127.0.0.2', 0, 5_000, 'relay', true],
        ['127.0.0.1', 6_000, 7_000, 'gateway', false],
      ],
      { endpoint: `127.0.0.2:${PORT}`, since: 5_000, causes: ['link-lost'] },
    ],
    ['a connection still open', [['127.0.0.1', 0, null, null, true]], null],
  ])('%s', (_, links, expected) => {
    const vehicle = vehicleWith(links);
    const last = lastLink(vehicle, (c) => links[c.id - 1][4]);
    if (expected === null) {
      expect(last).toBeNull();
      return;
    }
    expect(last).toEqual({ endpoint: expected.endpoint, since: expected.since });
    expect([...leavingOf(world, { vehicle, ...last! }).causes]).toEqual(expected.causes);
  });
});

describe("the session's vehicle in the air, by whether the gateway had a report of it on the link open now", () => {
  const PORT = 44131;
  const endpoint = `127.0.0.1:${PORT}`;
  // Took off at 1 s on a first connection the gateway reported it on; that
  // connection went at 10 s, a second opened at 12 s; it still flies at 20 s.
  const vehicle = Object.assign(Object.create(VehicleSlot.prototype) as VehicleSlot, {
    relay: {
      port: PORT,
      connections: [
        { id: 1, address: '127.0.0.1', openedAt: 0, closedAt: 10_000, closeTold: 10_000, closedBy: 'gateway' },
        { id: 2, address: '127.0.0.1', openedAt: 12_000, closedAt: null, closeTold: null, closedBy: null },
      ],
    },
    flight: [
      { mode: 'landed', armed: false, position: [0, 0, 0], at: 0, line: 0 },
      { mode: 'taking-off', armed: true, position: [0, 0, 0], at: 1_000, line: 1 },
    ],
    stateFlows: [{ from: 0, to: null }],
  });
  const answer = (doneAt: number) => ({ sentAt: doneAt - 5, doneAt, seen: { linkUp: true, sessionEndpoint: endpoint } }) as unknown as Operation;
  const worldWith = (answers: Operation[]) =>
    ({ log: { newestOverlapping: (from: number, to: number, which: (o: Operation) => boolean) => answers.find((o) => o.doneAt! >= from && o.doneAt! <= to && which(o)) ?? null } }) as unknown as World;

  it.each<[string, number[], ReturnType<typeof linkedInAir>]>([
    ['reported only on the earlier connection', [5_000], 'unreported'],
    ['reported on the connection open now', [5_000, 15_000], 'reported'],
    ['never reported', [], null],
  ])('%s', (_, answeredAt, expected) => {
    expect(linkedInAir(worldWith(answeredAt.map(answer)), vehicle, endpoint, 20_000)).toBe(expected);
  });
});

describe("the page's operation record, mirrored in the order its entries came", () => {
  const entry = (message: string, code = 'CMD-210') => ({ code, message });
  const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((m) => entry(m));
  // Each reading is newest first, as the console shows it.
  it.each<[string, { code: string; message: string }[][], string[]]>([
    ['new entries above the ones read before', [[a], [b, a], [d, c, b, a]], ['a', 'b', 'c', 'd']],
    ['a run of equal entries counted on one row grows', [[a], [a, a], [a, a, a]], ['a', 'a', 'a']],
    ['the record full: the oldest fall off as new ones come', [[c, b, a], [d, c, b]], ['a', 'b', 'c', 'd']],
    ['nothing new', [[b, a], [b, a]], ['a', 'b']],
  ])('%s', (_, readings, expected) => {
    const mirror = new LogMirror();
    for (const read of readings) mirror.take(read);
    expect(mirror.entries.map((e) => e.message)).toEqual(expected);
  });

  it.each<[string, { code: string; message: string }, Partial<CommandLine> | null]>([
    ['acknowledged', entry('Land for UAV-07 acknowledged (correlation 12).'), { name: 'Land', correlation: 12, state: 'ack' }],
    ['refused, with the gateway\'s words', entry('Go to for UAV-07 refused by the host, not sent: superseded by Return', 'CMD-400'), { name: 'Go to', correlation: null, state: 'refused', refusal: 'superseded by Return' }],
    ['overridden: its own correlation, then the later one', entry('Return for UAV-07 (correlation 3) overridden by a later Go to (correlation 9).', 'CMD-450'), { name: 'Return', correlation: 3, state: 'overridden', by: 'Go to' }],
    ['no answer from the host', entry('Land for UAV-07: outcome unknown, no answer from the host (no answer within 15 s).', 'CMD-430'), { state: 'unanswered', correlation: null }],
    ['the link went before the vehicle answered', entry('Land for UAV-07 (correlation 4): outcome unknown, the link went before the vehicle answered.', 'CMD-430'), { state: 'unknown', correlation: 4 }],
    ['not about a command', entry('UAV-07 left in flight', 'LNK-300'), null],
  ])('reads a line %s', (_, line, expected) => {
    const read = commandLine(line, 0);
    if (expected === null) expect(read).toBeNull();
    else expect(read).toMatchObject(expected);
  });
});

describe('what the operation record must say of each press, by how it settled', () => {
  const world = heardWorld();
  const op = (o: Partial<Operation>) => ({ client: 'page', sentAt: 1_000, ack: null, deliveredAt: 1_010, status: 200, error: null, ...o }) as Operation;
  const press = (command: Press['command'], operation: Operation, logMark = 0): Press => ({ command, operation, vehicle: null, logMark, judged: null, setAside: false });
  const line = (index: number, l: Partial<CommandLine>): CommandLine => ({ index, name: 'Land', correlation: null, state: 'ack', refusal: null, by: null, ...l });
  const acked = (correlationId: number) => ({ sessionId: 1, messageId: 1, correlationId });

  it.each<[string, Press, Outcome, CommandLine[], 'fits' | 'cannot tell' | 'broken']>([
    ['refused and said refused', press('goto', op({ status: 400, error: 'superseded by Land' })), { kind: 'refused' }, [line(0, { name: 'Go to', state: 'refused', refusal: 'superseded by Land' })], 'fits'],
    ['refused, never said', press('goto', op({ status: 400, error: 'superseded by Land' })), { kind: 'refused' }, [], 'broken'],
    ['got, answered, said under its correlation', press('land', op({ ack: acked(5) })), { kind: 'got', answered: true }, [line(0, { correlation: 5 })], 'fits'],
    ['got, answered, nothing under its correlation', press('land', op({ ack: acked(5) })), { kind: 'got', answered: true }, [line(0, { correlation: 6 })], 'broken'],
    ["got, its answer lost, said sent by the gateway's record", press('goto', op({ ack: acked(5), deliveredAt: null })), { kind: 'got', answered: false }, [line(0, { name: 'Go to', correlation: 5 })], 'fits'],
    ['got, its answer lost, said only unanswered', press('goto', op({ ack: acked(5), deliveredAt: null })), { kind: 'got', answered: false }, [line(0, { name: 'Go to', state: 'unanswered' })], 'broken'],
    ['overridden and said so by the later command', press('return', op({ ack: acked(3) })), { kind: 'overridden', by: 'goto', later: heardLater }, [line(0, { name: 'Return', correlation: 3, state: 'overridden', by: 'Go to' })], 'fits'],
    ['overridden by a takeoff and said so', press('land', op({ ack: acked(3) })), { kind: 'overridden', by: 'takeoff', later: heardLater }, [line(0, { name: 'Land', correlation: 3, state: 'overridden', by: 'Takeoff' })], 'fits'],
    ['overridden, still said acknowledged', press('return', op({ ack: acked(3) })), { kind: 'overridden', by: 'goto', later: heardLater }, [line(0, { name: 'Return', correlation: 3 })], 'broken'],
    ['overridden, its answer never reached the page', press('return', op({ ack: acked(3), deliveredAt: null })), { kind: 'overridden', by: 'goto', later: heardLater }, [], 'cannot tell'],
    ['overridden, the page never had an answer listing the later command, said unknown', press('land', op({ ack: acked(3) })), { kind: 'overridden', by: 'takeoff', later: unheardLater }, [line(0, { correlation: 3 }), line(1, { correlation: 3, state: 'unknown' })], 'fits'],
    ['overridden, the page never had an answer listing the later command, said nothing of it', press('land', op({ ack: acked(3) })), { kind: 'overridden', by: 'takeoff', later: unheardLater }, [], 'broken'],
    ['lost, last said unknown', press('land', op({ ack: acked(7) })), { kind: 'lost' }, [line(0, { correlation: 7 }), line(1, { correlation: 7, state: 'unknown' })], 'fits'],
    ['lost, last said executed', press('land', op({ ack: acked(7) })), { kind: 'lost' }, [line(0, { correlation: 7 }), line(1, { correlation: 7, state: 'executed' })], 'broken'],
  ])('%s', (_, p, outcome, lines, expected) => {
    const verdict = logFits(world, p, outcome, ownedLines(lines, [p], p), drawn);
    expect(verdict === undefined ? 'cannot tell' : verdict === null ? 'fits' : 'broken').toBe(expected);
  });

  it('gives a line of a correlation to the press after whose mark it came, and refusals in their order', () => {
    const older = press('land', op({ ack: acked(2) }), 0);
    const newer = press('land', op({ ack: acked(2) }), 3);
    const firstRefused = press('goto', op({ status: 400, error: 'answer window closed' }), 0);
    const secondRefused = press('goto', op({ status: 400, error: 'answer window closed' }), 1);
    const presses = [older, firstRefused, secondRefused, newer];
    const lines = [
      line(1, { correlation: 2 }),
      line(2, { name: 'Go to', state: 'refused', refusal: 'answer window closed' }),
      line(4, { correlation: 2, state: 'executed' }),
    ];
    expect(ownedLines(lines, presses, older).map((l) => l.index)).toEqual([1]);
    expect(ownedLines(lines, presses, newer).map((l) => l.index)).toEqual([4]);
    expect(ownedLines(lines, presses, firstRefused).map((l) => l.index)).toEqual([2]);
    expect(ownedLines(lines, presses, secondRefused)).toEqual([]);
  });

  it.each<[string, number, string | null]>([
    ['as many "not sent" lines as the gateway gave refusals', 1, null],
    ['one "not sent" line more than the refusals', 0, 'broken'],
  ])('a "not sent" the gateway never said: %s', (_, refusals, expected) => {
    const entries = [{ code: 'CMD-400', message: 'Land for UAV-07 refused by the host, not sent: control authority not confirmed' }];
    const given = Array.from({ length: refusals }, () => op({ detail: 'land', status: 400, error: 'control authority not confirmed' }));
    const claim = unrefusedClaim([commandLine(entries[0], 0)!], entries, given);
    expect(claim === null ? null : 'broken').toBe(expected);
  });
});

describe('a vehicle left by the gateway program, by how it ended', () => {
  const PORT = 40177;
  const vehicle = {
    relay: { port: PORT, connections: [{ id: 1, address: '127.0.0.1', openedAt: 0, closedAt: 10_000, closeTold: 10_000, closedBy: 'gateway' }] },
    arrivals: [{ kind: 'hello', at: 10 }],
    outages: [],
    endpointOf: () => `127.0.0.1:${PORT}`,
    flightAt: () => ({ mode: 'hover', armed: true }),
  } as unknown as VehicleSlot;
  it.each([
    ['interrupted: its own exit', 'interrupt', ['exited']],
    ['killed outright: ended without stopping', 'kill', ['aborted']],
  ])('%s', (_, how, causes) => {
    const exit = { route: 'exit', detail: how, sentAt: 9_990, doneAt: 10_050, status: 200 } as Operation;
    const world = { log: { overlapping: (_from: number, _to: number, which: (o: Operation) => boolean) => [exit].filter(which) } } as unknown as World;
    expect([...leavingOf(world, { vehicle, endpoint: `127.0.0.1:${PORT}`, since: 10_000 }).causes]).toEqual(causes);
  });
});

describe('a vehicle whose link closed while the relay held the close from the gateway', () => {
  const PORT = 40179;
  // The vehicle closed at 10 s; the gateway had the close when the hold ended at 15 s.
  const vehicle = {
    relay: { port: PORT, connections: [{ id: 1, address: '127.0.0.1', openedAt: 0, closedAt: 10_000, closeTold: 15_000, closedBy: 'vehicle' }] },
    arrivals: [{ kind: 'hello', at: 10 }],
    outages: [{ why: 'held', from: 7_000, to: 15_000 }],
    endpointOf: () => `127.0.0.1:${PORT}`,
    flightAt: () => ({ mode: 'hover', armed: true }),
  } as unknown as VehicleSlot;
  it.each([
    ['another vehicle connected before the gateway had the close: released, as far as it knew', 10_400, ['link-lost', 'released']],
    ['another vehicle connected after it had the close', 15_200, ['link-lost']],
  ])('%s', (_, connectedAt, causes) => {
    const connect = { route: 'connect', detail: '', sentAt: connectedAt, doneAt: connectedAt + 40, status: 200 } as Operation;
    const world = { log: { overlapping: (_from: number, to: number, which: (o: Operation) => boolean) => [connect].filter((o) => o.sentAt <= to && which(o)) } } as unknown as World;
    expect([...leavingOf(world, { vehicle, endpoint: `127.0.0.1:${PORT}`, since: 10_000 }).causes]).toEqual(causes);
  });
});

describe('what the gateway wrote on a link connection the relay held and then closed went down with it', () => {
  const connection = (id: number, openedAt: number, closedAt: number | null, closedBy: RelayedConnection['closedBy']) =>
    ({ id, address: '127.0.0.1', openedAt, closedAt, closeTold: closedAt, closedBy }) as RelayedConnection;
  // Held from 1 s; the relay closed the held connection at 1.5 s; a new one opened at 2 s.
  const vehicle = {
    relay: { connections: [connection(1, 0, 1_500, 'relay'), connection(2, 2_000, null, null)] },
    outages: [{ why: 'held', from: 1_000, to: 1_600 }],
  } as unknown as VehicleSlot;
  it.each([
    ['written while the connection was held, then closed by the relay', 1_200, true],
    ['written before the hold', 900, false],
    ['written on the new connection', 2_500, false],
  ])('%s', (_, at, lost) => {
    expect(lostWithItsConnection(vehicle, at)).toBe(lost);
  });
});

describe('a command frame is credited to the request it was sent for, by what the vehicle saw', () => {
  const PORT = 40188;
  const endpoint = `127.0.0.1:${PORT}`;
  const fixture = (...operations: Partial<Operation>[]) => {
    const log = new OperationLog('http://127.0.0.1:1');
    const add = (fields: Partial<Operation>) => Object.assign(log.begin(fields.client ?? 'A', fields.route ?? 'commands', fields.detail ?? 'land'), fields);
    // A read before them all saw the session with this vehicle.
    add({ route: 'snapshot', detail: '', sentAt: 400, reachedAt: 400, doneAt: 450, status: 200, seen: { sessionId: 1, sessionState: 'ACTIVE', sessionEndpoint: endpoint, linkUp: true } });
    const named = operations.map(add);
    // Its first link connection held from 1.2 s and closed by the relay at 1.5 s; a new one from 2 s.
    const vehicle = {
      endpoints: [endpoint, `127.0.0.2:${PORT}`],
      outages: [{ why: 'held', from: 1_200, to: 1_600 }],
      relay: {
        connections: [
          { id: 1, address: '127.0.0.1', openedAt: 0, closedAt: 1_500, closeTold: 1_500, closedBy: 'relay' },
          { id: 2, address: '127.0.0.1', openedAt: 2_000, closedAt: null, closeTold: null, closedBy: null },
        ],
      },
    } as unknown as VehicleSlot;
    const world = { log, memory: newCheckMemory() } as unknown as World;
    return { world, vehicle, named };
  };
  const frame = (session: number, messageId: number, sentAt: number, at: number, readAt = at): Arrival => ({ kind: 'command:land', session, targets: [7], messageId, sentAt, at, readAt, line: 1 });
  const answered = (sessionId: number, messageId: number) => ({ sessionId, messageId, correlationId: messageId });
  // The page's Land on the held connection, answered in the millisecond the relay closed it; then A's Land on session 2.
  const pageLand = { client: 'page', sentAt: 1_000, reachedAt: 1_000, doneAt: 1_500, status: 200, ack: answered(1, 5) } as const;
  const landOfA = { client: 'A', sentAt: 2_100, reachedAt: 2_100, doneAt: 2_110, status: 200, ack: answered(2, 9) } as const;

  it.each<[string, Partial<Operation>[], Arrival, number | 'none' | 'waiting']>([
    ["A's Land, come 2 ms after it was sent, though the page's earlier Land was sent to it too", [pageLand, landOfA], frame(2, 9, 2_102, 2_104), 1],
    ['a frame of another session than the one the answer named', [pageLand, landOfA], frame(1, 9, 2_102, 2_104), 'none'],
    ["read 514 ms after the gateway made it, long after the Land's answer", [landOfA], frame(2, 9, 2_102, 2_300, 2_616), 0],
    ['the frame of an earlier runtime, whose session and message ids were the same', [{ ...landOfA, sentAt: 6_000, reachedAt: 6_000, doneAt: 6_010 }], frame(2, 9, 2_102, 2_104), 'none'],
    ['a Land never answered, in the gateway\'s hands when the frame was made', [{ ...landOfA, doneAt: 4_000, status: 0, ack: null }], frame(2, 9, 2_102, 2_104), 0],
    ['a Land never answered, written on the held connection the relay closed as it failed', [{ ...pageLand, status: 0, ack: null }], frame(1, 5, 1_300, 2_104), 'none'],
    ['a Land still in flight', [{ ...landOfA, doneAt: null, status: null, ack: null }], frame(2, 9, 2_102, 2_104), 'waiting'],

    ['a Land held on its way until after the frame was made', [{ ...landOfA, doneAt: null, status: null, ack: null, reachedAt: 2_200 }], frame(2, 9, 2_102, 2_104), 'none'],
  ])('%s', (_, operations, arrival, expected) => {
    const { world, vehicle, named } = fixture(...operations);
    const sent = commandSender(world, vehicle, arrival, 'land', 3_000);
    expect(sent === undefined ? 'none' : sent === 'waiting' ? sent : named.indexOf(sent)).toBe(expected);
  });

  it('credits a Land in flight for longer than the gateway takes to answer one as if unanswered', () => {
    const { world, vehicle, named } = fixture({ ...landOfA, doneAt: null, status: null, ack: null });
    expect(commandSender(world, vehicle, frame(2, 9, 2_102, 2_104), 'land', 2_102 + 30_000)).toBe(named[0]);
  });
});

describe("the product's part of a delay is what is left once the runner's own lateness is taken out", () => {
  // The runner's timer overdue from 1.0 to 1.3 s and from 2.0 to 2.1 s.
  const overdue = [
    { from: 1_000, to: 1_300 },
    { from: 2_000, to: 2_100 },
  ];
  it.each<[string, number, number, number]>([
    ['a window with no lateness in it', 0, 900, 0],
    ['a window holding both stretches', 500, 2_500, 400],
    ['a window cutting into the first', 1_200, 1_900, 100],
    ['a window inside the first', 1_100, 1_200, 100],
  ])('%s', (_, from, to, lost) => {
    expect(overdueWithin(overdue, from, to)).toBe(lost);
  });
});
