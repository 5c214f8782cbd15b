import type { StateCreator } from 'zustand';
import type { HostInfo } from '../../bridge/types';
import type { AppState } from '../appStore';

export type RuntimeMode = 'web' | 'desktop';

export interface BridgeSlice {
  hostInfo: HostInfo | null;
  runtimeMode: RuntimeMode;
}

export const createBridgeSlice: StateCreator<AppState, [], [], BridgeSlice> = () => ({
  hostInfo: null,
  runtimeMode: 'web',
});

export function runtimeModeOf(hostInfo: HostInfo): RuntimeMode {
  return hostInfo.isNative ? 'desktop' : 'web';
}
