import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  Bridge,
  CorvexCommandOrder,
  CorvexMonitorCommand,
  CorvexMonitorCommandAck,
  CorvexMonitorSnapshot,
  CorvexSessionVehicle,
} from '../../bridge/types';
import { defaultCorvexMonitorConfig } from '../../bridge/web/locales';
import { createAppStore, type AppState, type AppStore } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';
import { makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import { HostRefusal } from '../../bridge/shared/hostRefusal';

// A session with control of the linked vehicle, which has reported its state.
const snapshot = (fields: Partial<CorvexMonitorSnapshot> = {}) =>
  makeSnapshot({
    peerReady: true,
    canSendCommands: true,
    authorityState: 'CONTROLLER',
    sessionState: 'ACTIVE',
    telemetryFresh: true,
    vehicleTelemetry: makeTelemetry({ batteryPercent: 80, receivedAtMs: 5 }),
    ...fields,
  });

// Sends wait for the test to answer them.
function linkBridge(overrides: Partial<Bridge> = {}) {
  const sent: {
    command: CorvexMonitorCommand;
    order?: CorvexCommandOrder;
    vehicle?: CorvexSessionVehicle;
    answer: (ack: CorvexMonitorCommandAck) => void;
  }[] = [];
  let current = snapshot();
  setCurrentBridge({
    getCorvexMonitorSnapshot: async () => current,
    sendCorvexMonitorCommand: ({ order, vehicle, ...command }: CorvexMonitorCommand) =>
      new Promise<CorvexMonitorCommandAck>((answer) => sent.push({ command, order, vehicle, answer })),
    ...overrides,
  } as Bridge);
  return {
    sent,
    kinds: () => sent.map((send) => send.command.kind),
    setSnapshot: (next: CorvexMonitorSnapshot) => (current = next),
  };
}

function liveStore(held: CorvexMonitorSnapshot = snapshot()): AppStore {
  const store = createAppStore();
  store.setState({ sessionStage: 'live', operationMode: 'single-uav' });
  store.getState().applyCorvexMonitorSnapshot(held, false);
  return store;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('command bay slice', () => {
  // Only the host's refusal says nothing was asked; a request with no answer may have gone out.
  it.each<[string, Error, string]>([
    ['refused by the host', new HostRefusal('control authority state: REJECTED'), 'rejected'],
    ['never answered', new TypeError('Failed to fetch'), 'unanswered'],
  ])('arm asks for authority and keeps the pending command when that fails: %s', async (_name, error, state) => {
    linkBridge({ requestCorvexMonitorAuthority: async () => Promise.reject(error) });
    const store = liveStore();
    store.getState().pressCommand('arm');
    await store.getState().confirmPendingCommand();
    expect(store.getState().commandStatus).toEqual({ state, commandId: 'arm', droneId: 'UAV-01', message: error.message });
    expect(store.getState().pendingCommand).toBe('arm');
  });

  it('arm that gets authority is sent and clears the pending command', async () => {
    linkBridge({ requestCorvexMonitorAuthority: async () => snapshot() });
    const store = liveStore();
    store.getState().pressCommand('arm');
    await store.getState().confirmPendingCommand();
    expect(store.getState().commandStatus).toEqual({ state: 'sent', commandId: 'arm', droneId: 'UAV-01' });
    expect(store.getState().pendingCommand).toBeNull();
  });

  it('a newer snapshot confirms an acknowledged takeoff', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().pressCommand('takeoff');
    const confirmed = store.getState().confirmPendingCommand();
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 5 });
    await confirmed;
    expect(store.getState().commandStatus?.state).toBe('ack');
    expect(store.getState().pendingCommand).toBeNull();
    link.setSnapshot(snapshot({ vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, flightMode: 'AUTO.TAKEOFF', zM: 2, receivedAtMs: 10 }) }));
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().commandStatus).toMatchObject({ state: 'executed', resultSummary: 'AUTO.TAKEOFF/0.00, 0.00, 2.00 m' });
  });

  it('a ground-vehicle command clears the confirmation and sends nothing', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().pressCommand('hold-position');
    await store.getState().confirmPendingCommand();
    expect(store.getState().pendingCommand).toBeNull();
    expect(link.sent).toEqual([]);
  });

  it('records an emergency stop once, locally, and never says a kill command was sent', () => {
    const store = createAppStore();
    store.getState().openEmergencyStop();
    store.getState().executeEmergencyStop('UAV-01');
    store.getState().executeEmergencyStop('UAV-01');
    const { logs, toasts, emergencyStopState } = store.getState();
    expect(emergencyStopState).toBe('recorded');
    expect(logs.map((log) => [log.code, log.severity, log.lane])).toEqual([['ESTOP-001', 'warning', 'audit']]);
    expect(logs[0].message).toContain("use the vehicle's own kill switch");
    expect(logs[0].message).not.toMatch(/command sent|acknowledged/i);
    expect(toasts).toHaveLength(1);
    store.getState().resetCommandBay();
    expect(store.getState()).toMatchObject({ emergencyStopOpen: false, emergencyStopState: 'idle', commandStatus: null });
  });
});

