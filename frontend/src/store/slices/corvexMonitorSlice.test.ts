import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexLeftVehicle, CorvexMonitorConfig, CorvexMonitorSnapshot, CorvexVehicleTelemetry } from '../../bridge/types';
import { keyTexts } from '../../testing/render';
import { makeDevice, makeLeftVehicle, makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import { createAppStore, type AppStore } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';
import { commandAvailability } from '../../commandBay/availability';
import { baySubjectNow } from './commandBaySlice';
import { NoAnswer } from '../../bridge/shared/deadlines';
import { HostRefusal } from '../../bridge/shared/hostRefusal';

const up = (telemetry: Partial<CorvexVehicleTelemetry>) =>
  makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ zM: 2.5, ...telemetry }) });
// The session is gone; the monitor still holds the last vehicle state until it stops.
const dropped = (telemetry: Partial<CorvexVehicleTelemetry>) =>
  makeSnapshot({ peerReady: false, vehicleTelemetry: makeTelemetry({ zM: 2.5, ...telemetry }) });
const stopped = makeSnapshot({ runtimeStarted: false, peerReady: false, vehicleTelemetry: null });

const flying = { armed: true, landedState: 2 };
const landed = { armed: false, landedState: 1 };

beforeAll(keyTexts);

// Vehicle `agentId` at 127.0.0.1:(9000 + agentId), as the session links it.
const vehicle = (agentId: number, port = 9000 + agentId) => ({ ...makeSnapshot().config, agentId, remoteIp: '127.0.0.1', remoteTcpPort: port });
const reporting = (agentId: number, telemetry: Partial<CorvexVehicleTelemetry> | null, fields: Partial<CorvexMonitorSnapshot> = {}) =>
  makeSnapshot({
    peerReady: true,
    telemetryFresh: telemetry !== null,
    config: vehicle(agentId),
    vehicleTelemetry: telemetry && makeTelemetry({ sourceId: agentId, zM: 1.5, receivedAtMs: agentId * 100, ...telemetry }),
    ...fields,
  });
// The gateway's record of vehicle `agentId` left in flight.
const leftRecord = (agentId: number, fields: Partial<CorvexLeftVehicle> = {}) =>
  makeLeftVehicle({ agentId, remoteIp: '127.0.0.1', remoteTcpPort: 9000 + agentId, lastState: makeTelemetry({ sourceId: agentId, armed: true, landedState: 2, zM: 1.5 }), ...fields });
const leftOf = (store: AppStore) => store.getState().fleet.flatMap((v) => (v.left ? [`${v.title} ${v.left.cause} ${v.left.endpoint}`] : []));

