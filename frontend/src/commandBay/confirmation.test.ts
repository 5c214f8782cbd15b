import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostRefusal } from '../bridge/shared/hostRefusal';
import { NoAnswer } from '../bridge/shared/deadlines';
import type { CorvexCommandSent, CorvexMonitorCommandAck, CorvexMonitorEventEntry, CorvexVehicleTelemetry } from '../bridge/types';
import {
  dispatchFlightCommand,
  evaluateStatus,
  hostBaseline,
  type AckStatus,
  type CommandStatus,
  type DispatchDeps,
  type HeldLink,
} from './confirmation';

const telemetry = (fields: Partial<CorvexVehicleTelemetry>): CorvexVehicleTelemetry => ({
  armed: false, flightMode: 'POSCTL', landedState: 1, xM: 0, yM: 0, zM: 0, vxMps: 0, vyMps: 0, vzMps: 0, yawRad: 0,
  targetXM: 0, targetYM: 0, targetZM: 0, targetValid: false, targetYawRad: 0, batteryPercent: 90, batteryVoltageV: 16,
  batteryCurrentA: 1, sourceId: 1, connected: true, systemStatus: 4, receivedAtMs: 2000,
  ...fields,
});

// The vehicle the command went to, as the page tells vehicles apart.
const KEY = '1@10.0.0.1:9001';

// Sent on session 3 of link runtime 5, unless given.
const RUNTIME = 5;
const SESSION = 3;
const ack = (fields: Partial<AckStatus>): AckStatus => ({
  state: 'ack', commandId: 'takeoff', droneId: 'UAV-01', vehicleKey: KEY, answered: true, runtimeId: RUNTIME, sessionId: SESSION, correlationId: 7,
  target: null, telemetryBaselineMs: 1000, shownAtDispatch: false, hostBaselineMs: 5000, result: null, doneAtMs: null, ...fields,
});

// The link up to the command's vehicle on the command's session, unless given.
const held = (fields: Partial<HeldLink> = {}): HeldLink => ({
  vehicleKey: KEY, runtimeId: RUNTIME, sessionId: SESSION, linkUp: true, telemetry: null, events: [], commandsSent: [], ...fields,
});
const evaluate = (status: CommandStatus | null, sample: CorvexVehicleTelemetry | null, events: CorvexMonitorEventEntry[]) =>
  evaluateStatus(status, held({ telemetry: sample, events }));

const result = (fields: Partial<CorvexMonitorEventEntry>): CorvexMonitorEventEntry => ({
  id: 1, eventType: 'commandResult', summary: '', timestampMs: 5000, correlationId: 7, commandPhase: 'failed', ...fields,
});

