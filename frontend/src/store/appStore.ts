import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { createBridgeSlice, type BridgeSlice } from './slices/bridgeSlice';
import { createCommandBaySlice, type CommandBaySlice } from './slices/commandBaySlice';
import { createFleetSlice, type FleetSlice } from './slices/fleetSlice';
import { createCorvexMonitorSlice, type CorvexMonitorSlice } from './slices/corvexMonitorSlice';
import { createMaintenanceSlice, type MaintenanceSlice } from './slices/maintenanceSlice';
import { createOperatorLogSlice, type OperatorLogSlice } from './slices/operatorLogSlice';
import { createSceneSlice, type SceneSlice } from './slices/sceneSlice';
import { createSessionSlice, type SessionSlice } from './slices/sessionSlice';
import { createSettingsSlice, type SettingsSlice } from './slices/settingsSlice';
import { createUpdateCenterSlice, type UpdateCenterSlice } from './slices/updateCenterSlice';

export type AppState = BridgeSlice &
  SettingsSlice &
  UpdateCenterSlice &
  OperatorLogSlice &
  SessionSlice &
  CorvexMonitorSlice &
  FleetSlice &
  CommandBaySlice &
  SceneSlice &
  MaintenanceSlice;

export function createAppStore() {
  const store = createStore<AppState>()((...a) => ({
    ...createBridgeSlice(...a),
    ...createSettingsSlice(...a),
    ...createUpdateCenterSlice(...a),
    ...createOperatorLogSlice(...a),
    ...createSessionSlice(...a),
    ...createCorvexMonitorSlice(...a),
    ...createFleetSlice(...a),
    ...createCommandBaySlice(...a),
    ...createSceneSlice(...a),
    ...createMaintenanceSlice(...a),
  }));
  // An acknowledged command is judged again on every change, so each applied
  // snapshot can confirm or reject it.
  store.subscribe(() => store.getState().evaluateCommandStatus());
  return store;
}

export type AppStore = ReturnType<typeof createAppStore>;

// The page's one store.
export const appStore = createAppStore();

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}