describe('vehicles the gateway records as left', () => {
  const released = leftRecord(1);
  // Each leaving is said once, in its own words: a toast for what the operator did not do, an operation record for all.
  it.each<[string, CorvexMonitorSnapshot[], string[], string[]]>([
    ['another client\'s connect releases vehicle 1 in flight', [reporting(1, flying), reporting(2, landed, { vehiclesLeft: [released] })],
      ['shell.stationLoss.released.inFlight'], ['LINK-411']],
    ['said once over several polls', [reporting(1, flying), reporting(2, landed, { vehiclesLeft: [released] }), reporting(2, landed, { vehiclesLeft: [released] })],
      ['shell.stationLoss.released.inFlight'], ['LINK-411']],
    ['released armed on the ground', [reporting(1, { armed: true, landedState: 1 }), reporting(2, landed, { vehiclesLeft: [leftRecord(1, { inAir: false })] })],
      ['shell.stationLoss.released.armed'], ['LINK-411']],
    ['its link lost', [reporting(1, flying), dropped({ ...flying, sourceId: 1 }), { ...dropped({ ...flying, sourceId: 1 }), vehiclesLeft: [leftRecord(1, { cause: 'link-lost' })] }],
      ['shell.stationLoss.link-lost.inFlight'], ['LINK-410']],
    // The page stayed open while the station's program exited and started again.
    ['the station\'s program exited in flight', [reporting(1, flying), { ...stopped, vehiclesLeft: [leftRecord(1, { cause: 'exited' })] }], [], ['LINK-414']],
    ['left again after it was linked again', [reporting(1, flying), reporting(2, landed, { vehiclesLeft: [released] }), reporting(1, flying),
      reporting(2, landed, { vehiclesLeft: [leftRecord(1, { leftAtMs: 2000 })] })], ['shell.stationLoss.released.inFlight', 'shell.stationLoss.released.inFlight'], ['LINK-411', 'LINK-411']],
    ['a late answer that still lists a leaving already said', [reporting(1, flying), reporting(2, landed, { vehiclesLeft: [released] }), reporting(2, landed),
      reporting(2, landed, { vehiclesLeft: [released] })], ['shell.stationLoss.released.inFlight'], ['LINK-411']],
    // A page opened afterwards did not see it go: it shows it, and says nothing new.
    ['a page that meets the record', [reporting(2, landed, { vehiclesLeft: [released] })], [], []],
    // The page infers nothing from its own polls: the gateway says what it left.
    ['a session that drops with no record', [reporting(1, flying), dropped({ ...flying, sourceId: 1 }), stopped], [], []],
  ])('%s', (_name, snapshots, toasts, codes) => {
    const store = createAppStore();
    for (const snapshot of snapshots) store.getState().applyCorvexMonitorSnapshot(snapshot, false);
    const state = store.getState();
    expect(state.toasts.map((toast) => toast.title)).toEqual(toasts);
    expect(state.logs.filter((entry) => entry.code.startsWith('LINK-')).map((entry) => entry.code)).toEqual(codes);
    expect(leftOf(store)).toEqual(snapshots.at(-1)!.vehiclesLeft.map((r) => `UAV-0${r.agentId} ${r.cause} 127.0.0.1:${r.remoteTcpPort}`));
  });

  // A Stop or End Session of this page was asked first: said in the record, with
  // no alarm. One from another page or client is said as such, with a toast.
  it.each<[string, 'operator' | 'session-end' | null, 'stopped' | 'session-ended', string[], string]>([
    ['the operator\'s Stop', 'operator', 'stopped', [], 'left when the operator stopped the link while in the air'],
    ['the session the operator ended: never "link lost"', 'session-end', 'session-ended', [], 'left when the operator ended the session while in the air'],
    ['another page\'s or client\'s Stop', null, 'stopped', ['shell.stationLoss.stopped.inFlightElsewhere'],
      'left when the operator stopped the link from another page or client while in the air'],
    ['another page\'s End Session', null, 'session-ended', ['shell.stationLoss.session-ended.inFlightElsewhere'],
      'left when the operator ended the session from another page or client while in the air'],
  ])('%s', async (_name, ownStop, cause, toasts, says) => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    const cut = { ...stopped, vehiclesLeft: [leftRecord(1, { cause })] };
    if (ownStop) {
      // A poll answered while the Stop is under way already lists the cut: still this page's own.
      let answer: (snapshot: CorvexMonitorSnapshot) => void = () => {};
      setCurrentBridge({ stopCorvexMonitor: () => new Promise<CorvexMonitorSnapshot>((resolve) => (answer = resolve)) } as unknown as Bridge);
      const stopping = store.getState().stopCorvexMonitor(ownStop);
      store.getState().applyCorvexMonitorSnapshot(cut, false);
      answer(cut);
      await stopping;
    } else {
      store.getState().applyCorvexMonitorSnapshot(cut, false);
    }
    const state = store.getState();
    expect(state.toasts.map((toast) => toast.title)).toEqual(toasts);
    expect(state.toasts.map((toast) => toast.subtitle)).toEqual(toasts.map(() => 'alerts.toasts.elsewhereSubtitle'));
    expect(state.logs.filter((entry) => entry.code.startsWith('LINK-')).map((entry) => entry.message)).toEqual([
      `UAV-01 at 127.0.0.1:9001 ${says}; it flies on without this station. Last known position kept.`,
    ]);
  });

  it('names a vehicle by its endpoint where two share a name', () => {
    const store = createAppStore();
    const other = makeSnapshot({ peerReady: true, config: vehicle(1, 9555), vehiclesLeft: [released] });
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    store.getState().applyCorvexMonitorSnapshot(other, false);
    expect(store.getState().toasts[0].droneId).toBe('shell.vehicleName.atEndpoint');
    expect(store.getState().logs[0].message).toMatch(/^UAV-01 at 127\.0\.0\.1:9001 released /);
    expect(leftOf(store)).toEqual(['UAV-01 released 127.0.0.1:9001']);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-01', reach: { key: '1@127.0.0.1:9555', endpoint: '127.0.0.1:9555' } });
  });

  // Fleet mode: UAV-01 flies, the session moves to UAV-02; UAV-01's reports stall; back to UAV-01 and at once to UAV-02 again.
  it('keeps a vehicle linked again and left again before its first report', () => {
    const store = createAppStore();
    for (const snapshot of [
      reporting(1, flying),
      reporting(2, landed, { vehiclesLeft: [released] }),
      reporting(1, null, { vehiclesLeft: [released] }),
      reporting(2, landed, { vehiclesLeft: [leftRecord(1, { leftAtMs: 3000 })] }),
    ]) {
      store.getState().applyCorvexMonitorSnapshot(snapshot, false);
    }
    const { fleet, fleetGroups } = store.getState();
    expect(leftOf(store)).toEqual(['UAV-01 released 127.0.0.1:9001']);
    const left = fleet.find((v) => v.left)!;
    expect(left).toMatchObject({ inAir: true, armState: 'armed', hasLiveData: true });
    expect(left.spatial.position.z).toBe(1.5);
    // Both members of the group are real vehicles.
    expect(fleetGroups[0].memberIds.map((id) => fleet.find((v) => v.id === id)?.title)).toEqual(['UAV-02', 'UAV-01']);
  });

  it('shows entry 0 as left while the gateway records it so, and the record ends once it reported again', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    store.getState().applyCorvexMonitorSnapshot({ ...stopped, vehiclesLeft: [leftRecord(1, { cause: 'stopped' })] }, false);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-01', linkState: 'lost', inAir: true, left: { cause: 'stopped' } });
    expect(store.getState().fleet.filter((v) => v.left)).toHaveLength(1);
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying, { vehiclesLeft: [] }), false);
    expect(leftOf(store)).toEqual([]);
  });

  it('keeps the vehicle where it was last seen, marked lost, after a drop', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(up({ ...flying, xM: 1, yM: 2 }), false);
    store.getState().applyCorvexMonitorSnapshot(stopped, false);
    const linked = store.getState().fleet[0];
    expect(linked).toMatchObject({ linkState: 'lost', hasLiveData: true, inAir: true, armState: 'armed' });
    expect(linked.spatial.position).toEqual({ x: 1, y: 2, z: 2.5 });
  });

  it.each<[string, CorvexMonitorSnapshot[], string, string]>([
    // The real UAV-02 stands for its name: the focus goes to it, entry 0.
    ['a placeholder gives way to the linked vehicle of its name', [reporting(2, landed)], 'UAV-01', 'UAV-02'],
    // Its place holds the vehicle left in flight now.
    ['a placeholder\'s place goes to a vehicle left in flight', [reporting(1, flying), reporting(2, landed, { vehiclesLeft: [released] })], 'UAV-02', 'UAV-01'],
  ])('keeps the focus on the fleet: %s', (_name, snapshots, focusId, title) => {
    const store = createAppStore();
    store.getState().selectFocus('drone', 'UAV-02');
    for (const snapshot of snapshots) store.getState().applyCorvexMonitorSnapshot(snapshot, false);
    expect(store.getState().focusId).toBe(focusId);
    expect(store.getState().fleet.find((v) => v.id === focusId)?.title).toBe(title);
  });

  // Acknowledging is the gateway's: its answer ends the record, on this page as on every other.
  it('asks the gateway to acknowledge, and a refusal leaves the link operations alone', async () => {
    const asked: string[] = [];
    let answer: () => Promise<CorvexMonitorSnapshot> = async () => reporting(2, landed);
    setCurrentBridge({ acknowledgeLeftVehicle: (key: string, leftAtMs: number) => (asked.push(`${key}#${leftAtMs}`), answer()) } as unknown as Bridge);
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(reporting(1, flying), false);
    store.getState().applyCorvexMonitorSnapshot(reporting(2, landed, { vehiclesLeft: [released] }), true);
    expect(await store.getState().acknowledgeLeftVehicle(released.key, released.leftAtMs)).toBeNull();
    expect(asked).toEqual([`${released.key}#${released.leftAtMs}`]);
    expect(leftOf(store)).toEqual([]);
    expect(store.getState().corvexMonitor.busy).toBe(true);

    store.getState().applyCorvexMonitorSnapshot(reporting(2, landed, { vehiclesLeft: [released] }), true);
    answer = async () => {
      throw new Error('left vehicle key is empty');
    };
    expect(await store.getState().acknowledgeLeftVehicle(released.key, released.leftAtMs)).toBe('left vehicle key is empty');
    expect(leftOf(store)).toEqual(['UAV-01 released 127.0.0.1:9001']);
    expect(store.getState().corvexMonitor).toMatchObject({ busy: true, error: null });
  });
});