describe('confirmation by telemetry', () => {
  it.each<[string, AckStatus, CorvexVehicleTelemetry, string]>([
    ['takeoff in the air', ack({}), telemetry({ armed: true, landedState: 2, zM: 1.5 }), 'executed'],
    ['takeoff at 0.29 m while taking off', ack({}), telemetry({ armed: true, landedState: 3, zM: 0.29 }), 'ack'],
    ['takeoff at 0.3 m while taking off', ack({}), telemetry({ armed: true, landedState: 3, zM: 0.3 }), 'executed'],
    ['takeoff not armed', ack({}), telemetry({ landedState: 2 }), 'ack'],
    ['sample as old as the baseline', ack({}), telemetry({ armed: true, landedState: 2, receivedAtMs: 1000 }), 'ack'],
    ['no baseline', ack({ telemetryBaselineMs: null }), telemetry({ armed: true, landedState: 2, receivedAtMs: 1 }), 'executed'],
    ['land on the ground, disarmed', ack({ commandId: 'land' }), telemetry({}), 'executed'],
    ['land still armed', ack({ commandId: 'land' }), telemetry({ armed: true }), 'ack'],
    ['return by rtl mode in any case', ack({ commandId: 'return' }), telemetry({ armed: true, landedState: 2, flightMode: 'auto.rtl' }), 'executed'],
    ['return by landing', ack({ commandId: 'return' }), telemetry({}), 'executed'],
    ['return still flying', ack({ commandId: 'return' }), telemetry({ armed: true, landedState: 2, flightMode: 'OFFBOARD' }), 'ack'],
    ['go-to 0.2 m away', ack({ commandId: 'goto', target: { xM: 1, yM: 2, zM: 3 } }), telemetry({ xM: 1, yM: 2, zM: 3.2 }), 'executed'],
    ['go-to 0.21 m away', ack({ commandId: 'goto', target: { xM: 1, yM: 2, zM: 3 } }), telemetry({ xM: 1, yM: 2, zM: 3.21 }), 'ack'],
  ])('%s', (_name, status, sample, state) => {
    expect(evaluate(status, sample, [])?.state).toBe(state);
  });

  it('summarises the confirming telemetry', () => {
    const sample = telemetry({ armed: true, landedState: 2, flightMode: 'OFFBOARD', xM: 1, yM: -2.345, zM: 3.5 });
    expect(evaluate(ack({}), sample, [])).toMatchObject({ state: 'executed', commandId: 'takeoff', correlationId: 7, resultSummary: 'OFFBOARD/1.00, -2.35, 3.50 m' });
  });

  it('waits without telemetry and leaves other states alone', () => {
    const waiting = ack({});
    expect(evaluate(waiting, null, [])).toBe(waiting);
    const sent: CommandStatus = { state: 'sent', commandId: 'arm', droneId: 'UAV-01' };
    expect(evaluate(sent, telemetry({ armed: true, landedState: 2 }), [result({})])).toBe(sent);
    expect(evaluate(null, null, [])).toBeNull();
  });
});

describe('the vehicle\'s answer', () => {
  // What the card shows: the state, and the vehicle's latest answer as it sent it.
  it.each<[string, CorvexMonitorEventEntry[], string, object | null]>([
    ['failed with detail', [result({ detail: '  no-authority  ', resultCode: 13 })], 'failed', { phase: 'failed', code: 13, detail: 'no-authority' }],
    ['cancelled without detail', [result({ commandPhase: 'cancelled', resultCode: 4 })], 'failed', { phase: 'cancelled', code: 4, detail: '' }],
    ['failed with nothing', [result({})], 'failed', { phase: 'failed', code: null, detail: '' }],
    // Its lifetime passed on the way: the vehicle said it does not carry it out.
    ['expired', [result({ commandPhase: 'expired', resultCode: 6, detail: 'runtime-ttl-expired' })], 'expired', { phase: 'expired', code: 6, detail: 'runtime-ttl-expired' }],
    ['received, still waiting for telemetry', [result({ commandPhase: 'received', resultCode: 0, detail: 'runtime-auto-result' })], 'ack', { phase: 'received', code: 0, detail: 'runtime-auto-result' }],
    ['succeeded is no confirmation by itself', [result({ commandPhase: 'succeeded', resultCode: 0 })], 'ack', { phase: 'succeeded', code: 0, detail: '' }],
    ['newest match wins', [result({ detail: 'old' }), result({ commandPhase: 'accepted', detail: 'new' })], 'ack', { phase: 'accepted', code: null, detail: 'new' }],
    ['stamped at the newest host time held', [result({ timestampMs: 5000 })], 'failed', { phase: 'failed', code: null, detail: '' }],
    ['stamped before the newest host time held', [result({ timestampMs: 4999 })], 'ack', null],
    ['another correlation id', [result({ correlationId: 8 })], 'ack', null],
    ['another event type', [result({ eventType: 'log' })], 'ack', null],
  ])('%s', (_name, events, state, answer) => {
    const next = evaluate(ack({}), telemetry({ armed: true }), events);
    expect(next).toMatchObject({ state, result: answer });
  });

  it('fails before telemetry can confirm', () => {
    expect(evaluate(ack({}), telemetry({ armed: true, landedState: 2 }), [result({})])?.state).toBe('failed');
  });

  it('keeps the same record while nothing new arrived', () => {
    const answered = evaluate(ack({}), null, [result({ commandPhase: 'accepted' })])!;
    expect(evaluate(answered, null, [result({ commandPhase: 'accepted' })])).toBe(answered);
  });
});

