import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorSnapshot } from '../../bridge/types';
import { makeDevice, makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import { createAppStore } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';

let current: CorvexMonitorSnapshot;
const calls: string[] = [];

beforeEach(() => {
  current = makeSnapshot();
  calls.length = 0;
  const answer = (name: string) => async () => {
    calls.push(name);
    return current;
  };
  setCurrentBridge({
    getCorvexMonitorSnapshot: answer('snapshot'),
    startCorvexMonitor: async (config: CorvexMonitorSnapshot['config']) => {
      calls.push('start');
      current = { ...current, config };
      return current;
    },
    connectCorvexMonitor: answer('connect'),
    requestCorvexFeatureList: answer('features'),
    stopCorvexMonitor: async (reason?: string) => {
      calls.push(`stop:${reason}`);
      return current;
    },
  } as unknown as Bridge);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function liveSingle(battery: number) {
  const store = createAppStore();
  store.getState().selectOperationMode('single-uav');
  store.getState().setCorvexMonitorConfig({ remoteIp: '127.0.0.1', remoteTcpPort: 9696 });
  store.getState().toggleConnectionCandidate('manual-single-uav');
  store.getState().connectSelectedDevices();
  current = makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: battery }), config: current.config });
  return store;
}

describe('operating session', () => {
  it('manual single-UAV goes live on entry 0 without video, closes out, and returns', async () => {
    const store = liveSingle(80);
    await vi.waitFor(() => expect(calls).toEqual(['start', 'connect', 'features']));
    expect(store.getState()).toMatchObject({ sessionStage: 'live', focusId: 'UAV-01', activeWorkspace: 'operations' });
    expect(store.getState().readinessGate?.subjectIds).toEqual(['手动输入']);
    expect(store.getState().visibleWorkspaces()).not.toContain('video');
    await store.getState().refreshCorvexMonitorSnapshot();
    store.getState().completeSession();
    const state = store.getState();
    // The gateway records what the end of the session leaves as left when the session ended.
    expect(calls).toContain('stop:session-end');
    expect(state.sessionStage).toBe('post-flight');
    expect(state.postFlightSummaries[0]).toMatchObject({
      mode: 'single-uav',
      title: '单 UAV 收尾记录',
      connectionRoute: 'manual',
      connectionEndpoint: '127.0.0.1:9696',
      closeoutReason: { kind: 'operator-ended', nextStep: 'restart' },
    });
    expect(state.postFlightSummaries[0].commandAuditEventType).toBeUndefined();
    expect(state.connectionSession).toBeNull();
    store.getState().returnToModeSelect();
    expect(store.getState()).toMatchObject({ sessionStage: 'mode-select', operationMode: null, postFlightSummaries: [expect.anything()] });
  });

  it('a low battery closeout needs a review before returning', async () => {
    const store = liveSingle(20);
    await store.getState().refreshCorvexMonitorSnapshot();
    store.getState().completeSession();
    expect(store.getState().postFlightSummaries[0].closeoutReason).toMatchObject({ kind: 'low-battery', objectId: 'UAV-01', nextStep: 'review-battery-logs' });
    store.getState().returnToModeSelect();
    expect(store.getState().sessionStage).toBe('post-flight');
    store.getState().markPostFlightRiskReviewed();
    store.getState().returnToModeSelect();
    expect(store.getState().sessionStage).toBe('mode-select');
  });

  it('an emergency stop outranks the low battery', async () => {
    const store = liveSingle(20);
    await store.getState().refreshCorvexMonitorSnapshot();
    store.getState().executeEmergencyStop('UAV-01');
    store.getState().completeSession();
    expect(store.getState().postFlightSummaries[0].closeoutReason.kind).toBe('emergency-stop');
    expect(store.getState().emergencyStopState).toBe('idle');
  });

  it('multi-UAV with one device only counts the attempt; with two it goes live on the fleet without monitor calls', () => {
    const store = createAppStore();
    store.getState().selectOperationMode('multi-uav');
    store.setState({
      connectionSession: {
        ...store.getState().connectionSession!,
        candidates: ['UAV-01', 'UAV-02'].map((id) => ({ id, title: id, kind: 'UAV', source: 'corvex', ip: '', udpPort: 1, tcpPort: 1, status: 'discovered' })),
      },
    });
    store.getState().toggleConnectionCandidate('UAV-01');
    store.getState().connectSelectedDevices();
    expect(store.getState()).toMatchObject({ sessionStage: 'connection', connectionSession: { connectionAttempts: 1 } });
    store.getState().toggleConnectionCandidate('UAV-02');
    store.getState().connectSelectedDevices();
    expect(store.getState()).toMatchObject({ sessionStage: 'live', activeWorkspace: 'fleet', focusKind: 'fleet-group', focusId: 'fleet-alpha' });
    expect(calls).toEqual([]);
  });

  // Discovered devices keep their own names; the closeout judges the linked entry for them.
  it('a fleet session on discovered devices closes out on the linked vehicle, which never reported, with another one selected', () => {
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(makeSnapshot({ discoveredDevices: ['a', 'b'].map((id) => makeDevice({ id, displayName: `ostrale_${id}` })) }), false);
    store.getState().selectOperationMode('multi-uav');
    store.getState().toggleConnectionCandidate('a');
    store.getState().toggleConnectionCandidate('b');
    store.getState().connectSelectedDevices();
    store.getState().selectFocus('drone', 'UAV-02');
    store.getState().completeSession();
    expect(store.getState().postFlightSummaries[0].closeoutReason).toMatchObject({ kind: 'link-loss', objectId: 'UAV-01', nextStep: 'review-failsafe-logs' });
  });

  // The device calls itself like a placeholder entry; it is still the linked vehicle, entry 0.
  it('a single-UAV device broadcasting a fleet entry id goes live on entry 0 and closes out on it in the air', async () => {
    const store = createAppStore();
    const device = makeDevice({ id: 'dev-2', displayName: 'UAV-02', agentId: 2 });
    store.getState().applyCorvexMonitorSnapshot(makeSnapshot({ discoveredDevices: [device] }), false);
    store.getState().selectOperationMode('single-uav');
    store.getState().toggleConnectionCandidate('dev-2');
    store.getState().connectSelectedDevices();
    expect(store.getState()).toMatchObject({ sessionStage: 'live', focusKind: 'drone', focusId: 'UAV-01', selectedDroneId: 'UAV-01' });
    expect(store.getState().readinessGate?.subjectIds).toEqual(['UAV-02']);

    current = makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2 }) });
    await store.getState().refreshCorvexMonitorSnapshot();
    store.getState().completeSession();
    expect(store.getState().postFlightSummaries[0]).toMatchObject({
      subjectIds: ['UAV-02'],
      closeoutReason: { kind: 'vehicle-airborne', objectId: 'UAV-01' },
      vehicleAtCloseout: { objectId: 'UAV-01', armed: true, inAir: true },
    });
  });

  it('the chosen devices show as connecting in the maintenance list until a snapshot tells', () => {
    const store = createAppStore();
    const listed = (selected: boolean) => makeSnapshot({ discoveredDevices: ['a', 'b', 'c'].map((id) => makeDevice({ id, selected: selected && id !== 'c' })) });
    store.getState().applyCorvexMonitorSnapshot(listed(false), false);
    store.getState().selectOperationMode('multi-uav');
    store.getState().toggleConnectionCandidate('a');
    store.getState().toggleConnectionCandidate('b');
    store.getState().connectSelectedDevices();
    const statuses = () => store.getState().maintenanceWorkbench.devices.map((d) => [d.id, d.status]);
    expect(statuses()).toEqual([['a', 'connecting'], ['b', 'connecting'], ['c', 'discovered']]);
    store.getState().applyCorvexMonitorSnapshot(listed(true), false);
    expect(statuses()).toEqual([['a', 'connected'], ['b', 'connected'], ['c', 'discovered']]);
  });

  it('a mode switch in the live stage is always blocked by the live session', () => {
    const store = liveSingle(80);
    store.getState().requestModeSwitch('multi-uav');
    expect(store.getState().modeSwitchInterlock).toEqual({
      targetMode: 'multi-uav',
      activeRisks: ['live-session', 'ota-lock', 'unsaved-parameters'],
      requiresAck: true,
      requiresTypedConfirm: true,
      allowed: false,
    });
    store.getState().confirmModeSwitch();
    expect(store.getState().sessionStage).toBe('live');
  });

  it('mode selection clears the point cloud, the command bay and the toasts', () => {
    const store = createAppStore();
    store.getState().beginPointCloudLoad('scan.pcd');
    store.getState().executeEmergencyStop('UAV-01');
    expect(store.getState().toasts).toHaveLength(1);
    store.getState().selectOperationMode('single-uav');
    expect(store.getState().pointCloudAsset.loadState).toBe('idle');
    expect(store.getState().emergencyStopState).toBe('idle');
    expect(store.getState().toasts).toEqual([]);
  });
});

