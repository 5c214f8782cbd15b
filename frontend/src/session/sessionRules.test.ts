import { describe, expect, it } from 'vitest';
import { initialFleet, type VehicleEntry } from '../fleet/fleetModel';
import { manualCandidate } from '../monitor/monitorRules';
import { makeDevice, makeLeftVehicle, makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { applySnapshotToFleet } from '../fleet/fleetModel';
import {
  canEstablish,
  candidateTag,
  closeoutReason,
  closeoutVehicles,
  commandReceipt,
  connectionRecord,
  endSessionRisks,
  endSessionVehicles,
  evaluateReadinessGate,
  liveFocusId,
  exitCheck,
  leftAtCloseout,
  vehicleAtCloseout,
  modeSwitchRisks,
  newConnectionSession,
  toggleCandidate,
  transition,
  visibleWorkspaces,
  type ConnectionSession,
} from './sessionRules';
import { defaultCorvexMonitorConfig } from '../bridge/web/locales';
import enUS from '../locales/en-US.json';
import ukUA from '../locales/uk-UA.json';
import zhCN from '../locales/zh-CN.json';
import { candidateFromDevice } from '../monitor/monitorRules';
import { initialMaintenanceWorkbench, type MaintenanceLock, type ParameterApplyState } from '../maintenance/maintenanceModel';

const vehicle = (change: Partial<VehicleEntry> & { battery?: number } = {}): VehicleEntry => {
  const base = initialFleet()[1];
  const { battery, ...rest } = change;
  return { ...base, id: 'V', ...rest, telemetry: { ...base.telemetry, battery: battery ?? base.telemetry.battery } };
};

describe('stage machine', () => {
  it.each([
    ['mode-select', 'confirm-mode', 'connection', ['readiness-gate', 'interlock', 'camera', 'scene-selection', 'point-cloud', 'alerts', 'command-bay']],
    ['connection', 'establish', 'live', ['command-bay']],
    ['connection', 'back', 'mode-select',
      ['mode', 'connection-session', 'readiness-gate', 'interlock', 'emergency-stop', 'camera', 'scene-selection', 'point-cloud', 'command-bay']],
    ['live', 'end-session', 'post-flight', ['connection-session', 'readiness-gate', 'interlock', 'emergency-stop', 'camera', 'command-bay']],
    ['live', 'switch-mode', 'connection', ['readiness-gate', 'interlock', 'camera', 'scene-selection', 'point-cloud', 'alerts', 'command-bay']],
    ['post-flight', 'return', 'mode-select',
      ['mode', 'connection-session', 'readiness-gate', 'interlock', 'emergency-stop', 'camera', 'scene-selection', 'point-cloud', 'command-bay']],
  ] as const)('%s --%s--> %s', (from, event, to, resets) => {
    expect(transition(from, event)).toEqual({ to, resets });
  });

  it.each([
    ['mode-select', 'establish'],
    ['mode-select', 'end-session'],
    ['connection', 'return'],
    ['live', 'return'],
    ['live', 'confirm-mode'],
    ['post-flight', 'end-session'],
  ] as const)('%s ignores %s', (from, event) => {
    expect(transition(from, event)).toBeNull();
  });
});

describe('closeout reason priority', () => {
  it.each([
    ['emergency stop beats low battery', true, [vehicle({ battery: 20 })], 'emergency-stop', 'SEL', 'review-emergency-stop-record'],
    ['link lost in flight', false, [vehicle({ battery: 20 }), vehicle({ id: 'L', linkState: 'lost', phase: 'mission-active' })], 'link-loss', 'L', 'review-failsafe-logs'],
    ['link lost on the ground is no reason', false, [vehicle({ id: 'L', linkState: 'lost', phase: 'preflight' })], 'operator-ended', 'S1', 'restart'],
    ['low battery before rtl', false, [vehicle({ id: 'R', failsafe: 'rtl' }), vehicle({ id: 'B', battery: 25 })], 'low-battery', 'B', 'review-battery-logs'],
    ['rtl', false, [vehicle({ id: 'R', failsafe: 'rtl', linkState: 'degraded' })], 'rtl', 'R', 'review-rtl-logs'],
    ['obstacle before degraded link', false, [vehicle({ id: 'D', linkState: 'degraded' }), vehicle({ id: 'O', phase: 'obstacle-warning' })], 'obstacle-warning', 'O', 'review-obstacle-logs'],
    ['degraded link', false, [vehicle({ id: 'D', linkState: 'degraded' })], 'link-degraded', 'D', 'review-link-logs'],
    ['nothing wrong', false, [vehicle({ battery: 26 })], 'operator-ended', 'S1', 'restart'],
    ['left in the air before a lost link', false,
      [vehicle({ id: 'L', linkState: 'lost', phase: 'mission-active' }),
        vehicle({ id: 'A', hasLiveData: true, inAir: true, linkState: 'lost', left: { key: 'A@k', endpoint: 'k', cause: 'link-lost', inAir: true, armed: true, leftAtMs: 1 } })],
      'vehicle-airborne', 'A', 'secure-vehicle'],
    // Only the page's memory says it flies: the gateway records nothing of it.
    ['in the air as last seen, its link gone with no record of it', false,
      [vehicle({ id: 'A', hasLiveData: true, inAir: true, armState: 'armed', linkState: 'lost', phase: 'mission-active' })],
      'link-loss', 'A', 'review-failsafe-logs'],
    ['armed on the ground before low battery', false, [vehicle({ battery: 20 }), vehicle({ id: 'A', hasLiveData: true, armState: 'armed' })],
      'vehicle-armed', 'A', 'secure-vehicle'],
    ['emergency stop still first', true, [vehicle({ hasLiveData: true, inAir: true })], 'emergency-stop', 'SEL', 'review-emergency-stop-record'],
    ['a placeholder marked armed is no reason', false, [vehicle({ armState: 'armed', hasLiveData: false })], 'operator-ended', 'S1', 'restart'],
    ['link lost before the first telemetry', false, [vehicle({ id: 'L', linkState: 'lost', phase: 'unknown', armState: 'unknown' })], 'link-loss', 'L', 'review-failsafe-logs'],
    ['the linked entry as the page starts', false, [initialFleet()[0]], 'link-loss', 'UAV-01', 'review-failsafe-logs'],
    ['degraded link before the first telemetry', false, [vehicle({ id: 'D', linkState: 'degraded', phase: 'unknown', armState: 'unknown' })], 'link-degraded', 'D', 'review-link-logs'],
  ])('%s', (_name, estop, vehicles, kind, objectId, nextStep) => {
    expect(closeoutReason(estop, vehicles, ['S1'], 'SEL')).toMatchObject({ kind, objectId, nextStep });
  });

  it('keeps where to reach the vehicle to secure', () => {
    const reached = vehicle({ id: 'A', title: 'UAV-07', hasLiveData: true, inAir: true, reach: { key: '7@10.0.0.7:9696', endpoint: '10.0.0.7:9696' } });
    expect(closeoutReason(false, [reached], ['S1'], 'SEL')).toEqual({
      kind: 'vehicle-airborne', objectId: 'A', objectTitle: 'UAV-07', nextStep: 'secure-vehicle', endpoint: '10.0.0.7:9696',
    });
  });
});

// Entry 0 once the link reported: in the air, armed.
const flying = applySnapshotToFleet(
  initialFleet(),
  makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2 }) }),
);

