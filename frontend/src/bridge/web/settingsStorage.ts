import type { AppShellSettings, Locale, ThemeMode } from '../types';

export const SETTINGS_STORAGE_KEY = 'tolvane-gcs-shell-settings';

export const UI_SCALE_STEPS = [80, 85, 90, 95, 100, 105, 110, 115, 120, 125] as const;

const LOCALES: readonly Locale[] = ['zh-CN', 'en-US', 'uk-UA'];
export const THEME_MODES: readonly ThemeMode[] = ['dark', 'light', 'auto'];

type FieldRule<K extends keyof AppShellSettings> = {
  fallback: AppShellSettings[K];
  accepts: (value: unknown) => boolean;
};

// Each stored key with its default and the values kept as they are; anything
// else read from storage becomes the default. Order is the stored order.
const fields: { [K in keyof AppShellSettings]: FieldRule<K> } = {
  locale: { fallback: 'zh-CN', accepts: (v) => LOCALES.includes(v as Locale) },
  themeMode: { fallback: 'dark', accepts: (v) => THEME_MODES.includes(v as ThemeMode) },
  uiScalePercent: { fallback: 100, accepts: (v) => (UI_SCALE_STEPS as readonly unknown[]).includes(v) },
  consoleExpanded: { fallback: false, accepts: (v) => typeof v === 'boolean' },
  lastSettingsSection: { fallback: 'Appearance', accepts: (v) => typeof v === 'string' },
  gatewayAllowLan: { fallback: false, accepts: (v) => typeof v === 'boolean' },
  gatewayPort: { fallback: 5175, accepts: (v) => typeof v === 'number' && Number.isInteger(v) && v > 0 && v <= 65535 },
};

export const SETTINGS_KEYS = Object.keys(fields) as Array<keyof AppShellSettings>;

export function defaultSettings(): AppShellSettings {
  const out = {} as Record<string, unknown>;
  for (const key of SETTINGS_KEYS) out[key] = fields[key].fallback;
  return out as unknown as AppShellSettings;
}

export function sanitizeSettings(raw: unknown): AppShellSettings {
  const source = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out = {} as Record<string, unknown>;
  for (const key of SETTINGS_KEYS) {
    const rule = fields[key] as FieldRule<typeof key>;
    out[key] = rule.accepts(source[key]) ? source[key] : rule.fallback;
  }
  return out as unknown as AppShellSettings;
}

// Only the seven keys, in their order, from any record.
export function pickSettings(source: AppShellSettings): AppShellSettings {
  const out = {} as Record<string, unknown>;
  for (const key of SETTINGS_KEYS) out[key] = source[key];
  return out as unknown as AppShellSettings;
}

export function readStoredSettings(storage: Storage | undefined): AppShellSettings {
  let text: string | null = null;
  try {
    text = storage?.getItem(SETTINGS_STORAGE_KEY) ?? null;
  } catch {
    // Storage refused (private mode, disabled cookies): same as nothing stored.
  }
  if (text === null) return defaultSettings();
  try {
    return sanitizeSettings(JSON.parse(text));
  } catch {
    return defaultSettings();
  }
}

export function writeStoredSettings(storage: Storage | undefined, settings: AppShellSettings): AppShellSettings {
  if (!storage) throw new Error('local storage is not available');
  storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(pickSettings(settings)));
  return settings;
}

export function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}
