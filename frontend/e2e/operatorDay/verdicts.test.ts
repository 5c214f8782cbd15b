import { describe, expect, it } from 'vitest';
import { Ledger } from './ledger';
import type { Operation } from './operations';
import { texts, type PageFacts } from './pageReading';
import { cardFits, LABELS, type Outcome, type Press } from './pagePresses';
import { FEED_STALE_MS, goesStale } from './pageVerdicts';
import type { World } from './world';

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

describe("a command's card fits how it settled", () => {
  const world = { startedAt: 0 } as World;
  const press = (command: Press['command']): Press => ({ command, operation: { sentAt: 1_000 } as Operation, vehicle: null, judged: null });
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
    ['overridden, said so with the later command', { kind: 'overridden', by: 'goto' }, 'x', `${states.overridden}\n${texts.objectPanel.actions.goto}`, true],
    ['overridden, said executed', { kind: 'overridden', by: 'goto' }, states.executed, states.executed, false],
  ])('%s', (_, outcome, state, text, fits) => {
    expect(cardFits(world, press('land'), outcome, card(state, text)) === null).toBe(fits);
  });
});

describe('a rule that had something to judge judges some of it', () => {
  it.each([
    ['had and judged', ['had', 'judged'], []],
    ['had, judged none', ['had', 'had'], [{ rule: 'r', had: 2 }]],
    ['judged what was counted elsewhere', ['judged'], []],
    ['had nothing', [], []],
  ])('%s', (_, calls, idle) => {
    const ledger = new Ledger();
    for (const call of calls) (call === 'had' ? ledger.had('r') : ledger.judged('r'));
    expect(ledger.idle()).toEqual(idle);
  });
});