describe('a sent command whose vehicle the station no longer hears', () => {
  const landed = telemetry({ receivedAtMs: 3000 });
  const land = ack({ commandId: 'land' });
  const OTHER = '2@10.0.0.2:9002';
  it.each<[string, CommandStatus, Partial<HeldLink>, string, string | null]>([
    ['its link is up, nothing yet', land, {}, 'ack', null],
    ['its link went', land, { linkUp: false }, 'unknown', 'link-lost'],
    ['the link was stopped: no session at all', land, { vehicleKey: null, linkUp: false }, 'unknown', 'link-lost'],
    ['the session moved to another vehicle', land, { vehicleKey: OTHER }, 'unknown', 'session-moved'],
    // Another vehicle on the ground, disarmed, never confirms a Land for this one.
    ['the other vehicle reports what would confirm it', land, { vehicleKey: OTHER, telemetry: landed }, 'unknown', 'session-moved'],
    ['its link went, its failure had arrived', land, { linkUp: false, events: [result({})] }, 'failed', null],
    // A sample of its own session, from before the link went, still counts.
    ['its link went, its session\'s last sample shows it landed', { ...land, state: 'unknown', reason: 'link-lost' }, { linkUp: false, telemetry: landed }, 'executed', null],
    ['its link went, nothing confirms it', { ...land, state: 'unknown', reason: 'link-lost' }, { linkUp: false }, 'unknown', 'link-lost'],
    ['its lifetime passed: nothing settles it any more', { ...land, state: 'expired' }, { telemetry: landed }, 'expired', null],
    // Relinked: the vehicle landed by another station's command, or was restarted on the ground.
    ['relinked, the new session reports it landed', { ...land, state: 'unknown', reason: 'link-lost' }, { sessionId: SESSION + 1, telemetry: landed }, 'unknown', 'link-lost'],
    ['dropped and relinked between two polls, the new session reports it landed', land, { sessionId: SESSION + 1, telemetry: landed }, 'unknown', 'link-lost'],
    ['the runtime was restarted and linked it again', land, { runtimeId: RUNTIME + 1, sessionId: 1, telemetry: landed }, 'unknown', 'link-lost'],
    ['the link was stopped', land, { runtimeId: 0, sessionId: 0, vehicleKey: null, linkUp: false }, 'unknown', 'link-lost'],
    ['the session ended, the runtime runs on', land, { sessionId: 0, linkUp: false }, 'unknown', 'link-lost'],
    // A snapshot made before the command's session was opened says nothing of it.
    ['a snapshot from before its session', land, { sessionId: SESSION - 1, telemetry: landed }, 'ack', null],
    ['a snapshot from before its runtime', land, { runtimeId: RUNTIME - 1, sessionId: 9, linkUp: false }, 'ack', null],
    // Correlation ids start over with each runtime: another runtime's result is another command's.
    ['another runtime\'s failure with its correlation id', land, { runtimeId: RUNTIME + 1, sessionId: 1, events: [result({})] }, 'unknown', 'link-lost'],
  ])('%s', (_name, status, link, state, reason) => {
    const next = evaluateStatus(status, held(link));
    expect(next?.state).toBe(state);
    if (reason) expect(next).toMatchObject({ reason });
  });
});