describe('vehicles a closeout judges', () => {
  const fleet = initialFleet();
  it.each([
    ['subjects naming entries, and the selected one', 'multi-uav', fleet, ['UAV-02'], 'UGV-01', ['UAV-02', 'UGV-01']],
    ['discovered names stand for the linked vehicle', 'multi-uav', fleet, ['ostrale_uav7', 'ostrale_uav8'], 'UAV-02', ['UAV-01', 'UAV-02']],
    ['the manual candidate too', 'single-uav', fleet, ['手动输入'], 'UAV-01', ['UAV-01']],
    ['a subject naming an entry leaves entry 0 out while it has no data', 'multi-uav', fleet, ['UAV-02', 'ostrale_uav7'], '', ['UAV-02']],
    ['entry 0 with live data is always judged', 'multi-uav', flying, ['UAV-02', 'ostrale_uav7'], 'UAV-02', ['UAV-01', 'UAV-02']],
    ['a placeholder group under fleet operation, entry 0 flying', 'multi-uav', flying, ['UGV-01'], 'UGV-01', ['UAV-01', 'UGV-01']],
    // A device broadcasting "UAV-02" in single-UAV operation is the linked vehicle, not that placeholder.
    ['single-UAV: a broadcast name equal to an entry id', 'single-uav', fleet, ['UAV-02'], 'UAV-01', ['UAV-01']],
    ['single-UAV: the same, entry 0 flying', 'single-uav', flying, ['UAV-02'], 'UAV-01', ['UAV-01']],
  ] as const)('%s', (_name, mode, fleet, subjects, selected, ids) => {
    expect(closeoutVehicles([...fleet], [...subjects], selected, mode).map((v) => v.id)).toEqual(ids);
  });

  // A vehicle left in flight is judged whatever the subjects and the selection.
  const released: VehicleEntry = {
    ...flying[0],
    id: 'left:1@k',
    title: 'UAV-09',
    linkState: 'lost',
    left: { key: '1@k', endpoint: '10.0.0.9:9696', cause: 'released', inAir: true, armed: true, leftAtMs: 1 },
  };
  it.each([
    ['single-UAV', 'single-uav', ['ostrale_uav7'], 'UAV-01', ['UAV-01', 'left:1@k']],
    ['fleet, subjects naming entries', 'multi-uav', ['UAV-02'], 'UAV-02', ['UAV-02', 'left:1@k']],
  ] as const)('a vehicle left in flight, %s', (_name, mode, subjects, selected, ids) => {
    expect(closeoutVehicles([...initialFleet(), released], [...subjects], selected, mode).map((v) => v.id)).toEqual(ids);
    expect(endSessionVehicles([...initialFleet(), released], [initialFleet()[1]]).map((v) => v.id)).toEqual(['UAV-02', 'left:1@k']);
  });

  it('keeps each vehicle left in flight with its name and where it was reached, the linked one apart', () => {
    const vehicles = [flying[0], released];
    expect(vehicleAtCloseout(vehicles, flying[0], vehicles)).toEqual({ objectId: 'UAV-01', armed: true, inAir: true, altitudeM: 2 });
    expect(leftAtCloseout(vehicles, flying[0])).toEqual([
      { objectId: 'left:1@k', title: 'UAV-09', armed: true, inAir: true, altitudeM: 2, endpoint: '10.0.0.9:9696', cause: 'released' },
    ]);
    expect(leftAtCloseout([flying[0]], flying[0])).toEqual([]);
    expect(closeoutReason(false, [released], ['ostrale_uav7'], 'UAV-01')).toMatchObject({ kind: 'vehicle-airborne', objectId: 'left:1@k', nextStep: 'secure-vehicle' });
  });

  it('names entry 0 in flight as the closeout reason whatever else was selected', () => {
    const vehicles = closeoutVehicles(flying, ['UAV-02'], 'UAV-02', 'multi-uav');
    expect(closeoutReason(false, vehicles, ['UAV-02'], 'UAV-02')).toMatchObject({ kind: 'vehicle-airborne', objectId: 'UAV-01', nextStep: 'secure-vehicle' });
  });
});