describe('one press, one command', () => {
  it('a second Confirm while the command is being sent sends nothing', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().pressCommand('takeoff');
    const first = store.getState().confirmPendingCommand();
    expect(store.getState().commandInFlight).toBe(true);
    await store.getState().confirmPendingCommand();
    expect(link.kinds()).toEqual(['takeoff']);
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 5 });
    await first;
    expect(store.getState().commandInFlight).toBe(false);
    // The confirmation is spent: another Confirm finds nothing pending.
    await store.getState().confirmPendingCommand();
    expect(link.kinds()).toEqual(['takeoff']);
  });

  it('a go-to confirmed while a takeoff is being sent sends nothing', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().pressCommand('takeoff');
    void store.getState().confirmPendingCommand();
    store.getState().reviewGoTo({ xM: 1, yM: 1, zM: 2 });
    expect(await store.getState().confirmGoTo()).toEqual({ kind: 'not-sent' });
    expect(link.kinds()).toEqual(['takeoff']);
    expect(store.getState().pendingGoTo).toEqual({ xM: 1, yM: 1, zM: 2 });
  });

  it('a press while a command is being sent keeps the newer confirmation and an empty card', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().pressCommand('takeoff');
    const first = store.getState().confirmPendingCommand();
    store.getState().pressCommand('land');
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 5 });
    await first;
    expect(store.getState().pendingCommand).toBe('land');
    expect(store.getState().commandStatus).toBeNull();
  });
});

// A lock that comes up after the confirmation opened keeps the command back.
// Land and Return never wait for another command of this page: the card shows
// the newest command, and each older one keeps its own outcome in the log.
describe('Land and Return while another command awaits its answer', () => {
  const inAir = snapshot({ vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2, batteryPercent: 80, receivedAtMs: 5 }) });
  const commandLog = (store: AppStore) => store.getState().logs.filter((entry) => entry.code.startsWith('CMD-')).map((entry) => entry.message).reverse();

  it.each(['land', 'return'] as const)('%s goes out at once while a go-to waits, and the go-to keeps its own outcome', async (recovery) => {
    const link = linkBridge();
    const store = liveStore(inAir);
    store.getState().reviewGoTo({ xM: 3, yM: 1, zM: 2 });
    const goTo = store.getState().confirmGoTo();
    expect(store.getState().commandInFlight).toBe(true);
    store.getState().pressCommand(recovery);
    const confirmed = store.getState().confirmPendingCommand();
    expect(link.kinds()).toEqual(['goto', recovery]);
    link.sent[1].answer({ sessionId: 1, messageId: 2, correlationId: 8 });
    await confirmed;
    expect(store.getState().commandStatus).toMatchObject({ state: 'ack', commandId: recovery, correlationId: 8 });
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 7 });
    await goTo;
    // The go-to's late answer goes to its own record, not the card.
    expect(store.getState().commandStatus).toMatchObject({ state: 'ack', commandId: recovery, correlationId: 8 });
    const name = recovery === 'land' ? 'Land' : 'Return';
    expect(commandLog(store)).toEqual([`${name} for UAV-01 acknowledged (correlation 8).`, 'Go to for UAV-01 acknowledged (correlation 7).']);
    expect(store.getState().commandInFlight).toBe(false);
  });

  it('a takeoff or a go-to still waits while a Land is being sent', async () => {
    const link = linkBridge();
    const store = liveStore(inAir);
    store.getState().pressCommand('land');
    void store.getState().confirmPendingCommand();
    store.getState().reviewGoTo({ xM: 3, yM: 1, zM: 2 });
    expect(await store.getState().confirmGoTo()).toEqual({ kind: 'not-sent' });
    expect(link.kinds()).toEqual(['land']);
  });

  it('an older command the link loses says so in the log while the card shows the newest', async () => {
    const link = linkBridge();
    const store = liveStore(inAir);
    store.getState().pressCommand('return');
    const first = store.getState().confirmPendingCommand();
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 7 });
    await first;
    store.getState().pressCommand('land');
    const second = store.getState().confirmPendingCommand();
    link.sent[1].answer({ sessionId: 1, messageId: 2, correlationId: 8 });
    await second;
    store.getState().applyCorvexMonitorSnapshot({ ...inAir, peerReady: false, canSendCommands: false }, false);
    expect(store.getState().commandStatus).toMatchObject({ state: 'unknown', commandId: 'land', correlationId: 8 });
    expect(commandLog(store)).toEqual([
      'Return for UAV-01 acknowledged (correlation 7).',
      'Land for UAV-01 acknowledged (correlation 8).',
      'Return for UAV-01 (correlation 7): outcome unknown, the link went before the vehicle answered.',
      'Land for UAV-01 (correlation 8): outcome unknown, the link went before the vehicle answered.',
    ]);
  });
});

