import i18next from 'i18next';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorSnapshot } from '../../bridge/types';
import { appStore } from '../../store/appStore';
import { setCurrentBridge } from '../../store/bridgeSlot';
import type { MaintenanceTool } from '../../store/slices/maintenanceSlice';
import type { SessionStage } from '../../store/slices/sessionSlice';
import { render, type Rendered } from '../../testing/render';
import { makeDevice, makeSnapshot } from '../../testing/snapshot';
import SettingsWorkspace from './SettingsWorkspace';

const initial = appStore.getState();
const m = 'settings.maintenance';
let view: Rendered | null = null;

const buttons = () => [...view!.container.querySelectorAll('button')];
const button = (label: string) => buttons().find((b) => b.textContent === label) as HTMLButtonElement;
const texts = (selector: string) => [...view!.container.querySelectorAll(selector)].map((node) => node.textContent);
// Async, so the store changes a click starts settle inside act.
const click = (label: string) => act(async () => button(label).click());
const lockRegion = () => view!.container.querySelector('[aria-label="settings.workspace.liveLock.title"]');

async function show(stage: SessionStage, tool: MaintenanceTool) {
  appStore.setState({ sessionStage: stage, selectedMaintenanceTool: tool });
  view = await render(<SettingsWorkspace />);
}

beforeEach(() => {
  appStore.setState(initial, true);
  const snapshot = makeSnapshot({ discoveredDevices: [makeDevice({ id: 'dev-1', displayName: 'UAV-07', sourceIp: '10.0.0.7' })] });
  setCurrentBridge({ getCorvexMonitorSnapshot: async () => snapshot } as unknown as Bridge);
  appStore.getState().applyCorvexMonitorSnapshot(snapshot, false);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

describe('maintenance workspace', () => {
  it.each<[MaintenanceTool, string[], string[]]>([
    ['waypoints', [`${m}.waypoints.upload`], [`${m}.waypoints.saveDraft`]],
    ['devices', [`${m}.devices.connect`], [`${m}.devices.scan`, `${m}.devices.manualQuery`]],
    ['scripts', [`${m}.scripts.runScript`, `${m}.scripts.runDemo`], []],
    ['rtk', [], [`${m}.spatial.hideFence`]],
  ])('%s: live locks %j and leaves %j usable; other stages leave all usable', async (tool, lockedLabels, openLabels) => {
    await show('live', tool);
    expect(lockRegion()).not.toBeNull();
    for (const label of lockedLabels) expect(button(label).disabled).toBe(true);
    for (const label of openLabels) expect(button(label).disabled).toBe(false);
    view!.unmount();
    await show('post-flight', tool);
    expect(lockRegion()).toBeNull();
    for (const label of [...lockedLabels, ...openLabels]) expect(button(label).disabled).toBe(false);
  });

  it('while live, the header names the live source and the lock region names the vehicle', async () => {
    i18next.addResourceBundle('en-US', 'translation', { settings: { workspace: { liveSource: 'Live source {{droneId}}' } } }, true, false);
    appStore.setState({ selectedDroneId: 'UAV-02' });
    await show('live', 'waypoints');
    expect(texts('.gcs-workspace__heading .cds--tag')).toEqual(['Live source UAV-02']);
    view!.unmount();
    // The linked vehicle goes by the name its agent gave it, as in the header and the bay.
    appStore.setState({ selectedDroneId: 'UAV-01', fleet: appStore.getState().fleet.map((v, i) => (i === 0 ? { ...v, title: 'UAV-07' } : v)) });
    await show('live', 'waypoints');
    expect(texts('.gcs-workspace__heading .cds--tag')).toEqual(['Live source UAV-07']);
    expect(lockRegion()!.querySelectorAll('dt')).toHaveLength(4);
    view!.unmount();
    await show('connection', 'waypoints');
    expect(texts('.gcs-workspace__heading .cds--tag')).toEqual(['settings.workspace.sectionMeta']);
  });

  it('while live, broadcast scan and the fence toggle still work', async () => {
    await show('live', 'devices');
    await click(`${m}.devices.scan`);
    await vi.waitFor(() => expect(appStore.getState().logs[0]).toMatchObject({ code: 'DEV-300', severity: 'success' }));
    expect(texts('.gcs-maintenance__device .cds--tag')).toEqual([`${m}.devices.status.discovered`]);
    expect(texts('.gcs-maintenance__device p')).toEqual(['10.0.0.7 UDP 9696 / TCP 9696']);
    act(() => appStore.getState().selectMaintenanceTool('rtk'));
    await click(`${m}.spatial.hideFence`);
    expect(appStore.getState().maintenanceWorkbench.fenceBounds.visible).toBe(false);
    expect(button(`${m}.spatial.showFence`)).toBeDefined();
  });

  it('the navigation marks the active tool and switches panels; "fence" shows the spatial panel with nothing marked', async () => {
    await show('post-flight', 'fence');
    const marked = () => buttons().filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent);
    expect(marked()).toEqual([]);
    expect(view!.container.querySelector(`[aria-label="${m}.spatial.heading"]`)).not.toBeNull();
    expect(texts('.gcs-workspace__facts dd')).toEqual(['31.230416, 121.473701, 4.2', 'X[-6, 8] Y[-4, 6]', '1.8 m']);
    await click(`${m}.tools.parameters`);
    expect(marked()).toEqual([`${m}.tools.parameters`]);
    expect(appStore.getState().selectedMaintenanceTool).toBe('parameters');
    expect(texts('tbody tr td:nth-child(3)')).toEqual(['0.5', '2.5', '12.0']);
  });

  it('uploading outside the lock shows the acknowledgement and the uploaded draft, with one-decimal figures', async () => {
    i18next.addResourceBundle('en-US', 'translation', { settings: { maintenance: { waypoints: { statusLabel: 'Upload status: {{state}}' } } } }, true, false);
    await show('post-flight', 'waypoints');
    await click(`${m}.waypoints.upload`);
    const rows = [...view!.container.querySelectorAll('tbody tr')].map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent));
    expect(rows).toEqual([
      ['WP-01', '0.0', '0.0', '1.2', '0', '0.8', `${m}.waypoints.status.uploaded`],
      ['WP-02', '3.2', '1.4', '1.8', '90', '1.0', `${m}.waypoints.status.executing`],
      ['WP-03', '5.4', '-1.2', '1.5', '180', '0.9', `${m}.waypoints.status.uploaded`],
    ]);
    expect(view!.container.textContent).toContain('Upload status: widgets.emergency.statusValues.ack-received');
  });

  it('a connect outside the lock shows the device connecting while the monitor is asked', async () => {
    let release!: (snapshot: CorvexMonitorSnapshot) => void;
    setCurrentBridge({
      selectCorvexDiscoveredDevice: () => new Promise<CorvexMonitorSnapshot>((resolve) => (release = resolve)),
      connectCorvexMonitor: async () => makeSnapshot({ discoveredDevices: [makeDevice({ id: 'dev-1', selected: true })] }),
    } as unknown as Bridge);
    await show('post-flight', 'devices');
    await click(`${m}.devices.connect`);
    expect(texts('.gcs-maintenance__device .cds--tag')).toEqual([`${m}.devices.status.connecting`]);
    await act(async () => release(makeSnapshot({ discoveredDevices: [makeDevice({ id: 'dev-1', selected: true })] })));
    await vi.waitFor(() => expect(appStore.getState().logs[0]).toMatchObject({ code: 'DEV-330', severity: 'success' }));
    expect(texts('.gcs-maintenance__device .cds--tag')).toEqual([`${m}.devices.status.connected`]);
  });
});