describe('focus of the live stage', () => {
  const fleet = initialFleet();
  it.each([
    ['single-UAV, a discovered name', 'single-uav', ['ostrale_uav7'], 'UAV-01'],
    ['single-UAV, a broadcast name equal to a placeholder id', 'single-uav', ['UAV-02'], 'UAV-01'],
    ['single-UAV, the manual candidate', 'single-uav', ['手动输入'], 'UAV-01'],
    ['UGV operation, a subject naming an entry', 'ugv', ['UGV-01'], 'UGV-01'],
    ['UGV operation, a subject naming none', 'ugv', ['rover'], 'UAV-01'],
  ] as const)('%s', (_name, mode, subjects, id) => {
    expect(liveFocusId(mode, fleet, [...subjects])).toBe(id);
  });
});

describe('connection record', () => {
  const one = makeDevice({ id: 'd1', displayName: 'ostrale_uav1_a', agentId: 1, sourceIp: '10.0.0.1', tcpListenPort: 9001, endpointId: 'aaaaa', protocolVersion: '0.1.0', lastSeenMs: 900 });
  const two = makeDevice({ id: 'd2', displayName: 'ostrale_uav2_b', agentId: 2, sourceIp: '10.0.0.2', tcpListenPort: 9002, endpointId: 'bbbbb', lastSeenMs: 950 });
  const configFor = (ip: string, port: number, agentId: number) => ({ ...defaultCorvexMonitorConfig, remoteIp: ip, remoteTcpPort: port, agentId });
  const onOne = { remoteIp: '10.0.0.1', remoteTcpPort: 9001, agentId: 1 };
  const broadcastOne = {
    connectionRoute: 'corvex', connectionEndpoint: '10.0.0.1:9001', connectionBroadcastDevice: 'ostrale_uav1_a',
    connectionBroadcastLastSeen: '100 ms', connectionBroadcastStatus: 'active', connectionEndpointId: 'aaaaa', connectionProtocolVersion: '0.1.0',
  };
  const none = { connectionRoute: 'none', connectionEndpoint: '-' };

  // The record names the session's vehicle: never a device selected, dialled or refused since.
  it.each([
    ['no snapshot', null, none],
    ['a device selected, no session', makeSnapshot({ config: configFor('10.0.0.2', 9002, 2), discoveredDevices: [one, { ...two, selected: true }] }), none],
    ['session with a listed device', makeSnapshot({ peerReady: true, config: configFor('10.0.0.1', 9001, 1), discoveredDevices: [one, two] }), broadcastOne],
    ['session with device 1 while device 2 is being dialled', makeSnapshot({ peerReady: true, config: configFor('10.0.0.2', 9002, 2), sessionVehicle: onOne, discoveredDevices: [{ ...two, selected: true }, one] }), broadcastOne],
    ['session kept after a refused connect elsewhere', makeSnapshot({ peerReady: true, config: configFor('127.0.0.1', 4999, 2), sessionVehicle: onOne, discoveredDevices: [one] }), broadcastOne],
    ['session with a typed endpoint no device announces', makeSnapshot({ peerReady: true, config: configFor('10.0.0.9', 9696, 9), discoveredDevices: [one] }), { connectionRoute: 'manual', connectionEndpoint: '10.0.0.9:9696' }],
    ['another agent at a listed device\'s endpoint', makeSnapshot({ peerReady: true, sessionVehicle: { ...onOne, agentId: 5 }, discoveredDevices: [one] }), { connectionRoute: 'manual', connectionEndpoint: '10.0.0.1:9001' }],
    ['session with a stale device', makeSnapshot({ peerReady: true, sessionVehicle: onOne, discoveredDevices: [{ ...one, stale: true }] }), { ...broadcastOne, connectionBroadcastStatus: 'stale' }],
  ])('%s', (_name, snapshot, expected) => {
    expect(connectionRecord(snapshot, 1000)).toEqual(expected);
  });

  // Without a session, the vehicle the page last linked stays in the record while it flies without this station.
  const leftOne = makeLeftVehicle({ agentId: 1, remoteIp: '10.0.0.1', remoteTcpPort: 9001, cause: 'stopped' });
  const stopped = (fields: Parameters<typeof makeSnapshot>[0]) => makeSnapshot({ runtimeStarted: false, discoveredDevices: [one, two], ...fields });
  it.each([
    ['stopped with it in the air', stopped({ vehiclesLeft: [leftOne] }), leftOne.key, broadcastOne],
    ['its link lost with no new session', stopped({ vehiclesLeft: [{ ...leftOne, cause: 'link-lost' }] }), leftOne.key, broadcastOne],
    ['stopped at a typed endpoint', stopped({ vehiclesLeft: [makeLeftVehicle({ agentId: 9, remoteIp: '10.0.0.9', remoteTcpPort: 9696 })] }), '9@10.0.0.9:9696',
      { connectionRoute: 'manual', connectionEndpoint: '10.0.0.9:9696' }],
    ['stopped with it on the ground', stopped({}), leftOne.key, none],
    ['only another vehicle left', stopped({ vehiclesLeft: [makeLeftVehicle({ agentId: 2, remoteIp: '10.0.0.2', remoteTcpPort: 9002 })] }), leftOne.key, none],
    ['no vehicle linked on this page', stopped({ vehiclesLeft: [leftOne] }), null, none],
  ])('%s', (_name, snapshot, heldKey, expected) => {
    expect(connectionRecord(snapshot, 1000, heldKey)).toEqual(expected);
  });
});