// Each command carries the page's own order, and the gateway's time after
// which the page no longer waits for its answer, by the gateway's own clock.
describe('the page\'s order on its commands', () => {
  // A step of this page's wall clock between the gateway's answer and the press changes nothing.
  it.each([0, -600_000, 600_000])('numbers the commands of the page and names the end of each one\'s answer window (wall clock set by %i ms)', async (wallStepMs) => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_000);
      const link = linkBridge();
      // The gateway's clock is an hour ahead of the page's; its snapshot tells it.
      link.setSnapshot(snapshot({ nowMs: 3_600_000 + 1_000 }));
      const store = liveStore();
      await store.getState().refreshCorvexMonitorSnapshot();
      vi.setSystemTime(Date.now() + wallStepMs);
      vi.advanceTimersByTime(200);
      store.getState().pressCommand('land');
      void store.getState().confirmPendingCommand();
      store.getState().pressCommand('return');
      void store.getState().confirmPendingCommand();
      const [land, rtl] = link.sent.map((sent) => sent.order!);
      expect(land).toEqual({ page: expect.stringMatching(/^[0-9a-f]{32}$/), seq: 1, answerByMs: 3_600_000 + 1_000 + 200 + 5_000 });
      expect(rtl).toEqual({ page: land.page, seq: 2, answerByMs: land.answerByMs });
      // Another page load is another page.
      const other = linkBridge();
      const next = liveStore(snapshot());
      next.getState().pressCommand('land');
      void next.getState().confirmPendingCommand();
      expect(other.sent[0].order).toEqual({ page: expect.not.stringMatching(land.page), seq: 1 });
    } finally {
      vi.useRealTimers();
    }
  });
});

// Each command names the vehicle the page shows, so that the gateway sends it
// to no other vehicle the session may have moved to while it was on its way.
describe('the vehicle each command is meant for', () => {
  const linkedTo = (remoteIp: string, agentId: number) =>
    snapshot({
      config: { ...defaultCorvexMonitorConfig, remoteIp, remoteTcpPort: 9696, agentId },
      vehicleTelemetry: makeTelemetry({ batteryPercent: 80, receivedAtMs: 5, sourceId: agentId }),
    });

  it('names the vehicle of the held session, and the next one once the session has moved', () => {
    const link = linkBridge();
    const store = liveStore(linkedTo('10.0.0.7', 7));
    store.getState().pressCommand('land');
    void store.getState().confirmPendingCommand();
    store.getState().applyCorvexMonitorSnapshot(linkedTo('10.0.0.8', 8), false);
    store.getState().pressCommand('return');
    void store.getState().confirmPendingCommand();
    expect(link.sent.map((sent) => [sent.command.kind, sent.vehicle])).toEqual([
      ['land', { remoteIp: '10.0.0.7', remoteTcpPort: 9696, agentId: 7 }],
      ['return', { remoteIp: '10.0.0.8', remoteTcpPort: 9696, agentId: 8 }],
    ]);
  });
});

