import { describe, expect, it } from 'vitest';
import type { AppShellSettings, Bridge } from '../bridge/types';
import { defaultSettings } from '../bridge/web/webBridge';
import { createAppStore } from './appStore';
import { startSettingsAutoSave } from './settingsAutoSave';

function savingBridge(fail: (settings: AppShellSettings) => unknown = () => null) {
  const saves: AppShellSettings[] = [];
  const previous: (AppShellSettings | undefined)[] = [];
  const pending: Promise<unknown>[] = [];
  const bridge = {
    saveSettings: (settings: AppShellSettings, before?: AppShellSettings) => {
      saves.push(settings);
      previous.push(before);
      const failure = fail(settings);
      const result = failure === null ? Promise.resolve(settings) : Promise.reject(failure);
      pending.push(result.catch(() => {}));
      return result;
    },
  } as unknown as Bridge;
  return { bridge, saves, previous, settled: () => Promise.all(pending) };
}

describe('settings auto-save', () => {
  it('sends one save per change, in order, and none for other state', () => {
    const store = createAppStore();
    const { bridge, saves } = savingBridge();
    startSettingsAutoSave(store, defaultSettings(), () => bridge);
    store.getState().zoomInUi();
    store.getState().zoomInUi();
    store.getState().zoomInUi();
    store.getState().openSettingsDialog();
    store.getState().addLog({ code: 'X-1', message: 'm', severity: 'info' });
    store.getState().setLocale('zh-CN'); // unchanged value
    expect(saves.map((s) => s.uiScalePercent)).toEqual([105, 110, 115]);
    expect(Object.keys(saves[0])).toEqual(Object.keys(defaultSettings()));
  });

  it('takes the loaded record as the last saved one', () => {
    const store = createAppStore();
    const loaded = { ...defaultSettings(), locale: 'en-US' as const };
    store.setState(loaded);
    const { bridge, saves } = savingBridge();
    startSettingsAutoSave(store, loaded, () => bridge);
    store.getState().setLocale('en-US');
    expect(saves).toEqual([]);
    store.getState().toggleConsole();
    expect(saves).toEqual([{ ...loaded, consoleExpanded: true }]);
  });

  // The bridge tells an operator's LAN or port change from a stale copy by the record before.
  it('hands each save the record saved or loaded before it', () => {
    const store = createAppStore();
    const loaded = { ...defaultSettings(), gatewayAllowLan: true };
    store.setState(loaded);
    const { bridge, saves, previous } = savingBridge();
    startSettingsAutoSave(store, loaded, () => bridge);
    store.getState().setThemeMode('light');
    store.getState().setGatewayAllowLan(false);
    expect(previous).toEqual([loaded, saves[0]]);
    expect(saves.map((s) => [s.themeMode, s.gatewayAllowLan])).toEqual([['light', true], ['light', false]]);
  });

  it.each([
    ['an Error', new Error('disk full'), 'disk full'],
    ['a plain text from a page command', 'failed to write settings file: Permission denied (os error 13)', 'failed to write settings file: Permission denied (os error 13)'],
  ])('a failed save (%s) becomes store state and the next good one clears it', async (_, reason, text) => {
    const store = createAppStore();
    const { bridge, settled } = savingBridge((s) => (s.themeMode === 'light' ? reason : null));
    startSettingsAutoSave(store, defaultSettings(), () => bridge);
    store.getState().setThemeMode('light');
    await settled();
    expect(store.getState().settingsSaveError).toBe(text);
    expect(store.getState().themeMode).toBe('light');
    expect(store.getState().logs[0]).toMatchObject({ code: 'CFG-400', severity: 'error', message: `Settings save failed: ${text}` });
    store.getState().setThemeMode('dark');
    await settled();
    expect(store.getState().settingsSaveError).toBeNull();
  });
});
