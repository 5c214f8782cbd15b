import { afterEach, describe, expect, it, vi } from 'vitest';
import { resolveTheme, rootRem } from '../../settings/appearance';
import { createAppStore } from '../appStore';
import { nextScaleStep, previousScaleStep } from './settingsSlice';

describe('UI scale', () => {
  it.each([
    [80, 85, 80],
    [100, 105, 95],
    [120, 125, 115],
    [125, 125, 120],
    [103, 105, 100], // a value off the steps moves to its neighbours
  ])('from %i: in %i, out %i', (from, up, down) => {
    expect(nextScaleStep(from)).toBe(up);
    expect(previousScaleStep(from)).toBe(down);
  });

  it('stops at the ends and resets to 100', () => {
    const store = createAppStore();
    for (let i = 0; i < 12; i += 1) store.getState().zoomInUi();
    expect(store.getState().uiScalePercent).toBe(125);
    for (let i = 0; i < 12; i += 1) store.getState().zoomOutUi();
    expect(store.getState().uiScalePercent).toBe(80);
    store.getState().resetUiScale();
    expect(store.getState().uiScalePercent).toBe(100);
  });

  it.each([
    [80, '12.8px'],
    [100, '16px'],
    [125, '20px'],
  ])('root size at %i%% is %s', (scale, size) => {
    expect(rootRem(scale)).toBe(size);
  });
});

function fakeDarkQuery(matches: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches,
    addEventListener: vi.fn((_: string, l: () => void) => listeners.add(l)),
    removeEventListener: vi.fn((_: string, l: () => void) => listeners.delete(l)),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    query,
    listeners,
    set(dark: boolean) {
      query.matches = dark;
      listeners.forEach((l) => l());
    },
  };
}

describe('theme', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['light', true, 'white'],
    ['dark', false, 'g100'],
    ['auto', true, 'g100'],
    ['auto', false, 'white'],
    ['auto', undefined, 'g100'],
  ] as const)('%s with system dark %s is %s', (mode, dark, theme) => {
    expect(resolveTheme(mode, dark)).toBe(theme);
  });

  it('auto follows the system through one listener until dark, light or stopSimulation', () => {
    const system = fakeDarkQuery(true);
    const store = createAppStore();
    store.getState().setThemeMode('auto');
    store.getState().setThemeMode('auto');
    expect(system.listeners.size).toBe(1);
    expect(store.getState().resolvedTheme).toBe('g100');
    system.set(false);
    expect(store.getState().resolvedTheme).toBe('white');

    store.getState().stopSimulation();
    expect(system.listeners.size).toBe(0);
    system.set(true);
    expect(store.getState()).toMatchObject({ themeMode: 'auto', resolvedTheme: 'white' });

    store.getState().setThemeMode('auto');
    store.getState().setThemeMode('light');
    expect(system.listeners.size).toBe(0);
    expect(store.getState().resolvedTheme).toBe('white');
  });
});

describe('other settings actions', () => {
  it('toggle, section, LAN flag, dialog', () => {
    const store = createAppStore();
    const s = () => store.getState();
    s().toggleConsole();
    s().setSettingsSection('Workspace');
    s().setGatewayAllowLan(true);
    s().openSettingsDialog();
    s().setLocale('uk-UA');
    expect(s()).toMatchObject({
      consoleExpanded: true,
      lastSettingsSection: 'Workspace',
      gatewayAllowLan: true,
      settingsDialogOpen: true,
      locale: 'uk-UA',
    });
    s().closeSettingsDialog();
    expect(s().settingsDialogOpen).toBe(false);
  });
});