describe('command receipt', () => {
  it.each([
    ['last event wins', makeSnapshot({
      events: [{ id: 1, eventType: 'old', summary: 'a', timestampMs: 1 }, { id: 2, eventType: 'command-ack', summary: 'takeoff acked', timestampMs: 2 }],
      logs: [{ id: 1, level: 'info', source: 'command', message: 'ignored', timestampMs: 1 }],
    }), { eventType: 'command-ack', summary: 'takeoff acked' }],
    ['newest command log without events', makeSnapshot({
      logs: [
        { id: 1, level: 'info', source: 'command', message: 'first', timestampMs: 1 },
        { id: 2, level: 'info', source: 'command', message: 'second', timestampMs: 2 },
        { id: 3, level: 'info', source: 'runtime', message: 'other', timestampMs: 3 },
      ],
    }), { eventType: 'command', summary: 'second' }],
    ['no events and no command log', makeSnapshot({ logs: [{ id: 1, level: 'info', source: 'runtime', message: 'x', timestampMs: 1 }] }), null],
    ['no snapshot', null, null],
  ])('%s', (_name, snapshot, receipt) => {
    expect(commandReceipt(snapshot)).toEqual(receipt);
  });
});

describe('end-session risk', () => {
  const live = (change: Partial<VehicleEntry> & { battery?: number }) => vehicle({ hasLiveData: true, ...change });
  // A vehicle the gateway records as left; in the air unless given.
  const left = (id: string, cause: 'link-lost' | 'released' | 'stopped' | 'session-ended', change: Partial<VehicleEntry> & { battery?: number } = {}) => {
    const inAir = change.inAir ?? true;
    return live({ id, title: id, linkState: 'lost', armState: 'armed', inAir, left: { key: `${id}@k`, endpoint: 'k', cause, inAir, armed: true, leftAtMs: 1 }, ...change });
  };
  const named = (risk: string, objectId: string) => ({ risk, objectId });
  const leftRisk = (objectId: string, cause: string, inAir = true) => ({ risk: 'left', objectId, loss: { cause, inAir } });
  // Every vehicle that may be armed or in the air, linked or left, with all its risks; else the first risk there is.
  it.each([
    ['an emergency stop, nothing flying', true, [live({ battery: 10 })], [named('emergencyStop', '')]],
    ['an armed vehicle', false, [live({ armState: 'armed' })], [named('armed', 'V')]],
    ['in the air though disarmed', false, [live({ armState: 'standby', inAir: true })], [named('airborne', 'V')]],
    ['in the air and armed names the air', false, [live({ armState: 'armed', inAir: true })], [named('airborne', 'V')]],
    ['armed with a low battery: both, the arm first', false, [live({ armState: 'armed', battery: 20 })], [named('armed', 'V'), named('lowBattery', 'V')]],
    ['no data is no arm risk', false, [vehicle({ armState: 'armed', inAir: true, hasLiveData: false })], []],
    ['a lost link of a vehicle that reported', false, [live({ linkState: 'lost' })], [named('linkLost', 'V')]],
    ['a lost link before the first telemetry', false, [vehicle({ linkState: 'lost', phase: 'unknown', armState: 'unknown' })], [named('linkLost', 'V')]],
    ['the linked entry as the page starts', false, [initialFleet()[0]], [named('linkLost', 'UAV-01')]],
    ['a calm vehicle', false, [live({})], []],
    // Its record ended (acknowledged on another page): only the lost link is known.
    ['entry 0 last seen in flight, its link gone with no record of it', false, [live({ linkState: 'lost', armState: 'armed', inAir: true })],
      [named('linkLost', 'V')]],
    ['a vehicle released in flight', false, [live({}), left('A', 'released')], [leftRisk('A', 'released')]],
    ['a vehicle released armed on the ground', false, [left('A', 'released', { inAir: false })], [leftRisk('A', 'released', false)]],
    ['each cause as recorded', false, [left('A', 'stopped'), left('B', 'session-ended'), left('C', 'link-lost')],
      [leftRisk('A', 'stopped'), leftRisk('B', 'session-ended'), leftRisk('C', 'link-lost')]],
    ['two flying: the one left first, then the linked one', false, [live({ armState: 'armed', inAir: true }), left('A', 'released')],
      [leftRisk('A', 'released'), named('airborne', 'V')]],
    ['UAV-01 released in flight, the linked UAV-02 in the air at 20 %: both, UAV-02 with every risk', false,
      [live({ id: 'UAV-02', armState: 'armed', inAir: true, battery: 20 }), left('UAV-01', 'released')],
      [leftRisk('UAV-01', 'released'), named('airborne', 'UAV-02'), named('lowBattery', 'UAV-02')]],
    ['a left vehicle keeps its low battery beside its loss', false, [left('A', 'link-lost', { battery: 12 })], [leftRisk('A', 'link-lost'), named('lowBattery', 'A')]],
    ['a vehicle on the ground with a low battery stays out beside one flying', false, [live({ id: 'P', battery: 10 }), live({ armState: 'armed' })],
      [named('armed', 'V')]],
    ['other risks than flight only as the first', false, [live({ battery: 10 }), live({ id: 'P', linkState: 'degraded' })], [named('lowBattery', 'V')]],
    ['an emergency stop, then a vehicle left in flight', true, [left('A', 'released')], [named('emergencyStop', ''), leftRisk('A', 'released')]],
  ] as const)('%s', (_name, estop, vehicles, expected) => {
    const risks = endSessionRisks(estop, [...vehicles]);
    expect(risks).toMatchObject(expected);
    expect(risks).toHaveLength(expected.length);
  });

  // A stale state shows as a degraded link on entry 0; the check names the state.
  it.each([
    ['stale, on the ground', [live({ linkState: 'degraded' })], 'V', [named('stateStale', 'V')]],
    ['stale, before a placeholder\'s degraded link', [vehicle({ id: 'P', linkState: 'degraded' }), live({ linkState: 'degraded' })], 'V', [named('stateStale', 'V')]],
    ['stale, last seen in the air: the air first', [live({ linkState: 'degraded', armState: 'armed', inAir: true })], 'V',
      [named('airborne', 'V'), named('stateStale', 'V'), named('linkDegraded', 'V')]],
    ['fresh again, degraded link', [live({ linkState: 'degraded' })], null, [named('linkDegraded', 'V')]],
  ] as const)('%s', (_name, vehicles, staleId, expected) => {
    expect(endSessionRisks(false, [...vehicles], staleId)).toEqual(expected);
  });

  // Every risk the gate can show is a text of the operator's locale, not one fixed language.
  const risks = ['emergencyStop', 'linkLost', 'lowBattery', 'airborne', 'armed', 'stateStale', 'rtl', 'obstacle', 'linkDegraded'];
  it.each([
    ['zh-CN', zhCN],
    ['en-US', enUS],
    ['uk-UA', ukUA],
  ])('%s names every risk in its own words', (_locale, catalogue) => {
    const texts = catalogue.shell.header.endSessionGate.risks as Record<string, string>;
    expect(Object.keys(texts).sort()).toEqual([...risks].sort());
    const others = [zhCN, enUS, ukUA].filter((c) => c !== catalogue);
    for (const risk of ['airborne', 'armed', 'stateStale']) {
      for (const other of others) expect(texts[risk]).not.toBe((other.shell.header.endSessionGate.risks as Record<string, string>)[risk]);
    }
  });

  // Each way of leaving a vehicle has its own words, "in flight" only for one last reported in the air.
  it.each([
    ['zh-CN', zhCN],
    ['en-US', enUS],
    ['uk-UA', ukUA],
  ])('%s says each cause of a vehicle left in its own words', (_locale, catalogue) => {
    const words = Object.values(catalogue.shell.stationLoss).flatMap((loss) => [loss.inFlight, loss.armed]);
    expect(new Set(words).size).toBe(12);
  });
});