describe('the gate is checked again at Confirm', () => {
  const telemetry = (fields: Parameters<typeof makeTelemetry>[0]) => snapshot({ vehicleTelemetry: makeTelemetry({ batteryPercent: 80, receivedAtMs: 5, ...fields }) });
  const flying = telemetry({ armed: true, landedState: 2, zM: 2 });

  const apply = (next: CorvexMonitorSnapshot) => (store: AppStore) => store.getState().applyCorvexMonitorSnapshot(next, false);
  const busy = (store: AppStore) => store.setState((s) => ({ corvexMonitor: { ...s.corvexMonitor, busy: true } }));
  const entry0 = (change: object) => (store: AppStore) =>
    store.setState((s) => ({ fleet: [{ ...s.fleet[0], ...change }, ...s.fleet.slice(1)] }));

  it.each<[string, CorvexMonitorSnapshot, 'takeoff' | 'return' | 'land', (store: AppStore) => void, object]>([
    ['low battery', snapshot(), 'takeoff', apply(telemetry({ batteryPercent: 20 })), { kind: 'locked', reason: '低电量' }],
    ['return to launch', flying, 'return', entry0({ failsafe: 'rtl' }), { kind: 'locked', reason: '已处于返航流程' }],
    ['obstacle', flying, 'return', entry0({ phase: 'obstacle-warning' }), { kind: 'locked', reason: '障碍物告警' }],
    ['link lost', flying, 'land', apply({ ...flying, peerReady: false, canSendCommands: false }), { kind: 'link-lost' }],
    ['authority lost', flying, 'land', apply({ ...flying, canSendCommands: false, authorityState: 'LOST' }), { kind: 'authority-required' }],
    ['an operation of the page in flight holds takeoff back', snapshot(), 'takeoff', busy, { kind: 'monitor-busy' }],
    ['telemetry gone with a new session', flying, 'land', apply(snapshot({ vehicleTelemetry: null, telemetryFresh: false })), { kind: 'awaiting-telemetry' }],
    ['focus on another vehicle', flying, 'land', (store) => store.setState({ focusId: 'UAV-02' }), { kind: 'link-lost' }],
    ['session ended', flying, 'land', (store) => store.setState({ sessionStage: 'post-flight' }), { kind: 'link-lost' }],
  ])('%s', async (_name, held, command, change, lock) => {
    const link = linkBridge();
    const store = liveStore(held);
    store.getState().pressCommand(command);
    change(store);
    expect(await store.getState().confirmPendingCommand()).toEqual(lock);
    expect(link.sent).toEqual([]);
    expect(store.getState().pendingCommand).toBe(command);
  });

  it('sends when nothing locks it', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().pressCommand('takeoff');
    expect(await Promise.race([store.getState().confirmPendingCommand(), settle().then(() => 'sending')])).toBe('sending');
    expect(link.kinds()).toEqual(['takeoff']);
  });
});

describe('no command before the vehicle state has arrived', () => {
  it('keeps every flight command back while control is held but no telemetry came', async () => {
    const link = linkBridge();
    const store = liveStore(snapshot({ vehicleTelemetry: null, telemetryFresh: false }));
    for (const command of ['takeoff', 'land', 'return', 'arm'] as const) {
      store.getState().pressCommand(command);
      expect(await store.getState().confirmPendingCommand()).toEqual({ kind: 'awaiting-telemetry' });
    }
    store.getState().reviewGoTo({ xM: 1, yM: 1, zM: 1 });
    expect(await store.getState().confirmGoTo()).toEqual({ kind: 'not-sent' });
    expect(link.sent).toEqual([]);
  });
});

