import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorConfig, CorvexMonitorSnapshot, CorvexVehicleTelemetry } from '../../bridge/types';
import { keyTexts } from '../../testing/render';
import { makeDevice, makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import { createAppStore, type AppStore } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';

const up = (telemetry: Partial<CorvexVehicleTelemetry>) =>
  makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ zM: 2.5, ...telemetry }) });
// The session is gone; the monitor still holds the last vehicle state until it stops.
const dropped = (telemetry: Partial<CorvexVehicleTelemetry>) =>
  makeSnapshot({ peerReady: false, vehicleTelemetry: makeTelemetry({ zM: 2.5, ...telemetry }) });
const stopped = makeSnapshot({ runtimeStarted: false, peerReady: false, vehicleTelemetry: null });
const idle = makeSnapshot();

const flying = { armed: true, landedState: 2 };
const landed = { armed: false, landedState: 1 };

beforeAll(keyTexts);

describe('link lost while the vehicle flies', () => {
  it.each<[string, CorvexMonitorSnapshot[], number]>([
    ['armed and in the air, then the session drops', [up(flying), dropped(flying)], 1],
    ['armed and in the air, then the operator stops the link', [up(flying), stopped], 1],
    ['in the air though disarmed', [up({ armed: false, landedState: 2 }), stopped], 1],
    ['armed on the ground', [up({ armed: true, landedState: 1 }), stopped], 1],
    ['landed and disarmed', [up(landed), stopped], 0],
    ['no vehicle state ever', [idle, stopped], 0],
    ['a loss is raised once, not on every poll', [up(flying), dropped(flying), dropped(flying), stopped], 1],
    ['each new loss after the link came back', [up(flying), stopped, up(flying), stopped], 2],
    ['the link comes back and the vehicle lands before the next stop', [up(flying), stopped, up(landed), stopped], 1],
  ])('%s', (_name, snapshots, alerts) => {
    const store = createAppStore();
    for (const snapshot of snapshots) store.getState().applyCorvexMonitorSnapshot(snapshot, false);
    const { toasts, logs, fleet } = store.getState();
    expect(toasts.filter((toast) => toast.kind === 'error')).toHaveLength(alerts);
    expect(logs.filter((entry) => entry.code === 'LINK-410')).toHaveLength(alerts);
    if (alerts > 0) expect(toasts[0]).toMatchObject({ droneId: fleet[0].title, title: 'alerts.toasts.linkLostTitle' });
  });

  it('keeps the vehicle where it was last seen, marked lost', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(up({ ...flying, xM: 1, yM: 2 }), false);
    store.getState().applyCorvexMonitorSnapshot(stopped, false);
    const linked = store.getState().fleet[0];
    expect(linked).toMatchObject({ linkState: 'lost', hasLiveData: true, inAir: true, armState: 'armed' });
    expect(linked.spatial.position).toEqual({ x: 1, y: 2, z: 2.5 });
  });
});