describe('a command a later one replaced', () => {
  const sent = (kind: CorvexCommandSent['kind'], fields: Partial<CorvexCommandSent> = {}): CorvexCommandSent => ({
    sessionId: SESSION, correlationId: 8, kind, sentAtMs: 2500, ...fields,
  });
  const land = ack({ commandId: 'land' });
  const rtl = ack({ commandId: 'return' });
  const flying = telemetry({ armed: true, landedState: 2, zM: 2, receivedAtMs: 2000 });
  const inRtl = telemetry({ armed: true, landedState: 2, zM: 2, flightMode: 'AUTO.RTL', receivedAtMs: 2000 });
  const landed = telemetry({ receivedAtMs: 3000 });
  it.each<[string, CommandStatus, Partial<HeldLink>, string, string | null]>([
    ['a Land, then another client\'s go-to', land, { commandsSent: [sent('land', { correlationId: 7 }), sent('goto')] }, 'overridden', 'goto'],
    ['a Land, then another Land', land, { commandsSent: [sent('land', { correlationId: 7 }), sent('land')] }, 'ack', null],
    ['a Land, then a go-to on another session', land, { commandsSent: [sent('goto', { sessionId: SESSION - 1 })] }, 'ack', null],
    ['a Land after a go-to', land, { commandsSent: [sent('goto', { correlationId: 6 })] }, 'ack', null],
    ['a Land, a go-to on another runtime', land, { runtimeId: RUNTIME + 1, sessionId: SESSION, commandsSent: [sent('goto')] }, 'unknown', null],
    ['a Return under way, then another client\'s Land', { ...rtl, state: 'executed', resultSummary: 'AUTO.RTL/0.00, 0.00, 2.00 m' },
      { telemetry: inRtl, commandsSent: [sent('land')] }, 'overridden', 'land'],
    ['a Return, then a Land, the vehicle down in the same snapshot', rtl, { telemetry: landed, commandsSent: [sent('land')] }, 'overridden', 'land'],
    ['a Return, then a velocity set-point', rtl, { telemetry: flying, commandsSent: [sent('velocity')] }, 'overridden', 'velocity'],
    ['a Land done before the next take-off', land, { telemetry: landed, commandsSent: [sent('takeoff', { sentAtMs: 3500 })] }, 'executed', null],
    ['a Land done, a take-off since', { ...land, state: 'executed', resultSummary: 'x', doneAtMs: 3000 },
      { telemetry: flying, commandsSent: [sent('takeoff', { sentAtMs: 3500 })] }, 'executed', null],
    ['a Return down before a later take-off', rtl, { telemetry: landed, commandsSent: [sent('takeoff', { sentAtMs: 3200 })] }, 'executed', null],
  ])('%s', (_name, status, link, state, by) => {
    const next = evaluateStatus(status, held(link));
    expect(next?.state).toBe(state);
    if (by) expect(next).toMatchObject({ by, byCorrelationId: 8 });
  });

  it('a Return under way stays open until it is down, then nothing replaces it', () => {
    const underWay = evaluateStatus(rtl, held({ telemetry: inRtl }))!;
    expect(underWay).toMatchObject({ state: 'executed', doneAtMs: null });
    const down = evaluateStatus(underWay, held({ telemetry: landed }))!;
    expect(down).toMatchObject({ state: 'executed', doneAtMs: 3000 });
    expect(evaluateStatus(down, held({ telemetry: landed, commandsSent: [sent('takeoff', { sentAtMs: 4000 })] }))).toBe(down);
  });
});

