import { describe, expect, it } from 'vitest';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { makeDevice, makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { dialledName, linkedView, sessionContinues, sessionContinuesWithDevice, sessionDevice, type LinkedVehicle } from './linkedVehicle';

const configFor = (agentId: number, remoteIp = '10.0.0.1', remoteTcpPort = 9696) => ({
  ...makeSnapshot().config,
  agentId,
  remoteIp,
  remoteTcpPort,
});
const reporting = (agentId: number, sourceId: number, receivedAtMs = 500) =>
  makeSnapshot({
    config: configFor(agentId),
    telemetryFresh: true,
    telemetryAgeMs: 40,
    vehicleTelemetry: makeTelemetry({ sourceId, receivedAtMs, armed: true, zM: 1.5 }),
  });
const sessionWith = (agentId: number) => ({ agentId, remoteIp: '10.0.0.1', remoteTcpPort: 9696 });
const heldFor = (agentId: number): LinkedVehicle => ({ key: `${agentId}@10.0.0.1:9696` });
// The runtime stopped, or never connected: no session, whatever the configuration dials next.
const noSession = (agentId: number) => makeSnapshot({ config: configFor(agentId), runtimeStarted: false });

describe('telemetry of the linked vehicle only', () => {
  it.each<[string, CorvexMonitorSnapshot, LinkedVehicle | null, boolean, boolean, boolean, string | null]>([
    // name, snapshot, held, telemetry shown, changed, named, key afterwards
    ['first snapshot, a session with the vehicle that reports', reporting(1, 1), null, true, false, true, '1@10.0.0.1:9696'],
    ['first snapshot, state from another vehicle', reporting(2, 1), null, false, false, true, '2@10.0.0.1:9696'],
    ['same vehicle as before', reporting(1, 1), heldFor(1), true, false, false, '1@10.0.0.1:9696'],
    ['session moved to vehicle 2, state still from vehicle 1', reporting(2, 1), heldFor(1), false, true, false, '2@10.0.0.1:9696'],
    // The monitor keeps no other vehicle's state beside its session's vehicle.
    ['session moved to a vehicle with the same id elsewhere, its state already come', reporting(1, 1), { key: '1@10.0.0.9:9696' }, true, true, false, '1@10.0.0.1:9696'],
    ['session moved to vehicle 2, whose state already came', reporting(2, 2), heldFor(1), true, true, false, '2@10.0.0.1:9696'],
    ['that state gone stale before another came', { ...reporting(2, 2), telemetryFresh: false }, heldFor(2), true, false, false, '2@10.0.0.1:9696'],
    // A selection or a connect under way changes only the configuration.
    ['vehicle 2 selected, the session still with vehicle 1', { ...reporting(2, 1), sessionVehicle: sessionWith(1) }, heldFor(1), true, false, false, '1@10.0.0.1:9696'],
    ['vehicle 1 selected, the session with vehicle 2', { ...reporting(1, 1), sessionVehicle: sessionWith(2) }, heldFor(1), false, true, false, '2@10.0.0.1:9696'],
    // Without a session the vehicle last linked stays the page's, whatever is configured.
    ['session gone, vehicle 2 configured', noSession(2), heldFor(1), true, false, false, '1@10.0.0.1:9696'],
    ['no session ever, a vehicle configured', noSession(2), null, true, false, false, null],
    ['a session after none', reporting(2, 2), { key: null }, true, false, true, '2@10.0.0.1:9696'],
  ])('%s', (_name, snapshot, held, shown, changed, named, key) => {
    const view = linkedView(snapshot, held);
    expect(view.changed).toBe(changed);
    expect(view.named).toBe(named);
    expect(view.linked).toEqual({ key });
    if (shown) {
      expect(view.snapshot).toBe(snapshot);
    } else {
      expect(view.snapshot).toMatchObject({ vehicleTelemetry: null, telemetryFresh: false, telemetryAgeMs: null });
      expect(view.snapshot.config).toEqual(snapshot.config);
    }
  });

  it('passes a snapshot without telemetry on unchanged', () => {
    const snapshot = makeSnapshot();
    expect(linkedView(snapshot, null).snapshot).toBe(snapshot);
  });
});

describe('a session that goes on', () => {
  const device = makeDevice({ id: 'dev-7', sourceIp: '10.0.0.7', tcpListenPort: 9700, agentId: 7 });
  const active = (fields: Partial<CorvexMonitorSnapshot> = {}) =>
    makeSnapshot({ peerReady: true, config: configFor(7, '10.0.0.7', 9700), discoveredDevices: [device], ...fields });

  it.each<[string, CorvexMonitorSnapshot | null, string, boolean]>([
    ['working session with the device', active(), 'dev-7', true],
    ['no snapshot yet', null, 'dev-7', false],
    ['session not ready', active({ peerReady: false }), 'dev-7', false],
    ['device not listed', active(), 'dev-8', false],
    ['session with another port', active({ config: configFor(7, '10.0.0.7', 9701) }), 'dev-7', false],
    ['session with another address', active({ config: configFor(7, '10.0.0.8', 9700) }), 'dev-7', false],
    ['configured for another agent at that endpoint', active({ config: configFor(8, '10.0.0.7', 9700) }), 'dev-7', false],
    ['another device selected since the session opened', active({ config: configFor(8, '10.0.0.8', 9700), sessionVehicle: { agentId: 7, remoteIp: '10.0.0.7', remoteTcpPort: 9700 } }), 'dev-7', true],
    ['this device selected, the session with another', active({ sessionVehicle: { agentId: 8, remoteIp: '10.0.0.8', remoteTcpPort: 9700 } }), 'dev-7', false],
  ])('device: %s', (_name, snapshot, id, continues) => {
    expect(sessionContinuesWithDevice(snapshot, id)).toBe(continues);
  });

  it.each<[string, string, number, boolean]>([
    ['same endpoint', '10.0.0.7', 9700, true],
    ['same endpoint typed with blanks', ' 10.0.0.7 ', 9700, true],
    ['another port', '10.0.0.7', 9696, false],
    ['another address', '10.0.0.70', 9700, false],
  ])('typed endpoint: %s', (_name, ip, port, continues) => {
    expect(sessionContinues(active(), { ip, port })).toBe(continues);
  });
});

describe('the devices the bay names', () => {
  const one = makeDevice({ id: 'd1', displayName: 'ostrale_uav1_a', agentId: 1, sourceIp: '10.0.0.1', tcpListenPort: 9001 });
  const two = makeDevice({ id: 'd2', displayName: 'ostrale_uav2_b', agentId: 2, sourceIp: '10.0.0.2', tcpListenPort: 9002, selected: true });
  const onOne = { agentId: 1, remoteIp: '10.0.0.1', remoteTcpPort: 9001 };

  // The session's device is never the one selected or dialled since.
  it.each<[string, CorvexMonitorSnapshot | null, string | undefined]>([
    ['no snapshot', null, undefined],
    ['no session, device 2 selected', makeSnapshot({ discoveredDevices: [one, two] }), undefined],
    ['session with device 1 while device 2 is selected', makeSnapshot({ sessionVehicle: onOne, discoveredDevices: [two, one] }), 'ostrale_uav1_a'],
    ['session at device 1\'s endpoint with another agent', makeSnapshot({ sessionVehicle: { ...onOne, agentId: 9 }, discoveredDevices: [one] }), undefined],
    ['session with an endpoint no device announces', makeSnapshot({ sessionVehicle: { ...onOne, remoteTcpPort: 9999 }, discoveredDevices: [one] }), undefined],
  ])('session device: %s', (_name, snapshot, name) => {
    expect(sessionDevice(snapshot)?.displayName).toBe(name);
  });

  it.each<[string, Partial<CorvexMonitorSnapshot['config']>, string]>([
    ['a listed device', { remoteIp: '10.0.0.2', remoteTcpPort: 9002, agentId: 2 }, 'ostrale_uav2_b'],
    ['a listed device, typed with blanks', { remoteIp: ' 10.0.0.2 ', remoteTcpPort: 9002, agentId: 2 }, 'ostrale_uav2_b'],
    ['another agent at its endpoint', { remoteIp: '10.0.0.2', remoteTcpPort: 9002, agentId: 3 }, '10.0.0.2:9002'],
    ['a typed endpoint', { remoteIp: '127.0.0.1', remoteTcpPort: 4000, agentId: 1 }, '127.0.0.1:4000'],
  ])('dialled: %s', (_name, config, name) => {
    expect(dialledName({ ...makeSnapshot().config, ...config }, makeSnapshot({ discoveredDevices: [one, two] }))).toBe(name);
  });
});