describe('vehicles the end-session check judges', () => {
  const placeholder = initialFleet()[1];
  it.each([
    ['a placeholder in focus, entry 0 flying', flying, [flying[1]], ['UAV-01', 'UAV-02']],
    ['a placeholder in focus, entry 0 without data', initialFleet(), [placeholder], ['UAV-02']],
    ['entry 0 in focus is judged once', flying, [flying[0]], ['UAV-01']],
    ['a group holding entry 0 keeps its member order', flying, [flying[0], flying[1]], ['UAV-01', 'UAV-02']],
  ] as const)('%s', (_name, fleet, inView, ids) => {
    expect(endSessionVehicles([...fleet], [...inView]).map((v) => v.id)).toEqual(ids);
  });

  it('names entry 0 in the air while a placeholder is focused', () => {
    expect(endSessionRisks(false, endSessionVehicles(flying, [flying[1]]))).toEqual([{ risk: 'airborne', objectId: 'UAV-01' }]);
  });
});

describe('post-flight exit check', () => {
  const reason = (kind: 'operator-ended' | 'vehicle-airborne' | 'low-battery') => ({ kind, objectId: 'UAV-01', nextStep: 'x' });
  const state = (armed: boolean, inAir: boolean) => ({ objectId: 'UAV-01', armed, inAir, altitudeM: 2.5 });
  it.each([
    ['nothing open', reason('operator-ended'), undefined, undefined, 'ready'],
    ['landed and disarmed', reason('operator-ended'), undefined, state(false, false), 'ready'],
    ['a reason waits for its review', reason('low-battery'), undefined, state(false, false), 'blocked'],
    ['left in the air waits for its review', reason('vehicle-airborne'), undefined, state(true, true), 'blocked'],
    ['in the air stays open after the review', reason('vehicle-airborne'), '10:00:00', state(true, true), 'open-risk'],
    ['armed on the ground stays open after the review', reason('vehicle-airborne'), '10:00:00', state(true, false), 'open-risk'],
    ['in the air though disarmed stays open', reason('vehicle-airborne'), '10:00:00', state(false, true), 'open-risk'],
    ['a reviewed reason with a landed vehicle', reason('low-battery'), '10:00:00', state(false, false), 'ready'],
  ] as const)('%s', (_name, closeoutReason, riskReviewedAt, vehicle, expected) => {
    expect(exitCheck({ closeoutReason, riskReviewedAt, vehicleAtCloseout: vehicle })).toBe(expected);
  });

  const left = [{ ...state(true, true), objectId: 'UAV-02', title: 'UAV-02', endpoint: '10.0.0.2:9696', cause: 'released' as const }];
  it.each([
    ['a vehicle left in flight waits for its review', undefined, state(false, false), 'blocked'],
    ['and stays open after it, the linked one landed', '10:00:00', state(false, false), 'open-risk'],
    ['and with no linked vehicle at all', '10:00:00', undefined, 'open-risk'],
  ] as const)('%s', (_name, riskReviewedAt, vehicle, expected) => {
    expect(exitCheck({ closeoutReason: reason('vehicle-airborne'), riskReviewedAt, vehicleAtCloseout: vehicle, vehiclesLeft: left })).toBe(expected);
  });

  it('keeps the linked vehicle as it last reported, and nothing for placeholders', () => {
    const fleet = initialFleet();
    const flying = {
      ...fleet[0], hasLiveData: true, linkState: 'connected' as const, armState: 'armed' as const, inAir: true,
      spatial: { ...fleet[0].spatial, position: { x: 1, y: 2, z: 2.5 } },
    };
    expect(vehicleAtCloseout([fleet[1], flying], flying, [flying, fleet[1]])).toEqual({ objectId: 'UAV-01', armed: true, inAir: true, altitudeM: 2.5 });
    // Its link gone and no record of it left: nothing says it flies.
    const gone = { ...flying, linkState: 'lost' as const };
    expect(vehicleAtCloseout([gone], gone, [gone])).toBeUndefined();
    expect(vehicleAtCloseout([fleet[1], fleet[2]], fleet[0], fleet)).toBeUndefined();
  });

  // Whatever ended its link, the record keeps where the vehicle was reached and how it came to fly without this station.
  it.each([
    ['stopped by the operator in the air', 'stopped' as const, '10.0.0.7:9696'],
    ['its link lost', 'link-lost' as const, '10.0.0.7:9696'],
  ])('keeps the linked vehicle %s with its endpoint', (_name, cause, endpoint) => {
    const fleet = initialFleet();
    const reach = { key: `7@${endpoint}`, endpoint };
    const stopped = { ...fleet[0], title: 'UAV-07', hasLiveData: true, armState: 'armed' as const, inAir: true, linkState: 'lost' as const, reach,
      left: { ...reach, cause, inAir: true, armed: true, leftAtMs: 1 } };
    expect(vehicleAtCloseout([stopped], stopped, [stopped])).toEqual({
      objectId: 'UAV-01', armed: true, inAir: true, altitudeM: 0, endpoint, loss: { cause, inAir: true },
    });
    expect(leftAtCloseout([stopped], stopped)).toEqual([]);
  });
});