describe('switching vehicles', () => {
  const vehicle = (agentId: number, remoteTcpPort: number) => ({ ...makeSnapshot().config, agentId, remoteIp: '127.0.0.1', remoteTcpPort });
  // Vehicle 1 armed and 1.5 m up under control.
  const first = makeSnapshot({
    peerReady: true,
    telemetryFresh: true,
    config: vehicle(1, 9001),
    vehicleTelemetry: makeTelemetry({ sourceId: 1, armed: true, landedState: 2, zM: 1.5, receivedAtMs: 100 }),
  });
  // Vehicle 2 connected; the monitor may still hold vehicle 1's state.
  const second = (telemetry: CorvexMonitorSnapshot['vehicleTelemetry']) =>
    makeSnapshot({ peerReady: true, telemetryFresh: telemetry !== null, config: vehicle(2, 9002), vehicleTelemetry: telemetry });

  it.each<[string, CorvexMonitorSnapshot['vehicleTelemetry']]>([
    ['the monitor still holds vehicle 1\'s state', first.vehicleTelemetry],
    ['the monitor cleared it', null],
  ])('reads as before any telemetry until vehicle 2 reports: %s', (_name, held) => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(first, false);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-01', armState: 'armed', inAir: true });
    store.getState().applyCorvexMonitorSnapshot(second(held), false);
    const { fleet, corvexMonitor, toasts } = store.getState();
    expect(corvexMonitor.snapshot).toMatchObject({ vehicleTelemetry: null, telemetryFresh: false });
    expect(fleet[0]).toMatchObject({ title: 'UAV-02', phase: 'unknown', armState: 'unknown', hasLiveData: false, inAir: false });
    expect(fleet[0].telemetry.altitude).toBeNaN();
    expect(toasts).toHaveLength(0);

    const own = makeTelemetry({ sourceId: 2, armed: false, landedState: 1, zM: 0, receivedAtMs: 200 });
    store.getState().applyCorvexMonitorSnapshot(second(own), false);
    expect(store.getState().corvexMonitor.snapshot?.vehicleTelemetry).toEqual(own);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-02', phase: 'preflight', armState: 'standby', hasLiveData: true });
  });

  it('drops the status of a command sent to the former vehicle', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(first, false);
    const waiting = { commandId: 'takeoff' } as unknown as NonNullable<ReturnType<typeof store.getState>['commandStatus']>;
    store.setState({ pendingCommand: 'takeoff', commandStatus: waiting });
    store.getState().applyCorvexMonitorSnapshot(first, false);
    expect(store.getState().commandStatus).toBe(waiting);
    store.getState().applyCorvexMonitorSnapshot(second(makeTelemetry({ sourceId: 2, armed: true, landedState: 2, zM: 1.5, receivedAtMs: 200 })), false);
    expect(store.getState()).toMatchObject({ pendingCommand: null, commandStatus: null });
  });

  it('names entry 0 after the vehicle of a link the page finds up, before any report', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(second(null), false);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-02', phase: 'unknown', hasLiveData: false });
  });

  it('keeps the vehicle\'s last state across a reconnect to the same vehicle', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(first, false);
    store.getState().applyCorvexMonitorSnapshot({ ...first, peerReady: false, telemetryFresh: false }, false);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-01', armState: 'armed', inAir: true, linkState: 'lost' });
  });
});

describe('a failed connect to a chosen vehicle', () => {
  it('stays shown through the refreshes that follow, until the next operation', async () => {
    const session = makeSnapshot({ peerReady: true });
    setCurrentBridge({
      selectCorvexDiscoveredDevice: async () => session,
      connectCorvexMonitor: async () => {
        throw new Error('CORVEX_RESULT_CONNECT_ERROR');
      },
      getCorvexMonitorSnapshot: async () => session,
      requestCorvexFeatureList: async () => session,
    } as unknown as Bridge);
    const store = createAppStore();
    await store.getState().connectCorvexDiscoveredDevice('dead');
    expect(store.getState().corvexMonitor.error).toBe('CORVEX_RESULT_CONNECT_ERROR');
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().corvexMonitor.error).toBe('CORVEX_RESULT_CONNECT_ERROR');
    await store.getState().requestCorvexFeatureList();
    expect(store.getState().corvexMonitor.error).toBeNull();
  });
});

// Bridge calls that wait for the test to answer them, in the order they were made.
function heldBridge(stopped: CorvexMonitorSnapshot) {
  const calls: { name: string; answer: (snapshot: CorvexMonitorSnapshot) => void; refuse: (error: Error) => void }[] = [];
  const held = (name: string) => () =>
    new Promise<CorvexMonitorSnapshot>((answer, reject) => calls.push({ name, answer, refuse: reject }));
  setCurrentBridge({
    connectCorvexMonitor: held('connect'),
    selectCorvexDiscoveredDevice: held('select'),
    requestCorvexFeatureList: held('features'),
    requestCorvexMonitorAuthority: held('authority'),
    getCorvexMonitorSnapshot: held('snapshot'),
    stopCorvexMonitor: async () => stopped,
  } as unknown as Bridge);
  return { calls, names: () => calls.map((call) => call.name) };
}

