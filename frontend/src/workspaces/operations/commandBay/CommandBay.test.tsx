import i18next from 'i18next';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorCommand, CorvexMonitorSnapshot } from '../../../bridge/types';
import { appStore } from '../../../store/appStore';
import { setCurrentBridge } from '../../../store/bridgeSlot';
import { keyTexts, render, settle, type Rendered } from '../../../testing/render';
import { makeDevice, makeSnapshot, makeTelemetry } from '../../../testing/snapshot';
import { ObjectPanel } from '../ObjectPanel';

const initial = appStore.getState();
let view: Rendered;
let held: CorvexMonitorSnapshot;
let sent: CorvexMonitorCommand[];

// Control of the linked vehicle, which reports its state; no runtime, so nothing polls.
const controlled = (fields: Partial<CorvexMonitorSnapshot> = {}) =>
  makeSnapshot({
    runtimeStarted: false,
    peerReady: true,
    canSendCommands: true,
    sessionState: 'ACTIVE',
    authorityState: 'CONTROLLER',
    telemetryFresh: true,
    vehicleTelemetry: makeTelemetry({ batteryPercent: 80, sourceId: 7 }),
    config: { ...initial.corvexMonitor.config, agentId: 7, remoteIp: '10.0.0.7', remoteTcpPort: 9696 },
    ...fields,
  });

const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
const button = (label: string) =>
  [...view.container.querySelectorAll<HTMLButtonElement>('.gcs-object-panel button')].find((b) => b.textContent === label);
const action = (id: string) => button(`shell.objectPanel.actions.${id}`);
const input = (axis: string) => q(`#gcs-goto-${axis}`) as HTMLInputElement;

