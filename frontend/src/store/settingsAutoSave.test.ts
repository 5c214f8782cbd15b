import { describe, expect, it } from 'vitest';
import { GatewayLeftPage } from '../bridge/shared/gatewayLeft';
import type { AppShellSettings, Bridge } from '../bridge/types';
import { defaultSettings } from '../bridge/web/webBridge';
import { createAppStore } from './appStore';
import { startSettingsAutoSave } from './settingsAutoSave';

// A bridge whose saves wait until the test answers them.
function heldBridge() {
  const saves: { settings: AppShellSettings; previous: AppShellSettings | undefined; answer: (failure?: unknown) => void }[] = [];
  const bridge = {
    saveSettings: (settings: AppShellSettings, previous?: AppShellSettings) =>
      new Promise((resolve, reject) => {
        saves.push({ settings, previous, answer: (failure) => (failure === undefined ? resolve(settings) : reject(failure)) });
      }),
  } as unknown as Bridge;
  return { bridge, saves };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('settings auto-save', () => {
  it('sends one save per change, one at a time in order, and none for other state', async () => {
    const store = createAppStore();
    const { bridge, saves } = heldBridge();
    startSettingsAutoSave(store, defaultSettings(), () => bridge);
    store.getState().zoomInUi();
    store.getState().zoomInUi();
    store.getState().zoomInUi();
    store.getState().openSettingsDialog();
    store.getState().addLog({ code: 'X-1', message: 'm', severity: 'info' });
    store.getState().setLocale('zh-CN'); // unchanged value
    expect(store.getState().settingsSaving).toBe(true);
    for (const step of [0, 1, 2]) {
      await flush();
      expect(saves).toHaveLength(step + 1);
      saves[step].answer();
    }
    await flush();
    expect(saves.map((s) => s.settings.uiScalePercent)).toEqual([105, 110, 115]);
    expect(Object.keys(saves[0].settings)).toEqual(Object.keys(defaultSettings()));
    expect(store.getState().settingsSaving).toBe(false);
  });

  it('takes the loaded record as the last saved one', async () => {
    const store = createAppStore();
    const loaded = { ...defaultSettings(), locale: 'en-US' as const };
    store.setState(loaded);
    const { bridge, saves } = heldBridge();
    startSettingsAutoSave(store, loaded, () => bridge);
    store.getState().setLocale('en-US');
    await flush();
    expect(saves).toEqual([]);
    expect(store.getState().settingsSaving).toBe(false);
    store.getState().toggleConsole();
    await flush();
    expect(saves.map((s) => [s.settings, s.previous])).toEqual([[{ ...loaded, consoleExpanded: true }, loaded]]);
  });

  // The bridge tells an operator's LAN or port change from a stale copy by the
  // record before; a change whose save failed is still a change for the next save.
  it('hands each save the record of the last save that went through', async () => {
    const store = createAppStore();
    const loaded = { ...defaultSettings(), gatewayAllowLan: true };
    store.setState(loaded);
    const { bridge, saves } = heldBridge();
    startSettingsAutoSave(store, loaded, () => bridge);
    store.getState().setThemeMode('light');
    store.getState().setGatewayAllowLan(false);
    store.getState().zoomInUi();
    await flush();
    saves[0].answer();
    await flush();
    saves[1].answer(new Error('gateway bind failed'));
    await flush();
    saves[2].answer();
    await flush();
    expect(saves.map((s) => [s.settings.themeMode, s.settings.gatewayAllowLan, s.settings.uiScalePercent])).toEqual([
      ['light', true, 100],
      ['light', false, 100],
      ['light', false, 105],
    ]);
    expect(saves.map((s) => s.previous)).toEqual([loaded, saves[0].settings, saves[0].settings]);
  });

  it.each([
    ['an Error', new Error('disk full'), 'disk full'],
    ['a plain text from a page command', 'failed to write settings file: Permission denied (os error 13)', 'failed to write settings file: Permission denied (os error 13)'],
  ])('a failed save (%s) becomes store state and the next good one clears it', async (_, reason, text) => {
    const store = createAppStore();
    const { bridge, saves } = heldBridge();
    startSettingsAutoSave(store, defaultSettings(), () => bridge);
    store.getState().setThemeMode('light');
    await flush();
    saves[0].answer(reason);
    await flush();
    expect(store.getState().settingsSaveError).toBe(text);
    expect(store.getState().themeMode).toBe('light');
    expect(store.getState().logs[0]).toMatchObject({ code: 'CFG-400', severity: 'error', message: `Settings save failed: ${text}` });
    store.getState().setThemeMode('dark');
    await flush();
    saves[1].answer();
    await flush();
    expect(store.getState().settingsSaveError).toBeNull();
  });

  // The gateway took the change; this page, on another machine, can no longer reach it.
  it('LAN access turned off from afar is not a failed save: the page says it is cut off', async () => {
    const store = createAppStore();
    const loaded = { ...defaultSettings(), gatewayAllowLan: true };
    store.setState(loaded);
    const { bridge, saves } = heldBridge();
    startSettingsAutoSave(store, loaded, () => bridge);
    store.getState().setGatewayAllowLan(false);
    await flush();
    saves[0].answer(new GatewayLeftPage());
    await flush();
    expect(store.getState()).toMatchObject({ gatewayLeftPage: true, settingsSaveError: null, settingsSaving: false });
    expect(store.getState().logs[0]).toMatchObject({ code: 'CFG-410', severity: 'warning', message: new GatewayLeftPage().message });
    expect(store.getState().logs.some((entry) => entry.code === 'CFG-400')).toBe(false);
    // The change went through: the next save is judged against it.
    store.getState().setThemeMode('light');
    await flush();
    expect(saves[1].previous).toEqual(saves[0].settings);
  });
});
