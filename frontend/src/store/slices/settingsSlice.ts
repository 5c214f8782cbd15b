import type { StateCreator } from 'zustand';
import type { AppShellSettings, Locale, ThemeMode } from '../../bridge/types';
import { UI_SCALE_STEPS, defaultSettings } from '../../bridge/web/webBridge';
import { type ResolvedTheme, darkQuery, resolveTheme } from '../../settings/appearance';
import type { AppState } from '../appStore';

export interface SettingsSlice extends AppShellSettings {
  resolvedTheme: ResolvedTheme;
  settingsDialogOpen: boolean;
  // The text of the last failed settings save; cleared by the next good one.
  settingsSaveError: string | null;
  // A settings save is queued or under way.
  settingsSaving: boolean;
  // This page turned LAN access off while it reaches the gateway over the
  // network: the gateway took it and serves only its own machine now.
  gatewayLeftPage: boolean;
  setLocale: (locale: Locale) => void;
  setThemeMode: (mode: ThemeMode) => void;
  syncResolvedTheme: () => void;
  stopSimulation: () => void;
  zoomInUi: () => void;
  zoomOutUi: () => void;
  resetUiScale: () => void;
  openSettingsDialog: () => void;
  closeSettingsDialog: () => void;
  setSettingsSection: (section: string) => void;
  toggleConsole: () => void;
  setGatewayAllowLan: (value: boolean) => void;
}

export function nextScaleStep(current: number): number {
  return UI_SCALE_STEPS.find((step) => step > current) ?? current;
}

export function previousScaleStep(current: number): number {
  return [...UI_SCALE_STEPS].reverse().find((step) => step < current) ?? current;
}

export const createSettingsSlice: StateCreator<AppState, [], [], SettingsSlice> = (set, get) => {
  // One listener on the system's dark-scheme query, alive only while "auto" asks for it.
  let systemThemeSubscription: (() => void) | null = null;
  const endSystemTheme = () => {
    systemThemeSubscription?.();
    systemThemeSubscription = null;
  };
  const followSystemTheme = () => {
    if (systemThemeSubscription) return;
    const query = darkQuery();
    if (!query) return;
    const onChange = () => get().syncResolvedTheme();
    query.addEventListener('change', onChange);
    systemThemeSubscription = () => query.removeEventListener('change', onChange);
  };

  return {
    ...defaultSettings(),
    resolvedTheme: resolveTheme(defaultSettings().themeMode),
    settingsDialogOpen: false,
    settingsSaveError: null,
    settingsSaving: false,
    gatewayLeftPage: false,
    setLocale: (locale) => set({ locale }),
    setThemeMode: (mode) => {
      if (mode === 'auto') followSystemTheme();
      else endSystemTheme();
      set({ themeMode: mode, resolvedTheme: resolveTheme(mode) });
    },
    syncResolvedTheme: () => set({ resolvedTheme: resolveTheme(get().themeMode) }),
    stopSimulation: endSystemTheme,
    zoomInUi: () => set({ uiScalePercent: nextScaleStep(get().uiScalePercent) }),
    zoomOutUi: () => set({ uiScalePercent: previousScaleStep(get().uiScalePercent) }),
    resetUiScale: () => set({ uiScalePercent: 100 }),
    openSettingsDialog: () => set({ settingsDialogOpen: true }),
    closeSettingsDialog: () => set({ settingsDialogOpen: false }),
    setSettingsSection: (section) => set({ lastSettingsSection: section }),
    toggleConsole: () => set({ consoleExpanded: !get().consoleExpanded }),
    setGatewayAllowLan: (value) => set({ gatewayAllowLan: value }),
  };
};