describe('an operation the Stop cut short', () => {
  const flying = up({ armed: true, landedState: 2 });
  const cutStopped = makeSnapshot({ runtimeStarted: false, runtimeStatus: 'STOPPED', sessionState: 'IDLE' });

  it.each<[string, (store: AppStore) => Promise<unknown>, (call: ReturnType<typeof heldBridge>['calls'][number]) => void]>([
    ['a connect refused with the monitor\'s answer to the Stop', (store) => store.getState().connectCorvexMonitor(),
      (call) => call.refuse(new Error('monitor was stopped or restarted during the operation'))],
    ['a connect whose session came up just before the Stop', (store) => store.getState().connectCorvexMonitor(), (call) => call.answer(flying)],
    ['a "Connect device" at its connect step', (store) => store.getState().connectCorvexDiscoveredDevice('dev-1'),
      (call) => call.refuse(new Error('monitor was stopped or restarted during the operation'))],
    ['a request for control', (store) => store.getState().requestCorvexMonitorAuthority(), (call) => call.refuse(new Error('runtime not started'))],
    ['a refresh from before the Stop', (store) => store.getState().refreshCorvexMonitorSnapshot(), (call) => call.answer(flying)],
  ])('%s reports nothing over the Stop', async (_name, operation, answer) => {
    const bridge = heldBridge(cutStopped);
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(flying, false);
    const running = operation(store);
    // A "Connect device" selects first; its connect then goes out.
    if (bridge.names()[0] === 'select') {
      bridge.calls[0].answer(flying);
      await vi.waitFor(() => expect(bridge.names()).toEqual(['select', 'connect']));
    }
    await store.getState().stopCorvexMonitor(true);
    const afterStop = store.getState().corvexMonitor;
    answer(bridge.calls[bridge.calls.length - 1]);
    const outcome = await running;
    expect(store.getState().corvexMonitor).toEqual(afterStop);
    expect(afterStop).toMatchObject({ snapshot: cutStopped, busy: false, error: null, linkFailure: null, stoppedByOperator: true });
    if (outcome) expect(outcome).toEqual({ ok: false, cutShort: true });
    // A chain cut short goes no further.
    expect(bridge.names().filter((name) => name === 'features')).toEqual([]);

    // An operation begun after the Stop reports as ever.
    const later = store.getState().connectCorvexMonitor();
    bridge.calls[bridge.calls.length - 1].refuse(new Error('runtime not started'));
    expect(await later).toEqual({ ok: false, error: 'runtime not started' });
    expect(store.getState().corvexMonitor).toMatchObject({ error: 'runtime not started', linkFailure: { step: 'connect', message: 'runtime not started' } });
  });
});

// After the flying vehicle was lost, the operator types another vehicle's port and agent id.
describe('fields the operator typed', () => {
  const at = (port: number, agentId: number) => ({ ...makeSnapshot().config, remoteIp: '127.0.0.1', remoteTcpPort: port, agentId });
  // The lost vehicle is still the selected device, so the monitor's configuration is shown.
  const lost = makeSnapshot({ config: at(9701, 1), discoveredDevices: [makeDevice({ selected: true, tcpListenPort: 9701, agentId: 1 })] });

  function typedStore(): AppStore {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(lost, false);
    store.getState().setCorvexMonitorConfig({ remoteTcpPort: 9702 });
    store.getState().setCorvexMonitorConfig({ agentId: 2 });
    return store;
  }

  // How the typed fields end: sent by "Connect manual", or replaced by a device the operator picks.
  it.each<[string, (store: AppStore) => Promise<unknown>, CorvexMonitorConfig]>([
    ['"Connect manual" dials them', (store) => store.getState().connectCorvexMonitor(), at(9702, 2)],
    ['selecting a device puts its endpoint in their place', (store) => store.getState().selectCorvexDiscoveredDevice('dev-1'), at(9701, 1)],
    ['"Connect device" puts its endpoint in their place', (store) => store.getState().connectCorvexDiscoveredDevice('dev-1'), at(9701, 1)],
  ])('stay through the polls until sent: %s', async (_name, end, shown) => {
    const dialled: unknown[] = [];
    // The monitor holds what it was last sent: a typed endpoint, or the device selected.
    let current = lost;
    setCurrentBridge({
      getCorvexMonitorSnapshot: async () => current,
      selectCorvexDiscoveredDevice: async () => current,
      requestCorvexFeatureList: async () => current,
      connectCorvexMonitor: async (config?: CorvexMonitorConfig) => {
        dialled.push(config);
        if (config) current = makeSnapshot({ peerReady: true, config });
        return current;
      },
    } as unknown as Bridge);
    const store = typedStore();
    await store.getState().refreshCorvexMonitorSnapshot();
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().corvexMonitor.config).toEqual(at(9702, 2));

    await end(store);
    expect(dialled.filter(Boolean)).toEqual(shown.agentId === 2 ? [at(9702, 2)] : []);
    expect(store.getState().corvexMonitor.typedFields).toEqual([]);
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().corvexMonitor.config).toEqual(shown);
  });

  it('stay typed after a connect that failed', async () => {
    setCurrentBridge({
      getCorvexMonitorSnapshot: async () => lost,
      connectCorvexMonitor: async () => Promise.reject(new Error('CORVEX_RESULT_CONNECT_ERROR')),
    } as unknown as Bridge);
    const store = typedStore();
    await store.getState().connectCorvexMonitor();
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().corvexMonitor.config).toEqual(at(9702, 2));
  });
});