describe('switching vehicles', () => {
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
    const { fleet, corvexMonitor } = store.getState();
    expect(corvexMonitor.snapshot).toMatchObject({ vehicleTelemetry: null, telemetryFresh: false });
    expect(fleet[0]).toMatchObject({ title: 'UAV-02', phase: 'unknown', armState: 'unknown', hasLiveData: false, inAir: false });
    expect(fleet[0].telemetry.altitude).toBeNaN();

    const own = makeTelemetry({ sourceId: 2, armed: false, landedState: 1, zM: 0, receivedAtMs: 200 });
    store.getState().applyCorvexMonitorSnapshot(second(own), false);
    expect(store.getState().corvexMonitor.snapshot?.vehicleTelemetry).toEqual(own);
    expect(store.getState().fleet[0]).toMatchObject({ title: 'UAV-02', phase: 'preflight', armState: 'standby', hasLiveData: true });
  });

  // The card of a command sent to vehicle 1 stays, and says what is known: not that it was not sent.
  it('keeps the status of a command sent to the former vehicle, its outcome unknown', async () => {
    const store = createAppStore();
    setCurrentBridge({
      sendCorvexMonitorCommand: async () => ({ sessionId: 1, messageId: 4, correlationId: 4 }),
      getCorvexMonitorSnapshot: async () => first,
    } as unknown as Bridge);
    store.setState({ sessionStage: 'live', operationMode: 'single-uav', focusKind: 'drone', focusId: store.getState().fleet[0].id });
    store.getState().applyCorvexMonitorSnapshot({ ...first, canSendCommands: true, authorityState: 'CONTROLLER' }, false);
    store.getState().pressCommand('land');
    await store.getState().confirmPendingCommand();
    const sent = store.getState().commandStatus;
    expect(sent).toMatchObject({ state: 'ack', commandId: 'land', droneId: 'UAV-01', correlationId: 4 });
    store.getState().applyCorvexMonitorSnapshot(first, false);
    expect(store.getState().commandStatus).toBe(sent);
    // Vehicle 2 is linked on a session of its own.
    const two = second(makeTelemetry({ sourceId: 2, armed: false, landedState: 1, receivedAtMs: 200 }));
    store.getState().applyCorvexMonitorSnapshot({ ...two, sessionId: 2 }, false);
    expect(store.getState().commandStatus).toMatchObject({ state: 'unknown', reason: 'session-moved', droneId: 'UAV-01' });
    expect(store.getState().unsentCommand).toBeNull();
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

  it.each<[string, { pendingCommand?: 'land' | null; pendingGoTo?: { xM: number; yM: number; zM: number } | null }, string | null]>([
    ['an open Land confirmation', { pendingCommand: 'land' }, 'land'],
    ['a go-to under review', { pendingGoTo: { xM: 1, yM: 1, zM: 1 } }, 'goto'],
    ['nothing awaiting confirmation', {}, null],
  ])('says a command was not sent when the move closed its confirmation: %s', (_name, pending, unsent) => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(first, false);
    store.setState(pending);
    store.getState().applyCorvexMonitorSnapshot(second(null), false);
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
    await store.getState().stopCorvexMonitor('operator');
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
    expect(await later).toEqual({ ok: false, error: 'runtime not started', refused: false });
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

  // Only a connect or a selection that succeeds takes the place of what was typed.
  const refused = () => Promise.reject(new Error('discovered device not found'));
  const connectRefused = () => Promise.reject(new Error('CORVEX_RESULT_CONNECT_ERROR'));
  it.each<[string, Partial<Record<keyof Bridge, () => Promise<unknown>>>, (store: AppStore) => Promise<unknown>]>([
    ['"Connect manual" refused', { connectCorvexMonitor: connectRefused }, (store) => store.getState().connectCorvexMonitor()],
    ['a selection refused', { selectCorvexDiscoveredDevice: refused }, (store) => store.getState().selectCorvexDiscoveredDevice('dev-1')],
    ['"Connect device" whose selection is refused', { selectCorvexDiscoveredDevice: refused }, (store) => store.getState().connectCorvexDiscoveredDevice('dev-1')],
    ['"Connect device" whose connect is refused', { selectCorvexDiscoveredDevice: async () => lost, connectCorvexMonitor: connectRefused },
      (store) => store.getState().connectCorvexDiscoveredDevice('dev-1')],
  ])('stay typed after %s', async (_name, answers, attempt) => {
    setCurrentBridge({ getCorvexMonitorSnapshot: async () => lost, ...answers } as unknown as Bridge);
    const store = typedStore();
    await attempt(store);
    expect(store.getState().corvexMonitor.typedFields).toEqual(['remoteTcpPort', 'agentId']);
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().corvexMonitor.config).toEqual(at(9702, 2));
  });
});