describe('readiness gate', () => {
  const connected = applySnapshotToFleet(initialFleet(), makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 80 }) }));
  it.each([
    ['fresh entry 0 without telemetry blocks', 'single-uav', ['UAV-01'], initialFleet(), ['link', 'battery', 'arm-gate', 'mission-readiness']],
    ['linked entry 0 passes', 'single-uav', ['UAV-01'], connected, []],
    ['a subject naming no entry is entry 0', 'single-uav', ['Sim vehicle'], connected, []],
    // Judged on entry 0, not on the placeholder of that name (which has no telemetry).
    ['single-UAV: a broadcast name equal to a placeholder id is entry 0', 'single-uav', ['UAV-02'], connected, []],
    ['single-UAV: the same before the link reports', 'single-uav', ['UAV-02'], initialFleet(), ['link', 'battery', 'arm-gate', 'mission-readiness']],
    ['one member is too few', 'multi-uav', ['UAV-02'], connected, ['member-count']],
    ['a placeholder UGV fails positioning and has no telemetry', 'ugv', ['UGV-01'], connected, ['odometry-validity', 'route-goal-channel']],
  ] as const)('%s', (_name, mode, subjects, fleet, failing) => {
    const gate = evaluateReadinessGate(mode, [...subjects], fleet, null, 'now');
    expect(gate.checks.filter((c) => c.blocking).map((c) => c.id)).toEqual(failing);
    expect(gate.blockingCount).toBe(failing.length);
    expect(gate.allRequiredPassed).toBe(failing.length === 0);
  });
});

