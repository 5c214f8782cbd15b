import { describe, expect, it } from 'vitest';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { makeDevice, makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { linkedVehicleKey, linkedView, sessionContinues, sessionContinuesWithDevice, type LinkedVehicle } from './linkedVehicle';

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
const heldFor = (agentId: number, telemetryAfterMs: number | null = null): LinkedVehicle => ({
  key: linkedVehicleKey(makeSnapshot({ config: configFor(agentId) })),
  telemetryAfterMs,
});

describe('telemetry of the linked vehicle only', () => {
  it.each<[string, CorvexMonitorSnapshot, LinkedVehicle | null, boolean, boolean, number | null]>([
    // name, snapshot, held, telemetry shown, changed, telemetryAfterMs afterwards
    ['first snapshot, from the configured vehicle', reporting(1, 1), null, true, false, null],
    ['first snapshot, from another vehicle', reporting(2, 1), null, false, false, null],
    ['same vehicle as before', reporting(1, 1), heldFor(1), true, false, null],
    ['configuration turned to vehicle 2, state still from vehicle 1', reporting(2, 1), heldFor(1), false, true, 500],
    ['configuration turned to a vehicle with the same id elsewhere', reporting(1, 1), { key: '1@10.0.0.9:9696', telemetryAfterMs: null }, false, true, 500],
    ['state held at the change is never taken as the new vehicle\'s', reporting(2, 2, 500), heldFor(2, 500), false, false, 500],
    ['the new vehicle\'s first own report', reporting(2, 2, 501), heldFor(2, 500), true, false, 500],
    // A selection made while a session runs changes only the configuration.
    ['vehicle 2 selected, the session still with vehicle 1', { ...reporting(2, 1), sessionVehicle: sessionWith(1) }, heldFor(1), true, false, null],
    ['vehicle 1 selected, the session with vehicle 2', { ...reporting(1, 1), sessionVehicle: sessionWith(2) }, heldFor(1), false, true, 500],
    // The monitor keeps no other vehicle's state beside its session's vehicle.
    ['a session with vehicle 2, whose state already came', { ...reporting(2, 2, 500), sessionVehicle: sessionWith(2) }, heldFor(1), true, true, 500],
    ['that state gone stale before another came', { ...reporting(2, 2, 500), telemetryFresh: false, sessionVehicle: sessionWith(2) }, heldFor(2, 500), true, false, 500],
  ])('%s', (_name, snapshot, held, shown, changed, after) => {
    const view = linkedView(snapshot, held);
    expect(view.changed).toBe(changed);
    expect(view.linked).toEqual({ key: linkedVehicleKey(snapshot), telemetryAfterMs: after });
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