describe('go-to', () => {
  it.each<[string, (s: AppState) => Partial<AppState>, { xM: number; yM: number; zM: number }]>([
    ['a target below the ground plane', () => ({}), { xM: 500, yM: -300, zM: -5 }],
    ['another vehicle in focus', () => ({ focusId: 'UAV-02' }), { xM: 1, yM: 1, zM: 2 }],
    ['a group in focus', () => ({ focusKind: 'fleet-group', focusId: 'fleet-alpha' }), { xM: 1, yM: 1, zM: 2 }],
    ['stale telemetry', (s) => ({ corvexMonitor: { ...s.corvexMonitor, snapshot: snapshot({ telemetryFresh: false }) } }), { xM: 1, yM: 1, zM: 2 }],
  ])('sends nothing for %s', async (_name, change, target) => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().reviewGoTo(target);
    store.setState(change(store.getState()));
    expect(await store.getState().confirmGoTo()).toEqual({ kind: 'not-sent' });
    expect(link.sent).toEqual([]);
  });

  it('flies a reviewed target and closes the review once acknowledged', async () => {
    const link = linkBridge();
    const store = liveStore();
    store.getState().reviewGoTo({ xM: 2, yM: 1, zM: 2 });
    const confirmed = store.getState().confirmGoTo();
    expect(link.sent.map((send) => send.command)).toEqual([{ kind: 'goto', xM: 2, yM: 1, zM: 2, yawRad: 0 }]);
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 3 });
    expect(await confirmed).toEqual({ kind: 'sent' });
    expect(store.getState().pendingGoTo).toBeNull();
    expect(store.getState().commandStatus).toMatchObject({ state: 'ack', commandId: 'goto', correlationId: 3 });
  });

  it('a focus change drops the review with the pending command', () => {
    linkBridge();
    const store = liveStore();
    store.getState().pressCommand('land');
    store.getState().reviewGoTo({ xM: 2, yM: 1, zM: 2 });
    store.getState().clearCommandView();
    expect(store.getState()).toMatchObject({ pendingCommand: null, pendingGoTo: null, commandStatus: null });
  });
});

// The page connects to another vehicle while the one in the air stays under
// this station's control: recovery goes out beside the connect.
describe('Return and Land beside a connect in flight', () => {
  const inAir = snapshot({ vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2, batteryPercent: 80, receivedAtMs: 5 }) });

  // The connect waits for the test to answer it.
  function heldConnect() {
    let refuse: (error: Error) => void = () => {};
    const answer = new Promise<CorvexMonitorSnapshot>((_resolve, reject) => (refuse = reject));
    return { connectCorvexMonitor: () => answer, refuse };
  }

  it.each(['land', 'return'] as const)('%s goes out and is acknowledged while the connect stays in flight', async (command) => {
    const connect = heldConnect();
    const link = linkBridge({ connectCorvexMonitor: connect.connectCorvexMonitor });
    const store = liveStore(inAir);
    void store.getState().connectCorvexMonitor();
    expect(store.getState().corvexMonitor.busy).toBe(true);

    store.getState().pressCommand(command);
    const confirmed = store.getState().confirmPendingCommand();
    expect(link.kinds()).toEqual([command]);
    link.sent[0].answer({ sessionId: 1, messageId: 1, correlationId: 9 });
    expect(await confirmed).toBeNull();
    expect(store.getState().commandStatus).toMatchObject({ state: 'ack', commandId: command, correlationId: 9 });
    expect(store.getState().corvexMonitor.busy).toBe(true);
  });

  it('a refused land shows on its card and leaves the connect its busy flag and its failure', async () => {
    const connect = heldConnect();
    linkBridge({
      connectCorvexMonitor: connect.connectCorvexMonitor,
      sendCorvexMonitorCommand: async () => Promise.reject(new HostRefusal('control authority not confirmed')),
    });
    const store = liveStore(inAir);
    const connecting = store.getState().connectCorvexMonitor();
    store.getState().pressCommand('land');
    await store.getState().confirmPendingCommand();
    expect(store.getState().commandStatus).toEqual({ state: 'rejected', commandId: 'land', droneId: 'UAV-01', message: 'control authority not confirmed' });
    expect(store.getState().corvexMonitor).toMatchObject({ busy: true, error: null });

    connect.refuse(new Error('Corvex session handshake did not reach ACTIVE'));
    await connecting;
    expect(store.getState().corvexMonitor).toMatchObject({ busy: false, error: 'Corvex session handshake did not reach ACTIVE' });
  });
});