describe('connection selection', () => {
  const fresh = makeDevice({ id: 'a', displayName: 'A' });
  const other = makeDevice({ id: 'b', displayName: 'B' });
  const stale = makeDevice({ id: 's', displayName: 'S', stale: true });
  const snapshot = makeSnapshot({ discoveredDevices: [fresh, other, stale] });
  const session = (mode: ConnectionSession['mode']) =>
    newConnectionSession(mode, [fresh, other, stale].map(candidateFromDevice), 'now');
  const select = (s: ConnectionSession, ...ids: string[]) => ids.reduce(toggleCandidate, s);
  const config = defaultCorvexMonitorConfig;

  it.each([
    ['single: one fresh device', select(session('single-uav'), 'a'), config, true],
    ['single: a stale device', select(session('single-uav'), 's'), config, false],
    ['single: a second press clears', select(session('single-uav'), 'a', 'a'), config, false],
    ['single: manual without endpoint', select(session('single-uav'), 'manual-single-uav'), config, false],
    ['single: manual with endpoint', select(session('single-uav'), 'manual-single-uav'), { ...config, remoteIp: ' 10.0.0.2 ', remoteTcpPort: 9696 }, true],
    ['single: manual of spaces', select(session('single-uav'), 'manual-single-uav'), { ...config, remoteIp: '  ', remoteTcpPort: 9696 }, false],
    ['multi: one device', select(session('multi-uav'), 'a'), config, false],
    ['multi: two devices', select(session('multi-uav'), 'a', 'b'), config, true],
  ] as const)('%s', (_name, s, cfg, enabled) => {
    expect(canEstablish(s, cfg, snapshot)).toBe(enabled);
  });

  it.each([
    ['a stale device', { stale: true }, false, 'stale'],
    ['a stale device, selected', { stale: true }, true, 'stale'],
    ['a device no longer listed but not stale', { stale: false }, false, 'discovered'],
    ['a selected device no longer listed but not stale', { stale: false }, true, 'selected'],
    ['a candidate without a broadcast state', {}, false, 'discovered'],
  ] as const)('tile tag of %s', (_name, candidate, selected, tag) => {
    expect(candidateTag(candidate, selected)).toBe(tag);
  });

  it('single mode keeps one selection; multi mode adds', () => {
    expect(select(session('single-uav'), 'a', 'b').selectedIds).toEqual(['b']);
    expect(select(session('multi-uav'), 'a', 'b')).toMatchObject({ selectedIds: ['a', 'b'], primaryId: 'a', groupDraft: ['a', 'b'] });
    expect(session('single-uav').candidates[0]).toEqual(manualCandidate());
  });
});

