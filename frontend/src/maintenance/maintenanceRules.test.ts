import { describe, expect, it } from 'vitest';
import { initialMaintenanceWorkbench, type DeviceDiscoveryState } from './maintenanceModel';
import { makeDevice, makeSnapshot } from '../testing/snapshot';
import { formatFenceBounds, formatRtkOrigin, workbenchFromSnapshot } from './maintenanceRules';

describe('device list from a snapshot', () => {
  it('keeps the UAVs as candidates, connected only for the monitor selection', () => {
    const snapshot = makeSnapshot({
      discoveredDevices: [
        makeDevice({ id: 'a', displayName: 'UAV-A', sourceIp: '10.0.0.2', udpBindPort: 9700, tcpListenPort: 9701, selected: true }),
        makeDevice({ id: 'g', agentType: 'UGV' }),
        makeDevice({ id: 'b', displayName: 'UAV-B', agentType: 'Uav', stale: true }),
        makeDevice({ id: 'g2', agentType: 'ugv' }),
      ],
    });
    const { devices } = workbenchFromSnapshot(initialMaintenanceWorkbench(), snapshot);
    expect(devices.map((d) => [d.id, d.kind, d.status])).toEqual([
      ['a', 'UAV', 'connected'],
      ['b', 'UAV', 'discovered'],
    ]);
    expect(devices[0]).toMatchObject({ title: 'UAV-A', ip: '10.0.0.2', udpPort: 9700, tcpPort: 9701, source: 'corvex' });
  });

  it.each<[DeviceDiscoveryState, string[], DeviceDiscoveryState]>([
    ['idle', ['uav'], 'complete'],
    ['scanning', ['uav'], 'complete'],
    ['idle', [], 'idle'],
    ['scanning', [], 'scanning'],
    ['idle', ['ugv'], 'idle'],
    ['complete', [], 'complete'],
  ])('discovery state %s with devices %j becomes %s', (from, kinds, to) => {
    const workbench = { ...initialMaintenanceWorkbench(), deviceDiscoveryState: from };
    const snapshot = makeSnapshot({ discoveredDevices: kinds.map((agentType, i) => makeDevice({ id: `d${i}`, agentType })) });
    expect(workbenchFromSnapshot(workbench, snapshot).deviceDiscoveryState).toBe(to);
  });

  it('a newer snapshot replaces a local connecting mark and drops devices no longer listed', () => {
    const first = workbenchFromSnapshot(initialMaintenanceWorkbench(), makeSnapshot({ discoveredDevices: [makeDevice({ id: 'a' }), makeDevice({ id: 'b' })] }));
    const marked = { ...first, devices: first.devices.map((d) => ({ ...d, status: 'connecting' as const })) };
    const next = workbenchFromSnapshot(marked, makeSnapshot({ discoveredDevices: [makeDevice({ id: 'a' })] }));
    expect(next.devices.map((d) => [d.id, d.status])).toEqual([['a', 'discovered']]);
  });
});

describe('spatial reference texts', () => {
  it.each([
    [{ x: 31.230416, y: 121.473701, z: 4.2 }, '31.230416, 121.473701, 4.2'],
    [{ x: -0.5, y: 2, z: 10 }, '-0.500000, 2.000000, 10.0'],
  ])('origin %j reads %s', (origin, text) => expect(formatRtkOrigin(origin)).toBe(text));

  it.each([
    [{ minX: -6, maxX: 8, minY: -4, maxY: 6, visible: true }, 'X[-6, 8] Y[-4, 6]'],
    [{ minX: -1.5, maxX: 0, minY: 2.25, maxY: 3, visible: false }, 'X[-1.5, 0] Y[2.25, 3]'],
  ])('fence %j reads %s', (bounds, text) => expect(formatFenceBounds(bounds)).toBe(text));
});