// Land confirmed; before its answer comes, a snapshot names another vehicle (a
// switch of this page or another client's connect). The Land went to the gateway:
// its card shows its real answer, and it is never said to be not sent.
describe('a Land whose answer comes after the session moved', () => {
  const inAir = snapshot({ vehicleTelemetry: makeTelemetry({ sourceId: 1, armed: true, landedState: 2, zM: 2, batteryPercent: 80, receivedAtMs: 5 }) });
  const moved = snapshot({
    config: { ...inAir.config, agentId: 2, remoteIp: '127.0.0.1', remoteTcpPort: 9002 },
    vehicleTelemetry: makeTelemetry({ sourceId: 2, armed: false, landedState: 1, receivedAtMs: 6 }),
  });

  it.each<[string, (send: (ack: CorvexMonitorCommandAck) => void, fail: (error: Error) => void) => void, object]>([
    ['answered 200', (answer) => answer({ sessionId: 1, messageId: 1, correlationId: 9 }),
      { state: 'unknown', reason: 'session-moved', commandId: 'land', droneId: 'UAV-01', correlationId: 9 }],
    ['refused 400', (_answer, fail) => fail(new HostRefusal('control authority not confirmed')),
      { state: 'rejected', commandId: 'land', droneId: 'UAV-01', message: 'control authority not confirmed' }],
    // The gateway may have taken it: its outcome is unknown, never "not sent".
    ['lost on the way', (_answer, fail) => fail(new TypeError('Failed to fetch')),
      { state: 'unanswered', commandId: 'land', droneId: 'UAV-01', message: 'Failed to fetch' }],
  ])('%s: its card says what happened', async (_name, settle, card) => {
    let fail: (error: Error) => void = () => {};
    let answer: (ack: CorvexMonitorCommandAck) => void = () => {};
    linkBridge({
      sendCorvexMonitorCommand: () => new Promise<CorvexMonitorCommandAck>((resolve, reject) => ((answer = resolve), (fail = reject))),
      getCorvexMonitorSnapshot: async () => moved,
    });
    const store = liveStore(inAir);
    store.getState().pressCommand('land');
    const confirmed = store.getState().confirmPendingCommand();
    store.getState().applyCorvexMonitorSnapshot(moved, false);
    expect(store.getState().pendingCommand).toBeNull();
    settle(answer, fail);
    await confirmed;
    expect(store.getState().commandStatus).toMatchObject(card);
    expect(store.getState().unsentCommand).toBeNull();
    expect(store.getState().logs.filter((entry) => entry.code === 'CMD-420')).toEqual([]);
  });
});

// Only a refusal says a go-to was not sent, and only then is it offered again;
// one whose answer never came may be flying, and the gateway's record says so.
describe('a go-to without an answer', () => {
  const inAir = snapshot({ vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2, batteryPercent: 80, receivedAtMs: 5 }) });
  it.each<[string, Error | 'lost', object, string, Record<string, unknown>]>([
    ['refused by the gateway', new HostRefusal('answer window closed'), { kind: 'failed', message: 'answer window closed' }, 'kept',
      { state: 'rejected' }],
    ['failed on the way', new TypeError('Failed to fetch'), { kind: 'unanswered' }, 'closed', { state: 'unanswered' }],
    ['its answer lost on the way back, in the gateway\'s record', 'lost', { kind: 'sent' }, 'closed',
      { state: 'ack', answered: false, correlationId: 7 }],
  ])('%s', async (_name, end, outcome, review, card) => {
    vi.useFakeTimers();
    try {
      const link = linkBridge(end === 'lost' ? {} : { sendCorvexMonitorCommand: () => Promise.reject(end) });
      link.setSnapshot(inAir);
      const store = liveStore(inAir);
      store.getState().reviewGoTo({ xM: 3, yM: 1, zM: 2 });
      const goTo = store.getState().confirmGoTo();
      if (end === 'lost') {
        const { page, seq } = link.sent[0].order!;
        link.setSnapshot({ ...inAir, commandsSent: [{ sessionId: 1, correlationId: 7, kind: 'goto', sentAtMs: 10, page, seq }] });
        await store.getState().refreshCorvexMonitorSnapshot();
        await vi.advanceTimersByTimeAsync(5_000);
      }
      expect(await goTo).toEqual(outcome);
      expect(store.getState().pendingGoTo === null ? 'closed' : 'kept').toBe(review);
      expect(store.getState().commandStatus).toMatchObject({ commandId: 'goto', ...card });
    } finally {
      vi.useRealTimers();
    }
  });
});
