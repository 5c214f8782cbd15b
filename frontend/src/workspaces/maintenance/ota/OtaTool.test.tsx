import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWebBridge } from '../../../bridge/web/webBridge';
import { appStore } from '../../../store/appStore';
import { setCurrentBridge } from '../../../store/bridgeSlot';
import { render, settle, type Rendered } from '../../../testing/render';
import { initialUpdateCenter, type UpdateCenter } from '../../../update/updateRules';
import { OtaPanel } from './OtaTool';
import { initialMaintenanceWorkbench } from '../../../maintenance/maintenanceModel';

const K = 'settings.maintenance.ota';
const plan = initialMaintenanceWorkbench().otaPlan;

let view: Rendered;
const tool = () => view.container.querySelector('.gcs-ota')!;
const buttons = () => [...tool().querySelectorAll<HTMLButtonElement>('.gcs-workspace__actions button')];
const enabled = () => buttons().filter((b) => !b.disabled).map((b) => b.textContent);
const button = (text: string) => [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text)!;
const openDialogs = () => [...view.container.querySelectorAll('.cds--modal.is-visible')];
const gateText = () => tool().querySelector('.gcs-ota__gate')!.textContent;
const center = () => appStore.getState().updateCenter;

async function click(text: string) {
  await act(async () => button(text).click());
  await settle();
}

function given(fields: Partial<UpdateCenter>) {
  appStore.setState({ updateCenter: { ...initialUpdateCenter(), ...fields } });
}

beforeEach(async () => {
  // jsdom has no layout; the dialogs only ask to be told of size changes.
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  setCurrentBridge(createWebBridge());
  // A calm vehicle in focus and no group, so nothing blocks the fixture release.
  appStore.setState({ selectedFleetGroupId: 'solo', selectedDroneId: 'UAV-02', logs: [], updateCenter: initialUpdateCenter() });
});
afterEach(() => {
  view.unmount();
  vi.unstubAllGlobals();
});

describe('OTA tool, unlocked', () => {
  it('walks a desktop release from the check through download, verification and staging to the restart dialog, and cancels it', async () => {
    view = await render(<OtaPanel locked={false} plan={plan} />);
    await click(`${K}.checkUpdates`);
    expect(center().state).toBe('available');
    expect(enabled()).toEqual([`${K}.checkUpdates`, `${K}.download`]);
    expect(gateText()).toContain(`${K}.download`);

    await click(`${K}.download`);
    expect(enabled()).toEqual([`${K}.checkUpdates`, `${K}.verify`]);
    await click(`${K}.verify`);
    expect(center()).toMatchObject({ state: 'verified', stageIndex: 2 });
    expect(enabled()).toEqual([`${K}.checkUpdates`, `${K}.stage`]);
    await click(`${K}.stage`);
    expect(center()).toMatchObject({ state: 'staged', stageIndex: 4, stagingPath: '/tmp/tolvane-gcs/updater/rel-gcs-web-demo' });
    expect(enabled()).toEqual([`${K}.checkUpdates`, `${K}.installRestart`]);
    // The rail marks the stage step as the current one.
    const steps = [...tool().querySelectorAll('.cds--progress-step')];
    expect(steps.findIndex((s) => s.classList.contains('cds--progress-step--current'))).toBe(4);

    await click(`${K}.installRestart`);
    expect(openDialogs()).toHaveLength(1);
    expect(openDialogs()[0].textContent).toContain(`${K}.confirm.restart.heading`);
    expect(openDialogs()[0].querySelector('.cds--modal-container--danger, .cds--btn--danger')).toBeNull();

    await click(`${K}.confirm.secondary`);
    expect(center()).toMatchObject({ state: 'available', pendingConfirmation: null });
    expect(openDialogs()).toHaveLength(0);
    expect(appStore.getState().logs.map((entry) => entry.code).reverse()).toEqual([
      'UPD-100', 'UPD-210', 'UPD-211', 'UPD-220', 'UPD-221', 'UPD-230', 'UPD-250',
    ]);
  });

  it('confirming the dialog installs and hands over to the restart', async () => {
    view = await render(<OtaPanel locked={false} plan={plan} />);
    await click(`${K}.checkUpdates`);
    act(() => given({ ...center(), state: 'staged', pendingConfirmation: 'restart' }));
    await click(`${K}.confirm.primary`);
    expect(center()).toMatchObject({ state: 'restarting', stageIndex: 7 });
    expect(openDialogs()).toHaveLength(0);
  });

  it.each<[string, Partial<UpdateCenter>, string, string]>([
    ['failed', { state: 'failed', error: 'disk full', reason: 'disk full' }, 'cds--inline-notification--error', 'disk full'],
    ['blocked', { state: 'blocked', blockingReasons: ['board rev A'], reason: 'board rev A' }, 'cds--inline-notification--warning', 'board rev A'],
    ['blocked without a reason', { state: 'blocked' }, 'cds--inline-notification--warning', `${K}.blockedFallback`],
  ])('shows a %s notice', async (_name, fields, kind, text) => {
    given(fields);
    view = await render(<OtaPanel locked={false} plan={plan} />);
    const notice = tool().querySelector('.cds--inline-notification')!;
    expect(notice.classList.contains(kind)).toBe(true);
    expect(notice.textContent).toContain(text);
  });

  it('keeps the confirmation closed while the release is blocked', async () => {
    view = await render(<OtaPanel locked={false} plan={plan} />);
    await click(`${K}.checkUpdates`);
    act(() => given({ ...center(), state: 'staged', pendingConfirmation: 'restart', blockingReasons: ['emergency-stop-flow'] }));
    expect(openDialogs()).toHaveLength(0);
  });
});

describe('OTA tool, locked', () => {
  it('offers only the check, the channel and the operation records, with the lock note and no notice', async () => {
    given({ state: 'failed', error: 'x', reason: 'x' });
    view = await render(<OtaPanel locked plan={plan} />);
    expect(buttons().map((b) => b.textContent)).toEqual([`${K}.checkUpdates`, `${K}.auditDetails`]);
    expect(tool().querySelector('.gcs-ota__state')!.textContent).toBe(`${K}.liveLockedReason`);
    expect(gateText()).toContain(`${K}.liveLockedActionScope`);
    expect(tool().querySelector('.gcs-ota__note')!.textContent).toBe(`${K}.actionLockNote`);
    expect(tool().querySelector('.cds--inline-notification')).toBeNull();
    expect(tool().querySelector('select')!.value).toBe('stable');

    await click(`${K}.auditDetails`);
    expect(openDialogs()).toHaveLength(1);
    expect(openDialogs()[0].textContent).toContain('7fd1-a90e-42cc');
    await click(`${K}.auditClose`);
    expect(openDialogs()).toHaveLength(0);

    await click(`${K}.checkUpdates`);
    expect(center().state).toBe('available');
  });

  it('changes the channel through its select', async () => {
    view = await render(<OtaPanel locked plan={plan} />);
    const select = tool().querySelector('select')!;
    await act(async () => {
      select.value = 'canary';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(center().channel).toBe('canary');
    expect(appStore.getState().logs[0]).toMatchObject({ code: 'UPD-090' });
  });
});