// A feed that stopped turns stale, and the gateway's absence is said, within the
// stale limit; the next answer brings the page back. Land and Return stay offered.
describe('what the page shows ages between the gateway\'s answers', () => {
  const HOST = 1_700_000_000_000;
  const live = (atMs: number) =>
    makeSnapshot({
      peerReady: true,
      canSendCommands: true,
      authorityState: 'CONTROLLER',
      telemetryFresh: true,
      telemetryAgeMs: 100,
      vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2, receivedAtMs: atMs - 100 }),
      nowMs: atMs,
    });

  // The page's running time moves; a step of its wall clock changes nothing.
  it.each<[string, boolean, number]>([
    ['by the gateway\'s clock', true, 0],
    ['by the age in its last answer', false, 0],
    ['by the gateway\'s clock, the wall clock set back 10 min', true, -600_000],
    ['by the gateway\'s clock, the wall clock set ahead 10 min', true, 600_000],
    ['by the age in its last answer, the wall clock set ahead 10 min', false, 600_000],
  ])('%s', async (_name, withClock, wallStepMs) => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(10_000);
      const answer = (atMs: number) => {
        const snapshot = live(atMs);
        if (!withClock) delete snapshot.nowMs;
        return snapshot;
      };
      let next = answer(HOST);
      setCurrentBridge({ getCorvexMonitorSnapshot: async () => next } as unknown as Bridge);
      const store = createAppStore();
      store.setState({ sessionStage: 'live', operationMode: 'single-uav' });
      await store.getState().refreshCorvexMonitorSnapshot();
      const shown = () => {
        const { corvexMonitor, fleet } = store.getState();
        const availability = commandAvailability(baySubjectNow(store.getState())!, 'live', 'single-uav');
        return {
          fresh: corvexMonitor.snapshot!.telemetryFresh,
          silent: corvexMonitor.gatewaySilent,
          link: fleet[0].linkState,
          offered: availability.filter((entry) => entry.enabled).map((entry) => entry.commandId),
        };
      };
      expect(shown()).toEqual({ fresh: true, silent: false, link: 'connected', offered: ['return', 'land'] });
      vi.setSystemTime(Date.now() + wallStepMs);
      vi.advanceTimersByTime(2_400);
      store.getState().ageCorvexMonitorView();
      expect(shown()).toMatchObject({ fresh: true, silent: false });
      vi.advanceTimersByTime(1);
      store.getState().ageCorvexMonitorView();
      expect(shown()).toEqual({ fresh: false, silent: false, link: 'degraded', offered: ['return', 'land'] });
      vi.advanceTimersByTime(100);
      store.getState().ageCorvexMonitorView();
      expect(shown()).toEqual({ fresh: false, silent: true, link: 'degraded', offered: ['return', 'land'] });

      next = answer(HOST + 5_000);
      await store.getState().refreshCorvexMonitorSnapshot();
      expect(shown()).toMatchObject({ fresh: true, silent: false, link: 'connected' });
    } finally {
      vi.useRealTimers();
    }
  });

  // The page is held up (a starved machine, a long task) or the browser hid or
  // froze it while an answer it asked for was on its way: that answer tells
  // the state from before, however young it reads; what it held is live no
  // more. The first answer asked afterwards brings it back. The hold-up is no
  // silence of the gateway.
  it.each<[string, (store: AppStore) => void]>([
    ['the page held up for 3 s, found by its own lateness', () => vi.advanceTimersByTime(3_000)],
    ['the browser runs the page again after a short while', (store) => {
      vi.advanceTimersByTime(300);
      store.getState().notePageResumed();
    }],
  ])('%s: nothing live until an answer asked afterwards', async (_name, pause) => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(10_000);
      let answer = live(HOST);
      let held: ((snapshot: CorvexMonitorSnapshot) => void) | null = null;
      setCurrentBridge({
        getCorvexMonitorSnapshot: () => (held === null ? Promise.resolve(answer) : new Promise<CorvexMonitorSnapshot>((r) => (held = r))),
      } as unknown as Bridge);
      const store = createAppStore();
      await store.getState().refreshCorvexMonitorSnapshot();
      store.getState().ageCorvexMonitorView();
      held = () => {};
      vi.advanceTimersByTime(200);
      const refreshing = store.getState().refreshCorvexMonitorSnapshot();
      pause(store);
      // The answer, made just now (its request was slow on its way), is only now taken.
      const sinceFirstMs = Date.now() - 10_000;
      answer = live(HOST + sinceFirstMs);
      (held as unknown as (snapshot: CorvexMonitorSnapshot) => void)(answer);
      await refreshing;
      store.getState().ageCorvexMonitorView();
      expect(store.getState().corvexMonitor).toMatchObject({ gatewaySilent: false, snapshot: { telemetryFresh: false, vehicleTelemetry: answer.vehicleTelemetry } });

      held = null;
      answer = live(HOST + sinceFirstMs + 100);
      await store.getState().refreshCorvexMonitorSnapshot();
      expect(store.getState().corvexMonitor).toMatchObject({ gatewaySilent: false, snapshot: { telemetryFresh: true } });
    } finally {
      vi.useRealTimers();
    }
  });
});