function type(field: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function apply(snapshot: CorvexMonitorSnapshot) {
  held = snapshot;
  act(() => appStore.getState().applyCorvexMonitorSnapshot(snapshot, false));
}

beforeEach(async () => {
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  appStore.setState(initial, true);
  sent = [];
  held = controlled();
  setCurrentBridge({
    getCorvexMonitorSnapshot: async () => held,
    startCorvexMonitor: async () => held,
    startCorvexDiscovery: async () => held,
    requestCorvexMonitorAuthority: async () => held,
    sendCorvexMonitorCommand: async ({ order: _order, vehicle: _vehicle, ...command }: CorvexMonitorCommand) => {
      sent.push(command);
      return { sessionId: 1, messageId: sent.length, correlationId: sent.length };
    },
  } as unknown as Bridge);
  appStore.setState({ sessionStage: 'live', operationMode: 'single-uav', activeWorkspace: 'operations' });
  apply(held);
  await keyTexts();
});
afterEach(() => {
  view.unmount();
  vi.unstubAllGlobals();
});

describe('command bay', () => {
  it('sends one command for a double click on Confirm', async () => {
    view = await render(<ObjectPanel />);
    act(() => action('takeoff')!.click());
    const confirm = button('shell.objectPanel.commandConfirm.confirm')!;
    act(() => {
      confirm.click();
      confirm.click();
    });
    await settle();
    expect(sent).toEqual([{ kind: 'takeoff' }]);
  });

  it('offers no usable flight control for a placeholder and drops the go-to under review', async () => {
    appStore.setState({ operationMode: 'multi-uav' });
    view = await render(<ObjectPanel />);
    act(() => button('shell.objectPanel.liveStatus.goto.review')!.click());
    expect(appStore.getState().pendingGoTo).toEqual({ xM: 0, yM: 0, zM: 0 });

    act(() => appStore.getState().selectFocus('drone', 'UAV-02'));
    expect(q('.gcs-bay')).not.toBeNull();
    expect(appStore.getState().pendingGoTo).toBeNull();
    expect(q('.gcs-goto')).toBeNull();
    const controls = [...view.container.querySelectorAll<HTMLButtonElement>('.gcs-bay__decision button')];
    expect(controls.map((control) => control.textContent)).toEqual(['shell.objectPanel.actions.takeoff', 'shell.objectPanel.actions.return', 'shell.objectPanel.actions.land']);
    expect(controls.filter((control) => !control.disabled).map((control) => control.textContent)).toEqual([]);
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.commandGate.conclusions.linkLost');
  });

  // The link's session, authority and telemetry are the linked vehicle's, never a placeholder's.
  it('shows none of the link\'s live state under a placeholder, and names the linked vehicle', async () => {
    appStore.setState({ operationMode: 'multi-uav' });
    i18next.addResourceBundle('en-US', 'translation', {
      shell: { objectPanel: { liveStatus: { unlinked: { detail: 'Live status is shown only for the linked vehicle, {{droneId}}.' } } } },
    }, true, false);
    view = await render(<ObjectPanel />);
    const panel = () => q('.gcs-live-status')!;
    expect(panel().querySelectorAll('.cds--tag').length).toBe(3);
    expect(panel().querySelector('dl')).not.toBeNull();

    act(() => appStore.getState().selectFocus('drone', 'UAV-02'));
    expect(panel().querySelectorAll('.cds--tag').length).toBe(0);
    expect(panel().querySelector('dl')).toBeNull();
    for (const key of ['session.connected', 'authority.confirmed', 'telemetry.live', 'states.disarmed']) {
      expect(panel().textContent).not.toContain(`shell.objectPanel.liveStatus.${key}`);
    }
    expect(panel().textContent).toContain('shell.objectPanel.liveStatus.unlinked.title');
    expect(panel().textContent).toContain('Live status is shown only for the linked vehicle, UAV-07.');

    // The linked entry keeps its id; only its title follows the agent.
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    expect(panel().querySelectorAll('.cds--tag').length).toBe(3);
  });

  it('locks every flight command and recommends none until the vehicle state has arrived', async () => {
    apply(controlled({ vehicleTelemetry: null, telemetryFresh: false }));
    view = await render(<ObjectPanel />);
    expect(q('.gcs-bay__identity')?.textContent).toBe('shell.objectPanel.commandBay.identity');
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.liveStatus.telemetry.waiting');
    // Whether the vehicle stands or flies is unknown, so no primary command is offered.
    expect(action('takeoff')).toBeUndefined();
    for (const id of ['return', 'land']) expect(action(id)?.disabled).toBe(true);
    // The wait is the page's own, so its tooltip reads in the operator's locale.
    for (const id of ['return', 'land']) expect(action(id)?.title).toBe('shell.objectPanel.liveStatus.telemetry.waiting');
    expect(input('x').disabled).toBe(true);

    apply(controlled());
    expect(action('takeoff')?.disabled).toBe(false);
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.commandGate.conclusions.ready');
  });

  // The operator can no longer see the vehicle: recovery stays, with the stale state said beside it.
  it('keeps Return and Land on a stale state, locks the rest, and sends a confirmed Land', async () => {
    view = await render(<ObjectPanel />);
    expect(q('.gcs-bay__stale')).toBeNull();
    apply(controlled({ telemetryFresh: false }));
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.liveStatus.telemetry.stale');
    expect(action('takeoff')?.disabled).toBe(true);
    expect(action('takeoff')?.title).toBe('shell.objectPanel.liveStatus.telemetry.stale');
    for (const id of ['return', 'land']) expect(action(id)?.disabled).toBe(false);
    expect(q('.gcs-bay__stale')?.textContent).toContain('shell.objectPanel.commandGroups.staleRecovery');
    expect(input('x').disabled).toBe(true);

    act(() => action('land')!.click());
    expect(q('.gcs-bay__confirm .cds--inline-notification')?.textContent).toContain('shell.objectPanel.commandConfirm.staleState');
    act(() => button('shell.objectPanel.commandConfirm.confirm')!.click());
    await settle();
    expect(sent).toEqual([{ kind: 'land' }]);

    apply(controlled());
    expect(action('takeoff')?.disabled).toBe(false);
    expect(q('.gcs-bay__stale')).toBeNull();
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.commandGate.conclusions.ready');
  });

  it.each([
    ['another station holds control', 'control authority REJECTED: authority-held (reason=3)', 'held'],
    ['the vehicle did not confirm in time', 'control authority was not confirmed', 'unconfirmed'],
  ])('says why "Get control" brought no control: %s', async (_name, error, reason) => {
    let answer: () => Promise<CorvexMonitorSnapshot> = async () => {
      throw new Error(error);
    };
    setCurrentBridge({ getCorvexMonitorSnapshot: async () => held, requestCorvexMonitorAuthority: () => answer() } as unknown as Bridge);
    apply(controlled({ canSendCommands: false, authorityState: 'WAIT' }));
    view = await render(<ObjectPanel />);
    expect(q('.gcs-bay__refusal')).toBeNull();
    act(() => action('getControl')!.click());
    await settle();
    const notice = q('.gcs-bay__refusal')!;
    expect(notice.textContent).toContain('shell.objectPanel.authorityRefusal.title');
    expect(notice.textContent).toContain(`shell.objectPanel.authorityRefusal.reasons.${reason}`);
    expect(notice.textContent).toContain(error);

    // Control granted on the next press: the word goes.
    answer = async () => controlled();
    act(() => action('getControl')!.click());
    await settle();
    expect(q('.gcs-bay__refusal')).toBeNull();
  });

  it.each([
    ['the link did not start', 'start', { runtimeStarted: false, peerReady: false }, 'notStarted'],
    ['a connect failed, no session', 'connect', { runtimeStarted: true, peerReady: false }, 'connectFailed'],
    ['a connect failed, the former session goes on', 'connect', { runtimeStarted: true }, 'sessionKept'],
  ] as const)('says in the live status why the link is not what was asked: %s', async (_name, step, fields, key) => {
    apply(controlled({ ...fields, canSendCommands: false, authorityState: 'WAIT' }));
    act(() => appStore.setState({ corvexMonitor: { ...appStore.getState().corvexMonitor, linkFailure: { step, message: 'udp bind failed: Address in use' } } }));
    view = await render(<ObjectPanel />);
    const notice = q('.gcs-live-status__failure')!;
    expect(notice.textContent).toContain(`shell.objectPanel.liveStatus.linkFailure.${key}`);
    expect(notice.textContent).toContain('udp bind failed: Address in use');
  });

  it('asks for no authority from a placeholder\'s bay', async () => {
    const asked = vi.fn(async () => held);
    setCurrentBridge({ getCorvexMonitorSnapshot: async () => held, requestCorvexMonitorAuthority: asked } as unknown as Bridge);
    appStore.setState({ operationMode: 'multi-uav' });
    apply(controlled({ canSendCommands: false, authorityState: 'WAIT' }));
    view = await render(<ObjectPanel />);
    expect(action('getControl')?.disabled).toBe(false);

    act(() => appStore.getState().selectFocus('drone', 'UAV-02'));
    const getControl = action('getControl')!;
    expect(getControl.disabled).toBe(true);
    expect(getControl.title).toBe('shell.objectPanel.commandGate.conclusions.linkLost');
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.commandGate.conclusions.linkLost');
    act(() => getControl.click());
    await settle();
    expect(asked).not.toHaveBeenCalled();
    expect(q('.gcs-bay__tools')).toBeNull();

    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    act(() => action('getControl')!.click());
    await settle();
    expect(asked).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['names the broadcast device beside the title it differs from', 'ostrale_uav7_8x5jd', 'ostrale_uav7_8x5jd'],
    ['names nothing twice when the broadcast name is the title', 'UAV-07', null],
  ])('%s', async (_, displayName, shown) => {
    apply(controlled({ discoveredDevices: [makeDevice({ displayName, selected: true }), makeDevice({ id: 'dev-2', displayName: 'other' })] }));
    view = await render(<ObjectPanel />);
    expect(appStore.getState().fleet[0].title).toBe('UAV-07');
    expect(q('.gcs-bay__device .gcs-mono')?.textContent ?? null).toBe(shown);
  });

  it('holds Confirm back and names the lock that came up after the confirmation opened', async () => {
    view = await render(<ObjectPanel />);
    act(() => action('takeoff')!.click());
    expect(button('shell.objectPanel.commandConfirm.confirm')?.disabled).toBe(false);
    apply(controlled({ vehicleTelemetry: makeTelemetry({ batteryPercent: 20, sourceId: 7 }) }));
    expect(q('.gcs-bay__confirm .cds--inline-notification')?.textContent).toContain('低电量');
    expect(button('shell.objectPanel.commandConfirm.confirm')?.disabled).toBe(true);
    expect(sent).toEqual([]);
  });

  it('refuses a go-to target below the ground plane and states the distance of one it can fly', async () => {
    apply(controlled({ vehicleTelemetry: makeTelemetry({ xM: 1, yM: 2, zM: 2, batteryPercent: 80, sourceId: 7 }) }));
    view = await render(<ObjectPanel />);
    type(input('x'), '500');
    type(input('y'), '-300');
    type(input('z'), '-5');
    act(() => button('shell.objectPanel.liveStatus.goto.review')!.click());
    expect(q('.gcs-goto__invalid')?.textContent).toBe('shell.objectPanel.liveStatus.goto.belowGround');
    expect(q('.gcs-goto__review')).toBeNull();

    type(input('x'), '4');
    type(input('y'), '6');
    type(input('z'), '2');
    act(() => button('shell.objectPanel.liveStatus.goto.review')!.click());
    expect(q('.gcs-goto__invalid')).toBeNull();
    expect(appStore.getState().pendingGoTo).toEqual({ xM: 4, yM: 6, zM: 2 });
    expect(q('.gcs-goto__distance')).not.toBeNull();
  });

  it('gives Get control way to the connection tools, which then hold the one authority control', async () => {
    apply(controlled({ runtimeStarted: true, peerReady: false, canSendCommands: false, authorityState: 'WAIT', discoveredDevices: [makeDevice()] }));
    view = await render(<ObjectPanel />);
    act(() => action('getControl')!.click());
    expect(q('.gcs-bay__tools')).not.toBeNull();
    expect(action('getControl')).toBeUndefined();

    apply(controlled({ runtimeStarted: true, canSendCommands: false, authorityState: 'WAIT' }));
    expect(action('getControl')).toBeUndefined();
    expect(button('shell.corvexMonitor.buttons.authority')).toBeDefined();
  });

  it('names the session\'s device, never one selected since, and a device being dialled only as such', async () => {
    const session = makeDevice({ id: 'd7', displayName: 'ostrale_uav7_a', agentId: 7, sourceIp: '10.0.0.7', tcpListenPort: 9696 });
    const other = makeDevice({ id: 'd8', displayName: 'ostrale_uav8_b', agentId: 8, sourceIp: '10.0.0.8', tcpListenPort: 9696, selected: true });
    // Device 8 selected and being dialled; the session is still device 7's.
    apply(controlled({ runtimeStarted: true, discoveredDevices: [other, session], config: { ...held.config, remoteIp: '10.0.0.8', agentId: 8 }, sessionVehicle: { remoteIp: '10.0.0.7', remoteTcpPort: 9696, agentId: 7 } }));
    view = await render(<ObjectPanel />);
    const lines = () => [...view.container.querySelectorAll('.gcs-bay__device')].map((line) => line.textContent);
    expect(lines()).toEqual(['shell.objectPanel.commandDispatch.fields.broadcastDevice: ostrale_uav7_a']);
    act(() => appStore.setState({ corvexMonitor: { ...appStore.getState().corvexMonitor, dialling: { ...appStore.getState().corvexMonitor.config, remoteIp: '10.0.0.8', remoteTcpPort: 9696, agentId: 8 } } }));
    expect(lines()).toEqual(['shell.objectPanel.commandDispatch.fields.broadcastDevice: ostrale_uav7_a', 'shell.objectPanel.commandBay.dialling: ostrale_uav8_b']);
    expect(appStore.getState().fleet[0].title).toBe('UAV-07');
  });

  it('shows the link state as text and the session connection record in the emergency-stop dialog', async () => {
    i18next.addResourceBundle('en-US', 'translation', {
      shell: { linkState: { connected: 'Connected' }, objectPanel: { commandConfirm: { currentStateValue: 'Link {{link}} / battery {{battery}}' } } },
    }, true, false);
    // The session's vehicle as discovery lists it, selected on the connection page.
    appStore.setState({ sessionStage: 'mode-select' });
    appStore.getState().selectOperationMode('single-uav');
    const device = makeDevice({ displayName: 'UAV-07', sourceIp: '10.0.0.7', endpointId: 'ep-7', protocolVersion: '1.1', lastSeenMs: Date.now() });
    apply(controlled({ discoveredDevices: [device] }));
    act(() => appStore.getState().toggleConnectionCandidate(device.id));
    act(() => appStore.setState({ sessionStage: 'live' }));
    view = await render(<ObjectPanel />);
    act(() => action('land')!.click());
    expect(q('.gcs-bay__confirm')?.textContent).toContain('Link Connected / battery 80%');

    act(() => appStore.getState().openEmergencyStop());
    const dialog = document.querySelector('.gcs-emergency')!.textContent;
    for (const value of ['shell.postFlight.closeout.connectionRoute.corvex', 'UAV-07', 'shell.postFlight.closeout.broadcastStatus.active', 'ep-7', '1.1', '10.0.0.7:9696']) {
      expect(dialog).toContain(value);
    }
  });

  // A state the bay no longer receives is said to be the last known, never as the vehicle's present one.
  it.each<[string, Partial<CorvexMonitorSnapshot>, string]>([
    ['the link up', {}, 'UAV-07 · Mission active'],
    ['the link gone, its last state still held', { peerReady: false, canSendCommands: false, telemetryFresh: false }, 'UAV-07 · Last known: Mission active'],
  ])('names the vehicle\'s phase: %s', async (_name, link, identity) => {
    i18next.addResourceBundle('en-US', 'translation', {
      shell: { objectPanel: { commandBay: { identity: '{{droneId}} · {{phase}}', lastKnown: 'Last known: {{phase}}', phase: { 'mission-active': 'Mission active' } } } },
    }, true, false);
    apply(controlled({ vehicleTelemetry: makeTelemetry({ sourceId: 7, armed: true, landedState: 2, zM: 2 }), ...link }));
    view = await render(<ObjectPanel />);
    expect(q('.gcs-bay__identity')?.textContent).toBe(identity);
  });
});