describe('command results across clocks', () => {
  const HOST_NOW = 1_700_000_000_000;
  const HOUR = 3_600_000;
  const heldSample = telemetry({ receivedAtMs: HOST_NOW - 400 });
  // A result of the same correlation id from an earlier link runtime, still in the ring.
  const earlierRuntime = result({ id: 3, correlationId: 9, timestampMs: HOST_NOW - 60_000, detail: 'earlier runtime' });
  const heldEvent = result({ id: 4, eventType: 'authorityStatus', correlationId: undefined, commandPhase: undefined, timestampMs: HOST_NOW - 200 });
  const fresh = result({ id: 5, correlationId: 9, timestampMs: HOST_NOW + 80, detail: 'not armable' });

  afterEach(() => vi.useRealTimers());

  // The page's clock is set `pageOffsetMs` from the host's; the held snapshot
  // carries `held`, and the next snapshot adds `later`.
  it.each<[string, number, CorvexMonitorEventEntry[], CorvexMonitorEventEntry[], string]>([
    ['page ahead by an hour: its failure counts', HOUR, [heldEvent], [fresh], 'failed'],
    ['page behind by an hour: its failure counts', -HOUR, [heldEvent], [fresh], 'failed'],
    ['same clocks: its failure counts', 0, [heldEvent], [fresh], 'failed'],
    ['page ahead, a failure stamped within the millisecond held last', HOUR, [heldEvent], [result({ id: 5, correlationId: 9, timestampMs: HOST_NOW - 200 })], 'failed'],
    ['page behind, only an earlier runtime\'s result with the same id', -HOUR, [earlierRuntime, heldEvent], [], 'ack'],
    ['page ahead, an earlier runtime\'s result and then its own', HOUR, [earlierRuntime, heldEvent], [fresh], 'failed'],
    ['page behind, another command\'s failure', -HOUR, [heldEvent], [result({ id: 5, correlationId: 10, timestampMs: HOST_NOW + 80 })], 'ack'],
    ['page ahead, its own result succeeded', HOUR, [heldEvent], [result({ id: 5, correlationId: 9, commandPhase: 'succeeded', timestampMs: HOST_NOW + 80 })], 'ack'],
  ])('%s', async (_name, pageOffsetMs, before, later, state) => {
    vi.useFakeTimers();
    vi.setSystemTime(HOST_NOW + pageOffsetMs);
    const status = await dispatchFlightCommand({ kind: 'takeoff' }, {
      send: async (_command, onAck) => onAck({ sessionId: SESSION, messageId: 9, correlationId: 9, runtimeId: RUNTIME }),
      heldLink: () => held({ telemetry: heldSample, events: before }),
      droneId: 'UAV-01',
      update: () => {},
      timeoutMessage: (seconds) => `No ACK within ${seconds}s.`,
    });
    const next = evaluate(status, heldSample, [...before, ...later]);
    expect(next?.state).toBe(state);
    if (state === 'failed') expect(next).toMatchObject({ result: { detail: later[0].detail ?? '' } });
  });

  it.each<[string, CorvexVehicleTelemetry | null, CorvexMonitorEventEntry[], number | null]>([
    ['nothing held', null, [], null],
    ['telemetry only', heldSample, [], HOST_NOW - 400],
    ['the newest of events and telemetry', heldSample, [earlierRuntime, heldEvent], HOST_NOW - 200],
    ['telemetry newer than every event', telemetry({ receivedAtMs: HOST_NOW }), [heldEvent], HOST_NOW],
  ])('the host baseline with %s', (_name, sample, events, baseline) => {
    expect(hostBaseline(sample, events)).toBe(baseline);
  });
});