// Requests for the gateway's state, each held until the test answers it: the
// page's polls and the answers of its operations come back in any order.
function answersBridge() {
  const held = new Map<string, (snapshot: CorvexMonitorSnapshot) => void>();
  const running = new Map<string, Promise<unknown>>();
  let asking = '';
  setCurrentBridge({
    getCorvexMonitorSnapshot: () => new Promise<CorvexMonitorSnapshot>((answer) => held.set(asking, answer)),
  } as unknown as Bridge);
  return {
    ask(store: AppStore, name: string) {
      asking = name;
      running.set(name, store.getState().refreshCorvexMonitorSnapshot());
    },
    async answer(name: string, snapshot: CorvexMonitorSnapshot) {
      held.get(name)!(snapshot);
      await running.get(name);
    },
  };
}

// An answer that tells an older state than the one shown never replaces it,
// and the gateway's silence counts from when the answer shown was asked for.
describe('answers that come back out of order', () => {
  const HOST = 1_700_000_000_000;
  const linked = (nowMs?: number) => ({
    ...makeSnapshot({ peerReady: true, canSendCommands: true, authorityState: 'CONTROLLER', sessionState: 'ACTIVE' }),
    ...(nowMs === undefined ? {} : { nowMs }),
  });
  const lost = (nowMs?: number) => ({
    ...makeSnapshot({ peerReady: false, authorityState: 'WAIT', sessionState: 'WAITING_CONNECT' }),
    ...(nowMs === undefined ? {} : { nowMs }),
  });
  type Step = { ask: string } | { answer: string; with: CorvexMonitorSnapshot } | { waitMs: number };

  it.each<[string, Step[], 'linked' | 'lost', boolean]>([
    ['an older answer after a newer one, by the gateway\'s clock',
      [{ ask: 'a' }, { ask: 'b' }, { answer: 'b', with: lost(HOST + 500) }, { answer: 'a', with: linked(HOST + 100) }], 'lost', false],
    ['an older answer after a newer one, by the order of asking without the gateway\'s clock',
      [{ ask: 'a' }, { ask: 'b' }, { answer: 'b', with: lost() }, { answer: 'a', with: linked() }], 'lost', false],
    // The first request was held on its way to the gateway: its answer tells the newer state.
    ['asked first and made last',
      [{ ask: 'a' }, { ask: 'b' }, { answer: 'b', with: linked(HOST + 100) }, { answer: 'a', with: lost(HOST + 500) }], 'lost', false],
    ['asked after the shown one came, the gateway\'s clock set back 10 min since',
      [{ ask: 'a' }, { answer: 'a', with: linked(HOST) }, { waitMs: 100 }, { ask: 'b' }, { answer: 'b', with: lost(HOST - 600_000) }], 'lost', false],
    ['in arrival order', [{ ask: 'a' }, { ask: 'b' }, { answer: 'a', with: linked(HOST + 100) }, { answer: 'b', with: lost(HOST + 500) }], 'lost', false],
    // What a late answer tells is seconds old: it does not bring the gateway back.
    ['a late answer newer than the one shown leaves the gateway silent',
      [{ ask: 'a' }, { answer: 'a', with: linked(HOST) }, { ask: 'b' }, { waitMs: 3_000 }, { answer: 'b', with: lost(HOST + 100) }], 'lost', true],
    // An operation's answer, slow because the operation was: made as it came.
    ['a slow answer made as it came keeps the gateway heard',
      [{ ask: 'a' }, { answer: 'a', with: linked(HOST) }, { ask: 'b' }, { waitMs: 3_000 }, { answer: 'b', with: lost(HOST + 3_000) }], 'lost', false],
    ['a late answer older than the one shown changes nothing',
      [{ ask: 'a' }, { ask: 'b' }, { answer: 'b', with: lost(HOST + 500) }, { waitMs: 3_000 }, { answer: 'a', with: linked(HOST + 100) }], 'lost', true],
    ['a quick answer after a silence brings the gateway back',
      [{ ask: 'a' }, { answer: 'a', with: lost(HOST) }, { waitMs: 3_000 }, { ask: 'b' }, { answer: 'b', with: linked(HOST + 3_000) }], 'linked', false],
  ])('%s', async (_name, steps, shown, silent) => {
    vi.useFakeTimers();
    try {
      const bridge = answersBridge();
      const store = createAppStore();
      for (const step of steps) {
        if ('ask' in step) bridge.ask(store, step.ask);
        else if ('answer' in step) await bridge.answer(step.answer, step.with);
        else vi.advanceTimersByTime(step.waitMs);
      }
      store.getState().ageCorvexMonitorView();
      const { snapshot, gatewaySilent } = store.getState().corvexMonitor;
      expect({ shown: snapshot?.peerReady ? 'linked' : 'lost', silent: gatewaySilent }).toEqual({ shown, silent });
    } finally {
      vi.useRealTimers();
    }
  });

  it('an older answer an operation waited for still ends its busy state', async () => {
    let answerStart: (snapshot: CorvexMonitorSnapshot) => void = () => {};
    setCurrentBridge({
      getCorvexMonitorSnapshot: () => new Promise<CorvexMonitorSnapshot>(() => {}),
      startCorvexMonitor: () => new Promise<CorvexMonitorSnapshot>((answer) => (answerStart = answer)),
    } as unknown as Bridge);
    const store = createAppStore();
    const starting = store.getState().startCorvexMonitor();
    store.getState().applyCorvexMonitorSnapshot(lost(HOST + 500), true);
    answerStart(linked(HOST + 100));
    expect(await starting).toMatchObject({ ok: true });
    expect(store.getState().corvexMonitor).toMatchObject({ busy: false, snapshot: { peerReady: false } });
  });
});