describe('visible workspaces', () => {
  const fleet = initialFleet();
  const gate = (subjectIds: string[]) => evaluateReadinessGate('single-uav', subjectIds, fleet, null, 'now');
  it.each([
    ['mode-select', 'single-uav', null, []],
    ['connection', 'multi-uav', null, []],
    ['live', 'single-uav', gate(['UAV-01']), ['operations', 'video', 'diagnostics', 'corvex', 'maintenance']],
    ['live', 'single-uav', gate(['手动输入']), ['operations', 'diagnostics', 'corvex', 'maintenance']],
    ['live', 'multi-uav', gate(['UAV-01', 'UAV-02']), ['operations', 'video', 'diagnostics', 'fleet', 'corvex', 'maintenance']],
    ['post-flight', 'single-uav', null, ['operations', 'video', 'diagnostics', 'corvex', 'maintenance']],
  ] as const)('%s %s', (stage, mode, g, list) => {
    expect(visibleWorkspaces(stage, mode, g, fleet)).toEqual(list);
  });
});

describe('mode-switch risks', () => {
  const workbench = (lock: MaintenanceLock, states: ParameterApplyState[]) => {
    const initial = initialMaintenanceWorkbench();
    return {
      otaPlan: { ...initial.otaPlan, maintenanceLock: lock },
      parameterDiffs: states.map((applyState, i) => ({ ...initial.parameterDiffs[0], id: `p${i}`, applyState })),
    };
  };
  const calm = vehicle({ phase: 'preflight' });
  const flying = vehicle({ phase: 'mission-active' });

  it.each([
    ['nothing at risk', 'post-flight', [calm], 'clear', ['applied', 'blocked'], false, []],
    ['the page as it starts, live', 'live', [calm], 'flight-lock', ['pending', 'applied', 'blocked'], false, ['live-session', 'ota-lock', 'unsaved-parameters']],
    ['an operator lock alone', 'connection', [calm], 'operator-lock', [], false, ['ota-lock']],
    ['one pending diff among others', 'connection', [calm], 'clear', ['applied', 'pending', 'pending'], false, ['unsaved-parameters']],
    ['everything, in gate order', 'live', [calm, flying], 'flight-lock', ['pending'], true,
      ['live-session', 'mission-active', 'ota-lock', 'unsaved-parameters', 'emergency-stop-open']],
  ] as const)('%s', (_name, stage, vehicles, lock, states, stopOpen, risks) => {
    expect(modeSwitchRisks(stage, [...vehicles], workbench(lock, [...states]), stopOpen)).toEqual(risks);
  });
});