// A typed endpoint: the running runtime dials it and keeps the current session
// until the new one is up; only other runtime settings restart it. A failed step
// ends the chain, and its reason stays the link's.
describe('the manual connect of the connection page', () => {
  const flying = makeSnapshot({
    peerReady: true,
    telemetryFresh: true,
    config: { ...makeSnapshot().config, remoteIp: '127.0.0.1', remoteTcpPort: 9696, agentId: 7 },
    vehicleTelemetry: makeTelemetry({ sourceId: 7, armed: true, landedState: 2, zM: 1.5 }),
  });
  // The restart before a connect releases the vehicle it links: a switch.
  type Step = 'stop:switch' | 'start' | 'connect' | 'connect-to' | 'features';

  it.each<[string, CorvexMonitorSnapshot, Partial<CorvexMonitorSnapshot['config']>, Step | null, Step[], string | null]>([
    ['a vehicle flies, same runtime settings', flying, {}, null, ['connect-to', 'features'], null],
    ['no runtime yet', { ...flying, runtimeStarted: false, peerReady: false }, {}, null, ['start', 'connect', 'features'], null],
    // Edits survive refreshes only while no session is up.
    ['other runtime settings, the link lost', { ...flying, peerReady: false }, { udpBindPort: 9111 }, null, ['stop:switch', 'start', 'connect', 'features'], null],
    ['nothing answers at the endpoint', flying, {}, 'connect-to', ['connect-to'], 'connect: CORVEX_RESULT_CONNECT_ERROR'],
    ['the runtime cannot start', { ...flying, runtimeStarted: false, peerReady: false }, {}, 'start', ['start'], 'start: CORVEX_RESULT_CONNECT_ERROR'],
  ])('%s', async (_name, held, settings, failing, expected, failure) => {
    const steps: Step[] = [];
    let dialled: unknown;
    const answer = (name: Step, arg?: unknown) => {
      steps.push(name);
      if (name === 'connect-to') dialled = arg;
      if (name === failing) throw new Error('CORVEX_RESULT_CONNECT_ERROR');
      return held;
    };
    setCurrentBridge({
      getCorvexMonitorSnapshot: async () => held,
      stopCorvexMonitor: async (reason?: string) => answer(`stop:${reason}` as Step),
      startCorvexMonitor: async () => answer('start'),
      connectCorvexMonitor: async (config?: unknown) => answer(config ? 'connect-to' : 'connect', config),
      requestCorvexFeatureList: async () => answer('features'),
    } as unknown as Bridge);
    const store = createAppStore();
    store.getState().applyCorvexMonitorSnapshot(held, false);
    store.getState().selectOperationMode('single-uav');
    store.getState().setCorvexMonitorConfig(settings);
    store.getState().setManualEndpoint(' 127.0.0.1 ', 9700);
    const edited = store.getState().corvexMonitor.config;
    store.getState().toggleConnectionCandidate('manual-single-uav');
    // A refresh before the operator confirms brings the session's own endpoint back into the edited configuration.
    store.getState().applyCorvexMonitorSnapshot(held, false);
    store.getState().connectSelectedDevices();
    await vi.waitFor(() => expect(store.getState().corvexMonitor.busy).toBe(false));
    await vi.waitFor(() => expect(steps).toEqual(expected));
    expect(edited).toMatchObject({ remoteIp: '127.0.0.1', remoteTcpPort: 9700 });
    if (expected.includes('connect-to')) expect(dialled).toEqual(edited);
    const { linkFailure } = store.getState().corvexMonitor;
    expect(linkFailure ? `${linkFailure.step}: ${linkFailure.message}` : null).toBe(failure);
  });
});