// A Stop or End Session of this page may have caused a cut until the gateway's
// record shows what came of it, whether its answer came or not; a cut none of
// them could have caused was done from another page or client.
describe('whose Stop cut the link', () => {
  const HOST = 1_700_000_000_000;
  // Vehicle 1 in the air on runtime 5, in the gateway's snapshot made at `nowMs`.
  const inFlight = (nowMs: number, runtimeId = 5) => reporting(1, flying, { runtimeId, nowMs });
  const cut = (cause: 'stopped' | 'session-ended', leftAtMs: number, nowMs: number) =>
    ({ ...stopped, runtimeId: 0, nowMs, vehiclesLeft: [leftRecord(1, { cause, leftAtMs })] });
  const ended = (nowMs: number) => ({ ...stopped, runtimeId: 0, nowMs });
  type Step =
    | { stop: 'operator' | 'session-end' }
    | { stopAnswers: CorvexMonitorSnapshot }
    | { stopFails: Error }
    | { poll: CorvexMonitorSnapshot }
    | { waitMs: number };
  const elsewhere = ['shell.stationLoss.stopped.inFlightElsewhere'];

  // The page's Stop goes 1 s after the first answer, at the gateway's HOST + 1000.
  // Whether the page still says its operator stopped the link comes last.
  it.each<[string, Step[], string[], boolean]>([
    ['answered, its cut seen first in a poll', [{ stop: 'operator' }, { poll: cut('stopped', HOST + 1_100, HOST + 1_200) },
      { stopAnswers: cut('stopped', HOST + 1_100, HOST + 1_300) }], [], true],
    ['no answer, its cut recorded later', [{ stop: 'operator' }, { stopFails: new NoAnswer(15_000) }, { waitMs: 15_000 },
      { poll: cut('stopped', HOST + 1_100, HOST + 16_000) }], [], true],
    ['no answer, an End Session\'s cut recorded later', [{ stop: 'session-end' }, { stopFails: new TypeError('Failed to fetch') },
      { poll: cut('session-ended', HOST + 1_500, HOST + 2_000) }], [], false],
    // Another client's Stop came before this page's went: a poll had not shown it yet.
    ['under way, a cut recorded before it went', [{ stop: 'operator' }, { poll: cut('stopped', HOST + 900, HOST + 1_200) },
      { stopAnswers: cut('stopped', HOST + 900, HOST + 1_300) }], elsewhere, true],
    ['no answer, a cut recorded before it went', [{ stop: 'operator' }, { stopFails: new NoAnswer(15_000) },
      { poll: cut('stopped', HOST + 900, HOST + 16_000) }], elsewhere, true],
    ['answered with nothing left, a later cut', [{ stop: 'operator' }, { stopAnswers: ended(HOST + 1_100) }, { waitMs: 2_000 },
      { poll: inFlight(HOST + 3_000, 6) }, { poll: cut('stopped', HOST + 3_100, HOST + 3_200) }], elsewhere, true],
    ['no answer, the runtime seen ended with nothing left, a later cut', [{ stop: 'operator' }, { stopFails: new NoAnswer(15_000) },
      { waitMs: 15_000 }, { poll: ended(HOST + 16_000) }, { poll: inFlight(HOST + 17_000, 6) }, { poll: cut('stopped', HOST + 17_100, HOST + 17_200) }],
      elsewhere, true],
    ['refused, a later cut', [{ stop: 'operator' }, { stopFails: new HostRefusal('runtime busy') },
      { poll: cut('stopped', HOST + 1_100, HOST + 1_200) }], elsewhere, true],
    // A cut is one Stop's: a second one after it is another's.
    ['no answer, a cut, then another', [{ stop: 'operator' }, { stopFails: new NoAnswer(15_000) },
      { poll: cut('stopped', HOST + 1_100, HOST + 1_200) }, { poll: inFlight(HOST + 2_000, 6) },
      { poll: cut('stopped', HOST + 2_100, HOST + 2_200) }], elsewhere, true],
    // Given up, it never reached the gateway: the runtime it was sent to goes on, and its cut later is another's.
    ['no answer, the runtime going on after it, then another client\'s Stop', [{ stop: 'operator' }, { stopFails: new NoAnswer(15_000) },
      { waitMs: 20_000 }, { poll: inFlight(HOST + 21_000) }, { poll: cut('stopped', HOST + 21_100, HOST + 21_200) }], elsewhere, false],
    ['no answer, another client\'s Stop recorded a minute after it', [{ stop: 'operator' }, { stopFails: new NoAnswer(15_000) },
      { waitMs: 60_000 }, { poll: cut('stopped', HOST + 61_000, HOST + 61_100) }], elsewhere, false],
  ])('%s', async (_name, steps, toasts, operatorStopped) => {
    vi.useFakeTimers();
    try {
      let polled: CorvexMonitorSnapshot = inFlight(HOST);
      let answerStop: { resolve: (s: CorvexMonitorSnapshot) => void; reject: (e: Error) => void } | null = null;
      setCurrentBridge({
        getCorvexMonitorSnapshot: async () => polled,
        stopCorvexMonitor: () => new Promise<CorvexMonitorSnapshot>((resolve, reject) => (answerStop = { resolve, reject })),
      } as unknown as Bridge);
      const store = createAppStore();
      await store.getState().refreshCorvexMonitorSnapshot();
      vi.advanceTimersByTime(1_000);
      let stopping: Promise<void> = Promise.resolve();
      for (const step of steps) {
        if ('stop' in step) stopping = store.getState().stopCorvexMonitor(step.stop);
        else if ('stopAnswers' in step) answerStop!.resolve(step.stopAnswers);
        else if ('stopFails' in step) answerStop!.reject(step.stopFails);
        else if ('waitMs' in step) vi.advanceTimersByTime(step.waitMs);
        else {
          polled = step.poll;
          await store.getState().refreshCorvexMonitorSnapshot();
        }
        if ('stopAnswers' in step || 'stopFails' in step) await stopping;
      }
      expect(store.getState().toasts.map((toast) => toast.title)).toEqual(toasts);
      expect(store.getState().corvexMonitor.stoppedByOperator).toBe(operatorStopped);
    } finally {
      vi.useRealTimers();
    }
  });
});
