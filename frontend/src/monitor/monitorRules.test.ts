import { describe, expect, it } from 'vitest';
import type { CorvexMonitorConfig, CorvexMonitorSnapshot } from '../bridge/types';
import { defaultCorvexMonitorConfig } from '../bridge/web/locales';
import { makeDevice, makeSnapshot, makeTelemetry } from '../testing/snapshot';
import {
  adoptConfig,
  candidateFromDevice,
  linkFailureNotice,
  manualConnectPlan,
  parseIntegerInput,
  startRetryDelayMs,
  typedAfterSending,
  uavCandidates,
  vehicleStateStale,
  type ConfigField,
  type LinkFailure,
  type LinkFailureNotice,
  type ManualConnectPlan,
} from './monitorRules';

describe('configuration adoption', () => {
  const edited = { ...defaultCorvexMonitorConfig, remoteIp: '10.0.0.9' };
  const selected = { discoveredDevices: [makeDevice({ selected: true })] };
  it.each<[string, Partial<CorvexMonitorSnapshot>, ConfigField[], CorvexMonitorConfig]>([
    ['unsent edits survive a poll', {}, [], edited],
    ['a selected device brings the monitor config', selected, [], defaultCorvexMonitorConfig],
    ['a ready session brings the monitor config', { peerReady: true }, [], defaultCorvexMonitorConfig],
  ])('%s', (_name, fields, typed, expected) => {
    expect(adoptConfig(edited, makeSnapshot(fields), typed)).toEqual(expected);
  });

  // The flying vehicle was lost; the operator types another vehicle's port and agent id.
  const typedOver = { ...defaultCorvexMonitorConfig, remoteIp: '127.0.0.1', remoteTcpPort: 9702, agentId: 2 };
  const monitorHolds = { ...defaultCorvexMonitorConfig, remoteIp: '127.0.0.1', remoteTcpPort: 9701, agentId: 1, nodeName: 'station-b' };
  it.each<[string, Partial<CorvexMonitorSnapshot>, ConfigField[], CorvexMonitorConfig]>([
    ['with the lost vehicle still selected', { ...selected, config: monitorHolds }, ['remoteTcpPort', 'agentId'], { ...monitorHolds, remoteTcpPort: 9702, agentId: 2 }],
    ['with a session up', { peerReady: true, config: monitorHolds }, ['remoteTcpPort', 'agentId'], { ...monitorHolds, remoteTcpPort: 9702, agentId: 2 }],
    ['one field typed, the others follow the monitor', { ...selected, config: monitorHolds }, ['agentId'], { ...monitorHolds, agentId: 2 }],
  ])('a typed field stays through a poll %s', (_name, fields, typed, expected) => {
    expect(adoptConfig(typedOver, makeSnapshot(fields), typed)).toEqual(expected);
  });

  it.each<[string, ConfigField[], CorvexMonitorConfig, ConfigField[]]>([
    ['all sent as typed', ['remoteTcpPort', 'agentId'], typedOver, []],
    ['typed again while it went out', ['remoteTcpPort', 'agentId'], { ...typedOver, agentId: 3 }, ['agentId']],
    ['nothing typed', [], typedOver, []],
  ])('a send leaves typed what differs from it: %s', (_name, typed, edited, expected) => {
    expect(typedAfterSending(typed, edited, typedOver)).toEqual(expected);
  });
});

describe('candidates', () => {
  it('keeps UAVs only, in any letter case of the type', () => {
    const snapshot = makeSnapshot({
      discoveredDevices: [makeDevice({ id: 'u' }), makeDevice({ id: 'g', agentType: 'UGV' }), makeDevice({ id: 'g2', agentType: 'Ugv' })],
    });
    expect(uavCandidates(snapshot).map((c) => c.id)).toEqual(['u']);
    expect(candidateFromDevice(makeDevice({ selected: true }))).toMatchObject({ source: 'corvex', status: 'connected', ip: '10.0.0.7', tcpPort: 9696 });
  });
});