describe('dispatch against the acknowledgement window', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const theAck: CorvexMonitorCommandAck = { sessionId: SESSION, messageId: 2, correlationId: 9, runtimeId: RUNTIME };

  function harness(send: DispatchDeps['send'], sample: CorvexVehicleTelemetry | null = telemetry({ receivedAtMs: 1000 })) {
    const statuses: CommandStatus[] = [];
    const deps: DispatchDeps = {
      send,
      heldLink: () => held({ telemetry: sample }),
      droneId: 'UAV-01',
      update: (status) => statuses.push(status),
      timeoutMessage: (seconds) => `No ACK within ${seconds}s. Check the link or retry.`,
    };
    return { deps, statuses };
  }

  it('an acknowledgement ends the window even when the refresh after it is slow', async () => {
    let finishRefresh: () => void = () => {};
    const { deps, statuses } = harness(async (_command, onAck) => {
      onAck(theAck);
      await new Promise<void>((resolve) => (finishRefresh = resolve));
    });
    const dispatched = dispatchFlightCommand({ kind: 'takeoff' }, deps);
    await expect(dispatched).resolves.toMatchObject({ state: 'ack', correlationId: 9, telemetryBaselineMs: 1000 });
    await vi.advanceTimersByTimeAsync(8000);
    finishRefresh();
    expect(statuses.map((status) => status.state)).toEqual(['sending', 'ack']);
  });

  // The window closes at 5 s; the answer that comes after it still settles the card.
  it.each<[string, (onAck: (ack: CorvexMonitorCommandAck) => void) => Error | null, string[]]>([
    ['acknowledged', (onAck) => (onAck(theAck), null), ['sending', 'timed-out', 'ack']],
    ['refused: the window had closed', () => new HostRefusal('answer window closed'), ['sending', 'timed-out', 'rejected']],
    ['no answer by the request\'s deadline', () => new NoAnswer(15_000), ['sending', 'timed-out', 'unanswered']],
  ])('an answer after 5000 ms, %s, settles the timed-out card', async (_name, answer, states) => {
    let respond: () => void = () => {};
    const { deps, statuses } = harness(
      (_command, onAck) =>
        new Promise((resolve, reject) => {
          respond = () => {
            const error = answer(onAck);
            if (error) reject(error);
            else resolve(undefined);
          };
        }),
    );
    const dispatched = dispatchFlightCommand({ kind: 'land' }, deps);
    const outcome = expect(dispatched).rejects.toThrow('No ACK within 5s. Check the link or retry.');
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
    expect(statuses.at(-1)?.state).toBe('timed-out');
    respond();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses.map((status) => status.state)).toEqual(states);
  });

  // Only the host's refusal says it was not sent; a request that got no answer may have gone out.
  it.each<[string, Error, CommandStatus['state']]>([
    ['refused by the host', new HostRefusal('control authority not confirmed'), 'rejected'],
    ['refused: superseded by a later Land', new HostRefusal('superseded by Land'), 'rejected'],
    ['failed on the way', new TypeError('Failed to fetch'), 'unanswered'],
    ['unanswered by its deadline', new NoAnswer(15_000), 'unanswered'],
  ])('a send %s: %s, with its text', async (_name, error, state) => {
    const { deps, statuses } = harness(() => Promise.reject(error));
    await expect(dispatchFlightCommand({ kind: 'return' }, deps)).rejects.toThrow(error.message);
    expect(statuses.at(-1)).toMatchObject({ state, commandId: 'return', droneId: 'UAV-01', message: error.message });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('names the session of its acknowledgement', async () => {
    const { deps, statuses } = harness(async (_command, onAck) => onAck({ ...theAck, runtimeId: 12, sessionId: 4 }));
    deps.heldLink = () => held({ runtimeId: 12, sessionId: 4 });
    await dispatchFlightCommand({ kind: 'land' }, deps);
    expect(statuses.at(-1)).toMatchObject({ state: 'ack', runtimeId: 12, sessionId: 4, correlationId: 9 });
  });

  it('an acknowledgement that comes once the session moved on says the outcome is unknown, never acknowledged', async () => {
    let link = held();
    const { deps, statuses } = harness(async (_command, onAck) => {
      link = held({ vehicleKey: '2@10.0.0.2:9002', sessionId: SESSION + 1 });
      onAck(theAck);
    });
    deps.heldLink = () => link;
    await dispatchFlightCommand({ kind: 'land' }, deps);
    expect(statuses.at(-1)).toMatchObject({ state: 'unknown', reason: 'session-moved', droneId: 'UAV-01', vehicleKey: KEY, correlationId: 9 });
  });

  // Telemetry confirms only a change: a Land sent to a vehicle already on the
  // ground (a Return, a take-off, a go-to to where it is) that never reaches it
  // must not read as executed when the next sample comes, nor once its link goes.
  it.each<[string, Parameters<typeof dispatchFlightCommand>[0], CorvexVehicleTelemetry]>([
    ['land on the ground', { kind: 'land' }, telemetry({})],
    ['return on the ground', { kind: 'return' }, telemetry({})],
    ['takeoff in the air', { kind: 'takeoff' }, telemetry({ armed: true, landedState: 2, zM: 2.5 })],
    ['go-to where it is', { kind: 'goto', xM: 0, yM: 0, zM: 0, yawRad: 0 }, telemetry({})],
  ])('a %s that the state held at dispatch already shows is never confirmed by telemetry', async (_name, command, shown) => {
    let link = held({ telemetry: { ...shown, receivedAtMs: 1000 } });
    const { deps, statuses } = harness(async (_command, onAck) => {
      // A newer sample, taken before the vehicle could have got the command, comes with the answer.
      link = held({ telemetry: { ...shown, receivedAtMs: 1500 } });
      onAck(theAck);
    });
    deps.heldLink = () => link;
    await dispatchFlightCommand(command, deps);
    expect(statuses.at(-1)?.state).toBe('ack');
    const later = evaluateStatus(statuses.at(-1)!, held({ telemetry: { ...shown, receivedAtMs: 2500 } }));
    expect(later?.state).toBe('ack');
    expect(evaluateStatus(later, held({ linkUp: false, telemetry: { ...shown, receivedAtMs: 3000 } }))).toMatchObject({ state: 'unknown', reason: 'link-lost' });
  });

  it('a go-to keeps its target and is evaluated at once', async () => {
    const { deps, statuses } = harness(async (_command, onAck) => onAck(theAck), null);
    await dispatchFlightCommand({ kind: 'goto', xM: 1, yM: 2, zM: 3, yawRad: 0 }, deps);
    expect(statuses.at(-1)).toMatchObject({ state: 'ack', commandId: 'goto', target: { xM: 1, yM: 2, zM: 3 }, telemetryBaselineMs: null });
  });
});

