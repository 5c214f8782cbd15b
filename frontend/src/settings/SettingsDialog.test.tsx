import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createWebBridge } from '../bridge/web/webBridge';
import { appStore } from '../store/appStore';
import { setCurrentBridge } from '../store/bridgeSlot';
import { render, settle, type Rendered } from '../testing/render';
import { SettingsDialog } from './SettingsDialog';
import { makeGatewayStatus } from '../testing/gatewayStatus';

let view: Rendered;

beforeEach(() => {
  setCurrentBridge(createWebBridge());
  appStore.setState({ settingsDialogOpen: true, lastSettingsSection: 'Appearance', gatewayAllowLan: false, gatewayPort: 5175 });
});
afterEach(() => view.unmount());

describe('settings dialog', () => {
  it('opens where it was left and moves between sections', async () => {
    view = await render(<SettingsDialog />);
    const current = () => view.container.querySelector('[aria-current="page"]')!.textContent;
    expect(current()).toBe('settings.sections.appearance');
    const entries = [...view.container.querySelectorAll<HTMLButtonElement>('.gcs-settings__nav-item')];
    expect(entries.map((e) => e.textContent)).toEqual([
      'settings.sections.appearance',
      'settings.sections.languageRegion',
      'settings.sections.notifications',
      'settings.sections.consoleLogs',
      'settings.sections.workspace',
    ]);
    act(() => entries[3].click());
    expect(appStore.getState().lastSettingsSection).toBe('Console & Logs');
    expect(view.container.querySelector('h2')!.textContent).toBe('settings.sections.consoleLogs');
  });

  it.each([
    ['Simulation', 'settings.sections.simulation'],
    ['Something else', ''],
  ])('a stored section %s shows only a heading', async (section, heading) => {
    appStore.setState({ lastSettingsSection: section });
    view = await render(<SettingsDialog />);
    expect(view.container.querySelector('.gcs-settings__content')!.textContent).toBe(heading);
  });

  it('closes on Escape', async () => {
    view = await render(<SettingsDialog />);
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(appStore.getState().settingsDialogOpen).toBe(false);
  });

  it('with the fallback bridge the LAN toggle is off limits and says why', async () => {
    appStore.setState({ lastSettingsSection: 'Workspace' });
    view = await render(<SettingsDialog />);
    await settle();
    const toggle = view.container.querySelector<HTMLButtonElement>('#gcs-lan-toggle')!;
    expect(toggle.disabled).toBe(true);
    const error = view.container.querySelector('.cds--inline-notification--error')!;
    expect(error.textContent).toContain('settings.gateway.unavailable');
    expect(error.textContent).toContain('settings.gateway.unavailableCopy');
    expect(view.container.querySelector('.gcs-lan__local')!.textContent).toBe('http://127.0.0.1:5175');
  });

  it('with a gateway whose LAN restart failed, shows the gateway state and its error beside the switch', async () => {
    const bindText = 'gateway bind failed on 0.0.0.0:5175: Address already in use (os error 98)';
    const bridge = createWebBridge();
    bridge.getGatewayStatus = async () => makeGatewayStatus({ lastError: bindText });
    setCurrentBridge(bridge);
    appStore.setState({ lastSettingsSection: 'Workspace', gatewayAllowLan: true, settingsSaving: false });
    view = await render(<SettingsDialog />);
    await settle();
    expect(view.container.querySelector<HTMLButtonElement>('#gcs-lan-toggle')!.getAttribute('aria-checked')).toBe('true');
    expect(view.container.querySelector('.gcs-lan__scope')!.textContent).toBe('settings.gateway.state.local');
    expect(view.container.querySelector('.gcs-lan__lan')).toBeNull();
    const notice = view.container.querySelector('.gcs-lan__mismatch')!;
    expect(notice.textContent).toContain('settings.gateway.mismatch.title');
    expect(notice.querySelector('.gcs-lan__error')!.textContent).toBe(bindText);
  });

  it('zooms from the scale strip', async () => {
    appStore.setState({ uiScalePercent: 100 });
    view = await render(<SettingsDialog />);
    const buttons = [...view.container.querySelectorAll<HTMLButtonElement>('.gcs-settings__scale button')];
    act(() => buttons[1].click());
    expect(view.container.querySelector('.gcs-settings__scale-readout')!.textContent).toBe('105%');
    act(() => buttons[2].click());
    expect(appStore.getState().uiScalePercent).toBe(100);
  });
});