describe('integer inputs', () => {
  it.each([
    ['9696', 1, 65535, 9696],
    [' 1 ', 1, 65535, 1],
    ['0', 1, 65535, null],
    ['65536', 1, 65535, null],
    ['12.5', 1, 65535, null],
    ['-3', 0, 65535, null],
    ['1e3', 0, 65535, null],
    ['', 0, 65535, null],
    ['abc', 0, 65535, null],
    ['0', 0, 10, 0],
  ])('%j in %d..%d gives %s', (text, min, max, value) => {
    expect(parseIntegerInput(text, min, max)).toBe(value);
  });
});

describe('start retry back-off', () => {
  it.each([
    [0, 0],
    [1, 1000],
    [2, 2000],
    [4, 8000],
    [6, 30_000],
    [40, 30_000],
  ])('after %d failures waits %d ms', (failures, delay) => {
    expect(startRetryDelayMs(failures)).toBe(delay);
  });
});

describe('stale vehicle state', () => {
  const telemetry = makeTelemetry();
  it.each([
    ['no snapshot', null, false],
    ['session up, no telemetry yet', makeSnapshot({ peerReady: true }), false],
    ['session up, fresh telemetry', makeSnapshot({ peerReady: true, vehicleTelemetry: telemetry, telemetryFresh: true }), false],
    ['session up, telemetry past the fresh window', makeSnapshot({ peerReady: true, vehicleTelemetry: telemetry, telemetryFresh: false }), true],
    ['session gone: a lost link, not a stale state', makeSnapshot({ peerReady: false, vehicleTelemetry: telemetry, telemetryFresh: false }), false],
  ])('%s', (_name, snapshot, stale) => {
    expect(vehicleStateStale(snapshot)).toBe(stale);
  });
});

// A connect keeps the running runtime, and with it the current session until the
// new one is up, unless the runtime's own side is to change.
describe('manual connect plan', () => {
  const running = makeSnapshot({ peerReady: true, config: { ...defaultCorvexMonitorConfig, remoteIp: '10.0.0.7', remoteTcpPort: 9696, agentId: 7 } });
  const edited = { ...running.config, remoteIp: '10.0.0.8', remoteTcpPort: 9700, agentId: 8 };
  it.each<[string, Parameters<typeof manualConnectPlan>[0], Parameters<typeof manualConnectPlan>[1], ManualConnectPlan]>([
    ['no snapshot yet', edited, null, 'start'],
    ['runtime stopped', edited, { ...running, runtimeStarted: false }, 'start'],
    ['another endpoint and agent', edited, running, 'connect'],
    ['the same endpoint', running.config, running, 'connect'],
    ['another UDP bind port', { ...edited, udpBindPort: 9111 }, running, 'restart'],
    ['another UDP target port', { ...edited, udpTargetPort: 9111 }, running, 'restart'],
    ['another TCP listen port', { ...edited, tcpListenPort: 9111 }, running, 'restart'],
    ['another shared secret', { ...edited, sharedSecret: 'site-key' }, running, 'restart'],
    ['another node name', { ...edited, nodeName: 'ground-2' }, running, 'restart'],
  ])('%s', (_name, config, snapshot, plan) => {
    expect(manualConnectPlan(config, snapshot)).toBe(plan);
  });
});

// A failed start or connect is said in the live status, whatever ran since.
describe('link failure notice', () => {
  const start: LinkFailure = { step: 'start', message: 'udp bind failed' };
  const connect: LinkFailure = { step: 'connect', message: 'CORVEX_RESULT_CONNECT_ERROR' };
  it.each<[string, LinkFailure | null, Parameters<typeof linkFailureNotice>[1], LinkFailureNotice | null]>([
    ['nothing failed', null, makeSnapshot({ runtimeStarted: false }), null],
    ['the runtime did not start', start, makeSnapshot({ runtimeStarted: false }), 'not-started'],
    ['the runtime did not start, no snapshot yet', start, null, 'not-started'],
    ['a start failed, but a runtime runs now', start, makeSnapshot(), null],
    ['a connect failed, no session', connect, makeSnapshot(), 'connect-failed'],
    ['a connect failed while the former session goes on', connect, makeSnapshot({ peerReady: true }), 'connect-failed-session-kept'],
  ])('%s', (_name, failure, snapshot, expected) => {
    expect(linkFailureNotice(failure, snapshot)).toBe(expected);
  });
});
