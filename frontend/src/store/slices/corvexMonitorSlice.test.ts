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
    // Vehicle 1 flies on without this station, and the page says so.
    expect(toasts.map((toast) => toast.title)).toEqual(['alerts.toasts.releasedTitle']);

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

describe('a vehicle the session leaves in flight', () => {
  const vehicle = (agentId: number) => ({ ...makeSnapshot().config, agentId, remoteIp: '127.0.0.1', remoteTcpPort: 9000 + agentId });
  const reporting = (agentId: number, telemetry: Partial<CorvexVehicleTelemetry>, fields: Partial<CorvexMonitorSnapshot> = {}) =>
    makeSnapshot({
      peerReady: true,
      telemetryFresh: true,
      config: vehicle(agentId),
      vehicleTelemetry: makeTelemetry({ sourceId: agentId, zM: 1.5, receivedAtMs: agentId * 100, ...telemetry }),
      ...fields,
    });
  // A connect to vehicle 2 under way, then the runtime stopped: no session, vehicle 2 configured.
  const stoppedDialling = makeSnapshot({ runtimeStarted: false, config: vehicle(2) });

  const leftOf = (store: ReturnType<typeof createAppStore>) =>
    store.getState().fleet.flatMap((v) => (v.left ? [`${v.title} ${v.left.cause} ${v.left.endpoint}`] : []));
  const released = (store: ReturnType<typeof createAppStore>) => store.getState().logs.filter((entry) => entry.code === 'LINK-411').length;

  it.each<[string, CorvexMonitorSnapshot[], string, string[], number]>([
    ['another client connects to vehicle 2 while vehicle 1 flies', [reporting(1, flying), reporting(2, landed)], 'UAV-02', ['UAV-01 released 127.0.0.1:9001'], 1],
    ['the same, seen over several polls', [reporting(1, flying), reporting(2, landed), reporting(2, landed), reporting(2, landed)], 'UAV-02', ['UAV-01 released 127.0.0.1:9001'], 1],
    ['vehicle 1 had landed and disarmed', [reporting(1, landed), reporting(2, landed)], 'UAV-02', [], 0],
    ['vehicle 1 lost in flight before the move', [reporting(1, flying), reporting(1, flying, { peerReady: false }), reporting(2, landed)], 'UAV-02', ['UAV-01 link-lost 127.0.0.1:9001'], 0],
    // The state held at a change is never the new vehicle's: vehicle 2 counts from its next report.
    ['back to vehicle 1: it is linked again, vehicle 2 flies on', [reporting(1, flying), reporting(2, flying), reporting(2, { ...flying, receivedAtMs: 201 }), reporting(1, flying)],
      'UAV-01', ['UAV-02 released 127.0.0.1:9002'], 2],
    // A stop ends the session but links no other vehicle: entry 0 stays vehicle 1, its link lost.
    ['a stop during a connect to vehicle 2', [reporting(1, flying), stoppedDialling], 'UAV-01', [], 0],
  ])('%s', (_name, snapshots, linkedTitle, left, releases) => {
    const store = createAppStore();
    for (const snapshot of snapshots) store.getState().applyCorvexMonitorSnapshot(snapshot, false);
    expect(store.getState().fleet[0].title).toBe(linkedTitle);
    expect(leftOf(store)).toEqual(left);
    expect(released(store)).toBe(releases);
  });

  it('keeps a stopped vehicle in view as lost in flight, not the one being dialled', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    store.getState().applyCorvexMonitorSnapshot(stoppedDialling, false);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-01', linkState: 'lost', armState: 'armed', inAir: true, hasLiveData: true });
  });

  it.each<[string, CorvexMonitorSnapshot[], string, string]>([
    // The real UAV-02 stands for its name: the focus goes to it, entry 0.
    ['a placeholder gives way to the linked vehicle of its name', [reporting(2, landed)], 'UAV-01', 'UAV-02'],
    // Its place holds the vehicle left in flight now.
    ['a placeholder\'s place goes to a vehicle left in flight', [reporting(1, flying), reporting(2, landed)], 'UAV-02', 'UAV-01'],
  ])('keeps the focus on the fleet: %s', (_name, snapshots, focusId, title) => {
    const store = createAppStore();
    store.getState().selectFocus('drone', 'UAV-02');
    for (const snapshot of snapshots) store.getState().applyCorvexMonitorSnapshot(snapshot, false);
    expect(store.getState().focusId).toBe(focusId);
    expect(store.getState().fleet.find((v) => v.id === focusId)?.title).toBe(title);
  });

  it('goes once acknowledged', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    store.getState().applyCorvexMonitorSnapshot(reporting(2, landed), false);
    const id = store.getState().fleet.find((v) => v.left)!.id;
    store.getState().acknowledgeLeftVehicle(id);
    expect(leftOf(store)).toEqual([]);
    store.getState().applyCorvexMonitorSnapshot(reporting(2, landed), false);
    expect(leftOf(store)).toEqual([]);
  });

  it.each<[string, { pendingCommand?: 'land' | null; pendingGoTo?: { xM: number; yM: number; zM: number } | null }, string | null]>([
    ['an open Land confirmation', { pendingCommand: 'land' }, 'land'],
    ['a go-to under review', { pendingGoTo: { xM: 1, yM: 1, zM: 1 } }, 'goto'],
    ['nothing awaiting confirmation', {}, null],
  ])('says a command was not sent when the move closed its confirmation: %s', (_name, pending, unsent) => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    store.setState(pending);
    store.getState().applyCorvexMonitorSnapshot(reporting(2, landed), false);
    expect(store.getState()).toMatchObject({ pendingCommand: null, pendingGoTo: null });
    expect(store.getState().unsentCommand).toEqual(unsent ? { commandId: unsent, droneId: 'UAV-01' } : null);
    expect(store.getState().logs.filter((entry) => entry.code === 'CMD-420')).toHaveLength(unsent ? 1 : 0);
    store.getState().pressCommand('land');
    expect(store.getState().unsentCommand).toBeNull();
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
