import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialFleet, initialGroups } from '../../fleet/fleetModel';
import { ObjectNav } from '../../frame/ObjectNav';
import { evaluateReadinessGate } from '../../session/sessionRules';
import { appStore } from '../../store/appStore';
import type { Bridge } from '../../bridge/types';
import { setCurrentBridge } from '../../store/bridgeSlot';
import { render, settle, type Rendered } from '../../testing/render';
import { makeLeftVehicle, makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import { ObjectPanel } from './ObjectPanel';

let view: Rendered;
const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
const texts = (selector: string) => [...view.container.querySelectorAll(selector)].map((el) => el.textContent);
const linked = makeSnapshot({
  runtimeStarted: false,
  peerReady: true,
  canSendCommands: true,
  authorityState: 'CONTROLLER',
  telemetryFresh: true,
  vehicleTelemetry: makeTelemetry({ batteryPercent: 80, sourceId: 7 }),
  config: { ...makeSnapshot().config, agentId: 7 },
});

beforeEach(() => {
  // jsdom lays nothing out; the design system's inputs only ask to be told of size changes.
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  const fleet = initialFleet();
  appStore.setState({
    sessionStage: 'live',
    operationMode: 'multi-uav',
    activeWorkspace: 'operations',
    fleet,
    fleetGroups: initialGroups(),
    pendingCommand: null,
    // Each test starts on a page that has met no vehicle yet.
    corvexMonitor: { ...appStore.getState().corvexMonitor, linkedVehicle: null },
    // Discovered devices keep their own names, which name no fleet entry.
    readinessGate: evaluateReadinessGate('multi-uav', ['ostrale_uav7', 'ostrale_uav8'], fleet, null, '10:00:00'),
  });
  act(() => appStore.getState().applyCorvexMonitorSnapshot(linked, false));
  act(() => appStore.getState().selectFocus('fleet-group', 'fleet-alpha'));
});
afterEach(() => {
  view.unmount();
  vi.unstubAllGlobals();
});

describe('object panel', () => {
  it('heads every focus with a vehicle the gateway records as released, until the gateway ends its record', async () => {
    const flying = { ...linked, vehicleTelemetry: makeTelemetry({ sourceId: 7, armed: true, landedState: 2, zM: 1.5, receivedAtMs: 5 }) };
    act(() => appStore.getState().applyCorvexMonitorSnapshot(flying, false));
    const other = makeSnapshot({
      ...linked,
      config: { ...linked.config, agentId: 8, remoteIp: '10.0.0.8', remoteTcpPort: 9696 },
      sessionVehicle: { agentId: 8, remoteIp: '10.0.0.8', remoteTcpPort: 9696 },
      vehicleTelemetry: makeTelemetry({ sourceId: 8, receivedAtMs: 6 }),
    });
    const record = makeLeftVehicle({ agentId: 7, remoteIp: '10.0.0.7', remoteTcpPort: 9696 });
    const acknowledged: string[] = [];
    setCurrentBridge({ acknowledgeLeftVehicle: async (key: string) => (acknowledged.push(key), other) } as unknown as Bridge);
    act(() => appStore.getState().applyCorvexMonitorSnapshot({ ...other, vehiclesLeft: [record] }, false));
    view = await render(<ObjectPanel />);
    const acknowledge = () => view.container.querySelector<HTMLButtonElement>('.gcs-left-in-flight button');
    expect(texts('.gcs-left-in-flight .cds--inline-notification__subtitle')).toEqual(['shell.objectPanel.leftInFlight.copy']);
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    expect(acknowledge()?.textContent).toBe('shell.objectPanel.leftInFlight.acknowledge');
    act(() => acknowledge()!.click());
    await settle();
    expect(acknowledged).toEqual([record.key]);
    expect(q('.gcs-left-in-flight')).toBeNull();
    expect(appStore.getState().fleet.some((v) => v.left)).toBe(false);
  });

  it('summarises a focused group and opens Fleet Control', async () => {
    view = await render(<ObjectPanel />);
    // The group is a placeholder, and so is its member UAV-02: it has no link here.
    expect(q('.gcs-group-summary .gcs-bay__identity')?.textContent).toBe('Alpha 机群 shell.sample.tag');
    expect(q('.gcs-bay')).toBeNull();
    expect(texts('.gcs-group-summary__members li')).toEqual(['UAV-02 shell.linkState.unknown · shell.objectPanel.fleet.anomalyAlertCount']);
    act(() => q('.gcs-group-summary button')!.click());
    expect(appStore.getState().activeWorkspace).toBe('fleet');
  });

  it('lists the members that need attention', async () => {
    appStore.setState({ fleet: appStore.getState().fleet.map((v) => (v.id === 'UAV-02' ? { ...v, alertCount: 3 } : v)) });
    view = await render(<ObjectPanel />);
    expect(texts('.gcs-group-summary__members strong')).toEqual(['UAV-02']);
  });

  it('shows only the empty text when the focus names nothing', async () => {
    appStore.setState({ focusKind: 'drone', focusId: 'UAV-99' });
    view = await render(<ObjectPanel />);
    expect(q('h2')?.textContent).toBe('shell.objectPanel.emptyHeading');
    expect(q('.gcs-bay')).toBeNull();
    expect(q('.gcs-group-summary')).toBeNull();
  });

  it('offers commands only for the linked vehicle, and drops a pending one when another is focused', async () => {
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    view = await render(<ObjectPanel />);
    const takeoff = () => [...view.container.querySelectorAll<HTMLButtonElement>('.gcs-bay button')].find((b) => b.textContent === 'shell.objectPanel.actions.takeoff');
    expect(takeoff()?.disabled).toBe(false);
    act(() => takeoff()!.click());
    expect(appStore.getState().pendingCommand).toBe('takeoff');

    act(() => appStore.getState().selectFocus('drone', 'UAV-02'));
    expect(appStore.getState().pendingCommand).toBeNull();
    expect(q('.gcs-bay__conclusion')?.textContent).toBe('shell.objectPanel.commandGate.conclusions.linkLost');
    expect(takeoff()?.disabled).toBe(true);
    // The scene selection is the focused vehicle, so no card repeats it.
    expect(q('.gcs-selection-card')).toBeNull();
  });

  // Another workspace or another vehicle in view closes a confirmation; a sent
  // command's card comes back with the linked vehicle's view.
  it('keeps the card of a sent command while the view is away, and shows it only in the linked view', async () => {
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    const unknown = {
      state: 'unknown', reason: 'link-lost', commandId: 'land', droneId: 'UAV-07', vehicleKey: null, answered: true, runtimeId: 1, sessionId: 1,
      correlationId: 4, target: null, telemetryBaselineMs: null, shownAtDispatch: false, hostBaselineMs: null, result: null, doneAtMs: null,
    } as const;
    appStore.setState({ commandStatus: unknown, pendingCommand: 'takeoff' });
    view = await render(<ObjectPanel />);
    const card = () => q('.gcs-command-status');
    expect(card()).not.toBeNull();
    // Another workspace takes the panel's place, then gives it back.
    view.unmount();
    view = await render(<ObjectPanel />);
    expect(appStore.getState()).toMatchObject({ pendingCommand: null, commandStatus: unknown });
    expect(card()).not.toBeNull();
    act(() => appStore.getState().selectFocus('drone', 'UAV-02'));
    expect(card()).toBeNull();
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    expect(card()).not.toBeNull();
  });

  // A vehicle picked in the 3D view while another is focused: a placeholder's position and mode are its samples.
  it.each([
    ['a placeholder', 'UAV-02', '-1.7, 0.8, 0.2', 'UAV · POSCTL', 2],
    ['the linked vehicle', 'UAV-01', '0.0, 0.0, 0.0', 'UAV · POSCTL', 0],
  ])('marks the sample values of %s picked in the view', async (_name, id, position, detail, samples) => {
    act(() => appStore.getState().selectFocus('drone', id === 'UAV-01' ? 'UAV-02' : 'UAV-01'));
    const vehicle = appStore.getState().fleet.find((v) => v.id === id)!;
    act(() => appStore.getState().setActiveSceneSelection({ kind: 'drone', id, title: vehicle.title, position: vehicle.spatial.position, detail: `${vehicle.kind} · ${vehicle.px4Mode}` }));
    view = await render(<ObjectPanel />);
    const values = [...view.container.querySelectorAll('.gcs-selection-card dd')];
    expect(values[2].textContent).toBe(samples ? `${position} shell.sample.tag` : position);
    expect(values[3].textContent).toBe(samples ? `${detail} shell.sample.tag` : detail);
    expect(view.container.querySelectorAll('.gcs-selection-card .gcs-sample').length).toBe(samples);
  });
});

describe('object navigation', () => {
  it('lists the fleet when no subject names an entry, with the linked vehicle under its agent name, and focuses a pressed item', async () => {
    view = await render(<ObjectNav />);
    expect(texts('.gcs-nav__item .gcs-nav__title')).toEqual([
      'UAV-07shell.agentNav.batteryHealth.normal',
      'UAV-02shell.sample.tagshell.agentNav.batteryHealth.normal',
      'Alpha 机群shell.sample.tag',
    ]);
    expect(q('.gcs-nav__item--focused .gcs-nav__title')?.textContent).toBe('Alpha 机群shell.sample.tag');
    // A placeholder's battery is never drawn healthy; its link is unknown, not its sample's "connected".
    const items = [...view.container.querySelectorAll<HTMLElement>('.gcs-nav__item')];
    expect(items[1].querySelector('.gcs-nav__title .cds--tag--green')).toBeNull();
    expect(items[1].querySelector('dd')?.textContent).toBe('shell.linkState.unknown');
    expect(items[0].querySelector('.gcs-nav__title .cds--tag--green')).not.toBeNull();

    act(() => [...view.container.querySelectorAll<HTMLButtonElement>('.gcs-nav__item')][1].click());
    expect(appStore.getState()).toMatchObject({ focusKind: 'drone', focusId: 'UAV-02' });
    expect(q('.gcs-nav__item--focused')?.textContent).toContain('shell.agentNav.currentStep');
    // The focused vehicle goes ahead of calm ones.
    expect(texts('.gcs-nav__item .gcs-nav__title')[0]).toContain('UAV-02');
  });

  it("shows the linked vehicle's phase and arm state as unknown, and recommends nothing, until its telemetry arrives", async () => {
    appStore.setState({ fleet: initialFleet() });
    act(() => appStore.getState().selectFocus('drone', 'UAV-01'));
    view = await render(<ObjectNav />);
    const facts = () => {
      const item = q('.gcs-nav__item--focused')!;
      const labels = [...item.querySelectorAll('dt')].map((dt) => dt.textContent);
      const values = [...item.querySelectorAll('dd')].map((dd) => dd.textContent);
      return Object.fromEntries(labels.map((label, i) => [label, values[i]]));
    };
    expect(facts()).toMatchObject({
      'shell.agentNav.armState': 'shell.armState.unknown',
      'shell.agentNav.missionPhase': 'shell.flightPhase.unknown',
      'shell.agentNav.primaryAction': 'shell.objectPanel.liveStatus.telemetry.waiting',
    });

    act(() => appStore.getState().applyCorvexMonitorSnapshot(linked, false));
    expect(facts()).toMatchObject({
      'shell.agentNav.armState': 'shell.armState.standby',
      'shell.agentNav.missionPhase': 'shell.flightPhase.preflight',
      'shell.agentNav.primaryAction': 'shell.objectPanel.actions.takeoff',
    });
  });
});
