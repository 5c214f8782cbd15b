import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorSnapshot } from '../../bridge/types';
import { initCatalogue } from '../../i18n/catalogue';
import { makeDevice, makeSnapshot } from '../../testing/snapshot';
import { createAppStore, type AppState } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';

// A bridge answer the test releases by hand.
function held<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let store: ReturnType<typeof createAppStore>;
const state = () => store.getState();
const newestLog = () => state().logs[0];

beforeAll(() => initCatalogue('en-US'));
beforeEach(() => {
  store = createAppStore();
});

describe('maintenance workbench actions', () => {
  it.each<[string, (s: AppState) => void, Partial<AppState['maintenanceWorkbench']>, object]>([
    [
      'uploadWaypoints',
      (s) => s.uploadWaypoints(),
      { waypointAck: 'ack-received', scriptAck: 'idle', demoAck: 'idle' },
      { code: 'WPT-201', severity: 'success', lane: 'audit', message: 'Waypoint upload acknowledged for maintenance shell.' },
    ],
    [
      'runScriptProfile',
      (s) => s.runScriptProfile(),
      { waypointAck: 'idle', scriptAck: 'ack-received', demoAck: 'idle' },
      { code: 'SCR-410', severity: 'success', lane: 'audit', message: 'Maintenance script run acknowledged.' },
    ],
    [
      'runDemoProfile',
      (s) => s.runDemoProfile(),
      { waypointAck: 'idle', scriptAck: 'idle', demoAck: 'ack-received' },
      { code: 'DEM-420', severity: 'success', lane: 'audit', message: 'Demo launch acknowledged from maintenance workspace.' },
    ],
  ])('%s sets its acknowledgement and logs it', (_name, run, acks, log) => {
    run(state());
    expect(state().maintenanceWorkbench).toMatchObject(acks);
    expect(state().logs).toHaveLength(1);
    expect(newestLog()).toMatchObject(log);
  });

  it('uploading turns only the draft rows into uploaded ones', () => {
    const before = state().maintenanceWorkbench.waypointRows;
    state().uploadWaypoints();
    const after = state().maintenanceWorkbench.waypointRows;
    expect(after.map((row) => [row.id, row.status])).toEqual([
      ['WP-01', 'uploaded'],
      ['WP-02', 'executing'],
      ['WP-03', 'uploaded'],
    ]);
    expect(after[2]).toEqual({ ...before[2], status: 'uploaded' });
    expect(after.slice(0, 2)).toEqual(before.slice(0, 2));
  });

  it('toggling the fence twice hides it, then restores it, with one entry each', () => {
    state().toggleFenceVisibility();
    expect(state().maintenanceWorkbench.fenceBounds.visible).toBe(false);
    state().toggleFenceVisibility();
    expect(state().maintenanceWorkbench.fenceBounds).toEqual({ minX: -6, maxX: 8, minY: -4, maxY: 6, visible: true });
    expect(state().logs.map((entry) => [entry.code, entry.severity, entry.lane, entry.message])).toEqual([
      ['FNC-110', 'info', 'event', 'Fence overlay restored to precision map.'],
      ['FNC-110', 'info', 'event', 'Fence overlay hidden from precision map.'],
    ]);
  });
});

describe('broadcast scan', () => {
  it('stays scanning until the refresh answers, then lists the vehicles and logs success', async () => {
    const refresh = held<CorvexMonitorSnapshot>();
    setCurrentBridge({ getCorvexMonitorSnapshot: () => refresh.promise } as unknown as Bridge);
    const scan = state().scanDevices();
    expect(state().maintenanceWorkbench.deviceDiscoveryState).toBe('scanning');
    expect(state().logs).toEqual([]);
    refresh.resolve(makeSnapshot({ discoveredDevices: [makeDevice()] }));
    await scan;
    expect(state().maintenanceWorkbench).toMatchObject({ deviceDiscoveryState: 'complete', devices: [{ id: 'dev-1', status: 'discovered' }] });
    expect(newestLog()).toMatchObject({ code: 'DEV-300', severity: 'success', lane: 'audit', message: 'Corvex broadcast discovery refreshed.' });
  });

  it.each([
    ['an Error', new Error('Gateway is not running')],
    ['page-command text', 'runtime not started'],
  ])('a failed refresh (%s) logs the failure and goes back to idle', async (_kind, reason) => {
    const refresh = held<CorvexMonitorSnapshot>();
    setCurrentBridge({ getCorvexMonitorSnapshot: () => refresh.promise } as unknown as Bridge);
    const scan = state().scanDevices();
    refresh.reject(reason);
    await scan;
    const text = reason instanceof Error ? reason.message : reason;
    expect(state().maintenanceWorkbench).toMatchObject({ deviceDiscoveryState: 'idle', devices: [] });
    expect(state().logs).toHaveLength(1);
    expect(newestLog()).toMatchObject({ code: 'DEV-300', severity: 'error', lane: 'audit', message: `Corvex broadcast discovery failed: ${text}` });
    expect(state().corvexMonitor.error).toBe(text);
  });
});

describe('connecting a device', () => {
  const listed = (selected: boolean) => makeSnapshot({ discoveredDevices: [makeDevice({ selected })] });
  let select: ReturnType<typeof held<CorvexMonitorSnapshot>>;
  let connect: ReturnType<typeof held<CorvexMonitorSnapshot>>;
  const calls: string[] = [];

  beforeEach(() => {
    select = held();
    connect = held();
    calls.length = 0;
    setCurrentBridge({
      selectCorvexDiscoveredDevice: (id: string) => {
        calls.push(`select ${id}`);
        return select.promise;
      },
      connectCorvexMonitor: () => {
        calls.push('connect');
        return connect.promise;
      },
    } as unknown as Bridge);
    state().applyCorvexMonitorSnapshot(listed(false), false);
  });

  const deviceStatus = () => state().maintenanceWorkbench.devices[0].status;

  it('shows connecting at once and logs success only after the connect answered', async () => {
    const done = state().connectDevice('dev-1');
    expect(deviceStatus()).toBe('connecting');
    select.resolve(listed(true));
    await vi.waitFor(() => expect(calls).toContain('connect'));
    expect(state().logs).toEqual([]);
    connect.resolve(listed(true));
    await done;
    expect(calls).toEqual(['select dev-1', 'connect']);
    expect(deviceStatus()).toBe('connected');
    expect(state().logs).toHaveLength(1);
    expect(newestLog()).toMatchObject({ code: 'DEV-330', severity: 'success', lane: 'audit', message: 'Device dev-1 connected.' });
  });

  it('a failed connect logs the monitor error; the list keeps what the last snapshot said', async () => {
    const done = state().connectDevice('dev-1');
    select.resolve(listed(true));
    await vi.waitFor(() => expect(calls).toContain('connect'));
    connect.reject('peer did not answer');
    await done;
    expect(newestLog()).toMatchObject({ code: 'DEV-330', severity: 'error', lane: 'audit', message: 'Device dev-1 connection failed: peer did not answer' });
    expect(state().logs.some((entry) => entry.severity === 'success')).toBe(false);
    expect(deviceStatus()).toBe('connected');
  });

  it('a failed selection logs its error, connects nothing and drops the connecting mark', async () => {
    const done = state().connectDevice('dev-1');
    select.reject(new Error('device not found: dev-1'));
    await done;
    expect(calls).toEqual(['select dev-1']);
    expect(deviceStatus()).toBe('discovered');
    expect(state().logs).toHaveLength(1);
    expect(newestLog()).toMatchObject({ code: 'DEV-330', severity: 'error', message: 'Device dev-1 connection failed: device not found: dev-1' });
  });
});