// A command whose answer never reached the page (lost on its way back, or its
// request on its way there): once the gateway's record of what it sent on the
// running runtime lists it by the page's order, it was sent, and it is followed
// as any sent one; until then, and for anything else, nothing is claimed.
describe('a command whose answer did not reach the page', () => {
  const ORDER = { page: 'page-a', seq: 3 };
  const dispatched = { vehicleKey: KEY, target: { xM: 4, yM: 0, zM: 2 }, telemetryBaselineMs: 1000, shownAtDispatch: false, hostBaselineMs: 5000, order: ORDER };
  const timedOut: CommandStatus = { state: 'timed-out', commandId: 'goto', droneId: 'UAV-01', message: 'No answer within 5 s', dispatched };
  const unanswered: CommandStatus = { state: 'unanswered', commandId: 'goto', droneId: 'UAV-01', message: 'no answer within 15 s', dispatched };
  const entry = (fields: Partial<CorvexCommandSent> = {}): CorvexCommandSent =>
    ({ sessionId: SESSION, correlationId: 11, kind: 'goto', sentAtMs: 5100, ...ORDER, ...fields });
  const there = telemetry({ armed: true, landedState: 2, xM: 4, zM: 2, receivedAtMs: 6000 });

  it.each<[string, CommandStatus, Partial<HeldLink>, Record<string, unknown> & { state: CommandStatus['state'] }]>([
    ['timed out, in the record', timedOut, { commandsSent: [entry()] },
      { state: 'ack', answered: false, runtimeId: RUNTIME, sessionId: SESSION, correlationId: 11, target: dispatched.target }],
    ['unanswered by its deadline, in the record', unanswered, { commandsSent: [entry()] }, { state: 'ack', answered: false, correlationId: 11 }],
    ['in the record, and flown there', timedOut, { commandsSent: [entry()], telemetry: there }, { state: 'executed', answered: false }],
    ['in the record, and the vehicle refused it', timedOut,
      { commandsSent: [entry()], events: [result({ correlationId: 11, timestampMs: 5200, commandPhase: 'failed', detail: 'no-authority' })] },
      { state: 'failed', answered: false }],
    ['in the record, its link gone since', timedOut, { commandsSent: [entry()], linkUp: false }, { state: 'unknown', answered: false }],
    ['not in the record yet', timedOut, { commandsSent: [] }, { state: 'timed-out' }],
    ['another page\'s command of that count', timedOut, { commandsSent: [entry({ page: 'page-b' })] }, { state: 'timed-out' }],
    ['this page\'s next command', unanswered, { commandsSent: [entry({ seq: 4 })] }, { state: 'unanswered' }],
    ['a record without pages', timedOut, { commandsSent: [entry({ page: undefined, seq: undefined })] }, { state: 'timed-out' }],
    ['sent without the page\'s order', { ...timedOut, dispatched: { ...dispatched, order: null } } as CommandStatus, { commandsSent: [entry()] },
      { state: 'timed-out' }],
  ])('%s', (_name, status, link, expected) => {
    expect(evaluateStatus(status, held({ telemetry: null, ...link }))).toMatchObject(expected);
  });

  it('a refusal is never taken for sent', () => {
    const refused: CommandStatus = { state: 'rejected', commandId: 'goto', droneId: 'UAV-01', message: 'answer window closed' };
    expect(evaluateStatus(refused, held({ commandsSent: [entry()] }))).toBe(refused);
  });

  // Judged since the record showed it sent (here: executed), the late end of
  // its request changes nothing but whether its answer came.
  it.each<[string, (onAck: (ack: CorvexMonitorCommandAck) => void) => Error | null, Record<string, unknown> | null]>([
    ['its answer comes after all', (onAck) => (onAck({ sessionId: SESSION, messageId: 2, correlationId: 11, runtimeId: RUNTIME }), null),
      { state: 'executed', answered: true, correlationId: 11 }],
    ['no answer by its deadline', () => new NoAnswer(15_000), null],
  ])('a command the record showed sent, then %s', async (_name, end, last) => {
    vi.useFakeTimers();
    try {
      let finish: () => void = () => {};
      let current: CommandStatus | null = null;
      const statuses: CommandStatus[] = [];
      void dispatchFlightCommand({ kind: 'goto', xM: 4, yM: 0, zM: 2, yawRad: 0 }, {
        send: (_command, onAck, onOrder) => {
          onOrder(ORDER);
          return new Promise((resolve, reject) => {
            finish = () => {
              const error = end(onAck);
              if (error) reject(error);
              else resolve(undefined);
            };
          });
        },
        heldLink: () => held({ commandsSent: [entry()] }),
        droneId: 'UAV-01',
        update: (status) => {
          statuses.push(status);
          current = status;
        },
        current: () => current,
        timeoutMessage: () => 'No answer within 5 s',
      }).catch(() => {});
      await vi.advanceTimersByTimeAsync(5_000);
      // Telemetry confirmed it since.
      current = evaluateStatus(current, held({ commandsSent: [entry()], telemetry: there }));
      expect(current).toMatchObject({ state: 'executed', answered: false });
      const before = statuses.length;
      finish();
      await vi.advanceTimersByTimeAsync(0);
      expect(statuses.length === before ? null : statuses.at(-1)).toEqual(last === null ? null : expect.objectContaining(last));
    } finally {
      vi.useRealTimers();
    }
  });

  it('a dispatch whose window closes with the command already in the record resolves as sent', async () => {
    vi.useFakeTimers();
    try {
      let link = held();
      const statuses: CommandStatus[] = [];
      const dispatch = dispatchFlightCommand({ kind: 'goto', xM: 4, yM: 0, zM: 2, yawRad: 0 }, {
        send: (_command, _onAck, onOrder) => {
          onOrder(ORDER);
          // The gateway sent it; its answer is lost on the way back.
          link = held({ commandsSent: [entry()] });
          return new Promise(() => {});
        },
        heldLink: () => link,
        droneId: 'UAV-01',
        update: (status) => statuses.push(status),
        timeoutMessage: () => 'No answer within 5 s',
      });
      await vi.advanceTimersByTimeAsync(5_000);
      await expect(dispatch).resolves.toMatchObject({ state: 'ack', answered: false, correlationId: 11 });
      expect(statuses.map((status) => status.state)).toEqual(['sending', 'ack']);
    } finally {
      vi.useRealTimers();
    }
  });
});
