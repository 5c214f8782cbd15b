import type { AppShellSettings, HostInfo } from '../bridge/types';
import { pickSettings } from '../bridge/web/webBridge';
import { type ResolvedTheme, resolveTheme } from '../settings/appearance';
import type { AppState } from './appStore';
import { runtimeModeOf } from './slices/bridgeSlice';

type FrameSettings = Pick<AppState, keyof AppShellSettings | 'resolvedTheme' | 'hostInfo' | 'runtimeMode'>;

// What the frame's start puts into the store: the host's settings and record. The
// build draws the start screen from the same, once for each theme the system may ask for.
export function frameSettings(
  settings: AppShellSettings,
  hostInfo: HostInfo,
  resolvedTheme: ResolvedTheme = resolveTheme(settings.themeMode),
): FrameSettings {
  return { ...pickSettings(settings), resolvedTheme, hostInfo, runtimeMode: runtimeModeOf(hostInfo) };
}
