import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { createBridgeSlice, type BridgeSlice } from './slices/bridgeSlice';
import { createOperatorLogSlice, type OperatorLogSlice } from './slices/operatorLogSlice';
import { createSessionSlice, type SessionSlice } from './slices/sessionSlice';
import { createSettingsSlice, type SettingsSlice } from './slices/settingsSlice';

export type AppState = BridgeSlice & SettingsSlice & OperatorLogSlice & SessionSlice;

export function createAppStore() {
  return createStore<AppState>()((...a) => ({
    ...createBridgeSlice(...a),
    ...createSettingsSlice(...a),
    ...createOperatorLogSlice(...a),
    ...createSessionSlice(...a),
  }));
}

export type AppStore = ReturnType<typeof createAppStore>;

// The page's one store.
export const appStore = createAppStore();

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}
