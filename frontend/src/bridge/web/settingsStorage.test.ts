import { beforeEach, describe, expect, it } from 'vitest';
import { SETTINGS_STORAGE_KEY, defaultSettings, readStoredSettings, sanitizeSettings, writeStoredSettings } from './settingsStorage';

const stored = {
  locale: 'en-US',
  themeMode: 'light',
  uiScalePercent: 125,
  consoleExpanded: true,
  lastSettingsSection: 'Workspace',
  gatewayAllowLan: true,
  gatewayPort: 8080,
};

describe('settings read from browser storage', () => {
  it.each([
    ['locale', 'uk-UA', 'uk-UA'],
    ['locale', 'fr-FR', 'zh-CN'],
    ['locale', 7, 'zh-CN'],
    ['themeMode', 'auto', 'auto'],
    ['themeMode', 'sepia', 'dark'],
    ['uiScalePercent', 80, 80],
    ['uiScalePercent', 103, 100],
    ['uiScalePercent', '110', 100],
    ['uiScalePercent', 130, 100],
    ['consoleExpanded', 'true', false],
    ['gatewayAllowLan', 1, false],
    ['lastSettingsSection', 'Simulation', 'Simulation'],
    ['lastSettingsSection', 'anything at all', 'anything at all'],
    ['lastSettingsSection', null, 'Appearance'],
    ['gatewayPort', 65535, 65535],
    ['gatewayPort', 0, 5175],
    ['gatewayPort', 65536, 5175],
    ['gatewayPort', 80.5, 5175],
    ['gatewayPort', '8080', 5175],
  ])('%s %j reads as %j', (key, value, expected) => {
    const read = sanitizeSettings({ ...stored, [key]: value });
    expect(read).toEqual({ ...stored, [key]: expected });
  });

  it.each([
    ['nothing stored', null],
    ['not JSON', '{locale:'],
    ['a JSON array', '[1,2]'],
    ['a JSON text', '"zh-CN"'],
    ['JSON null', 'null'],
  ])('%s gives the defaults', (_, text) => {
    if (text !== null) localStorage.setItem(SETTINGS_STORAGE_KEY, text);
    expect(readStoredSettings(localStorage)).toEqual(defaultSettings());
  });

  beforeEach(() => localStorage.clear());

  it('keeps the seven keys in their order and drops others', () => {
    const written = writeStoredSettings(localStorage, { ...stored, extra: 1 } as never);
    expect(written).toEqual({ ...stored, extra: 1 });
    const text = localStorage.getItem(SETTINGS_STORAGE_KEY)!;
    expect(Object.keys(JSON.parse(text))).toEqual(Object.keys(stored));
    expect(readStoredSettings(localStorage)).toEqual(stored);
  });

  it('defaults are the store defaults', () => {
    expect(defaultSettings()).toEqual({
      locale: 'zh-CN',
      themeMode: 'dark',
      uiScalePercent: 100,
      consoleExpanded: false,
      lastSettingsSection: 'Appearance',
      gatewayAllowLan: false,
      gatewayPort: 5175,
    });
  });
});
