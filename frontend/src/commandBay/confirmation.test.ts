import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CorvexMonitorCommandAck, CorvexMonitorEventEntry, CorvexVehicleTelemetry } from '../bridge/types';
import { dispatchFlightCommand, evaluateStatus, hostBaseline, type AckStatus, type CommandStatus, type DispatchDeps } from './confirmation';

const telemetry = (fields: Partial<CorvexVehicleTelemetry>): CorvexVehicleTelemetry => ({
  armed: false, flightMode: 'POSCTL', landedState: 1, xM: 0, yM: 0, zM: 0, vxMps: 0, vyMps: 0, vzMps: 0, yawRad: 0,
  targetXM: 0, targetYM: 0, targetZM: 0, targetValid: false, targetYawRad: 0, batteryPercent: 90, batteryVoltageV: 16,
  batteryCurrentA: 1, sourceId: 1, connected: true, systemStatus: 4, receivedAtMs: 2000,
  ...fields,
});

const ack = (fields: Partial<AckStatus>): AckStatus => ({
  state: 'ack', commandId: 'takeoff', correlationId: 7, target: null, telemetryBaselineMs: 1000, hostBaselineMs: 5000, ...fields,
});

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
    expect(evaluateStatus(status, sample, [])?.state).toBe(state);
  });

  it('summarises the confirming telemetry', () => {
    const sample = telemetry({ armed: true, landedState: 2, flightMode: 'OFFBOARD', xM: 1, yM: -2.345, zM: 3.5 });
    expect(evaluateStatus(ack({}), sample, [])).toEqual({
      state: 'executed', commandId: 'takeoff', correlationId: 7, resultSummary: 'OFFBOARD/1.00, -2.35, 3.50 m',
    });
  });

  it('waits without telemetry and leaves other states alone', () => {
    expect(evaluateStatus(ack({}), null, [])?.state).toBe('ack');
    const sent: CommandStatus = { state: 'sent', commandId: 'arm' };
    expect(evaluateStatus(sent, telemetry({ armed: true, landedState: 2 }), [result({})])).toBe(sent);
    expect(evaluateStatus(null, null, [])).toBeNull();
  });
});

describe('rejection by a command result', () => {
  it.each<[string, CorvexMonitorEventEntry[], string | null]>([
    ['failed with detail', [result({ detail: '  not armable  ' })], 'not armable'],
    ['cancelled without detail', [result({ commandPhase: 'cancelled', resultCode: 4 })], 'cancelled (code 4)'],
    ['failed with nothing', [result({})], 'failed (code -)'],
    ['expired', [result({ commandPhase: 'expired', detail: 'lease' })], 'lease'],
    ['newest match wins', [result({ detail: 'old' }), result({ detail: 'new' })], 'new'],
    ['stamped at the newest host time held', [result({ timestampMs: 5000 })], 'failed (code -)'],
    ['stamped before the newest host time held', [result({ timestampMs: 4999 })], null],
    ['another correlation id', [result({ correlationId: 8 })], null],
    ['a completed result', [result({ commandPhase: 'completed' })], null],
    ['another event type', [result({ eventType: 'log' })], null],
  ])('%s', (_name, events, message) => {
    const next = evaluateStatus(ack({}), telemetry({}), events);
    if (message === null) expect(next?.state).toBe('ack');
    else expect(next).toEqual({ state: 'rejected', commandId: 'takeoff', message });
  });

  it('rejects before telemetry can confirm', () => {
    expect(evaluateStatus(ack({}), telemetry({ armed: true, landedState: 2 }), [result({})])?.state).toBe('rejected');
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
    ['page ahead by an hour: its failure counts', HOUR, [heldEvent], [fresh], 'rejected'],
    ['page behind by an hour: its failure counts', -HOUR, [heldEvent], [fresh], 'rejected'],
    ['same clocks: its failure counts', 0, [heldEvent], [fresh], 'rejected'],
    ['page ahead, a failure stamped within the millisecond held last', HOUR, [heldEvent], [result({ id: 5, correlationId: 9, timestampMs: HOST_NOW - 200 })], 'rejected'],
    ['page behind, only an earlier runtime\'s result with the same id', -HOUR, [earlierRuntime, heldEvent], [], 'ack'],
    ['page ahead, an earlier runtime\'s result and then its own', HOUR, [earlierRuntime, heldEvent], [fresh], 'rejected'],
    ['page behind, another command\'s failure', -HOUR, [heldEvent], [result({ id: 5, correlationId: 10, timestampMs: HOST_NOW + 80 })], 'ack'],
    ['page ahead, its own result succeeded', HOUR, [heldEvent], [result({ id: 5, correlationId: 9, commandPhase: 'succeeded', timestampMs: HOST_NOW + 80 })], 'ack'],
  ])('%s', async (_name, pageOffsetMs, held, later, state) => {
    vi.useFakeTimers();
    vi.setSystemTime(HOST_NOW + pageOffsetMs);
    const status = await dispatchFlightCommand({ kind: 'takeoff' }, {
      send: async (_command, onAck) => onAck({ sessionId: 1, messageId: 9, correlationId: 9 }),
      heldTelemetry: () => heldSample,
      heldEvents: () => held,
      update: () => {},
      timeoutMessage: (seconds) => `No ACK within ${seconds}s.`,
    });
    const next = evaluateStatus(status, heldSample, [...held, ...later]);
    expect(next?.state).toBe(state);
    if (state === 'rejected') expect(next).toMatchObject({ message: (later[0] ?? held[0]).detail ?? 'failed (code -)' });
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

  const theAck: CorvexMonitorCommandAck = { sessionId: 1, messageId: 2, correlationId: 9 };

  function harness(send: DispatchDeps['send'], held: CorvexVehicleTelemetry | null = telemetry({ receivedAtMs: 1000 })) {
    const statuses: CommandStatus[] = [];
    const deps: DispatchDeps = {
      send,
      heldTelemetry: () => held,
      heldEvents: () => [],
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

  it('an acknowledgement after 5000 ms leaves the status timed out', async () => {
    let acknowledge: () => void = () => {};
    const { deps, statuses } = harness((_command, onAck) => new Promise(() => (acknowledge = () => onAck(theAck))));
    const dispatched = dispatchFlightCommand({ kind: 'land' }, deps);
    const outcome = expect(dispatched).rejects.toThrow('No ACK within 5s. Check the link or retry.');
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
    acknowledge();
    expect(statuses.map((status) => status.state)).toEqual(['sending', 'timed-out']);
  });

  it('a failed send is rejected with its message', async () => {
    const { deps, statuses } = harness(() => Promise.reject(new Error('control authority not confirmed')));
    await expect(dispatchFlightCommand({ kind: 'return' }, deps)).rejects.toThrow('control authority not confirmed');
    expect(statuses.at(-1)).toEqual({ state: 'rejected', commandId: 'return', message: 'control authority not confirmed' });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a go-to keeps its target and is evaluated at once', async () => {
    const { deps, statuses } = harness(async (_command, onAck) => onAck(theAck), null);
    await dispatchFlightCommand({ kind: 'goto', xM: 1, yM: 2, zM: 3, yawRad: 0 }, deps);
    expect(statuses.at(-1)).toMatchObject({ state: 'ack', commandId: 'goto', target: { xM: 1, yM: 2, zM: 3 }, telemetryBaselineMs: null });
  });
});
