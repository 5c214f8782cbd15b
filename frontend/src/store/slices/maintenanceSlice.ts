import i18next from 'i18next';
import type { StateCreator } from 'zustand';
import { initialMaintenanceWorkbench, type MaintenanceWorkbench } from '../../maintenance/maintenanceModel';
import { uploadDrafts, withDeviceStatus } from '../../maintenance/maintenanceRules';
import { sessionContinuesWithDevice } from '../../monitor/linkedVehicle';
import type { AppState } from '../appStore';
import { outcomeError } from './corvexMonitorSlice';

// "fence" is a second name of the spatial tool ("rtk").
export type MaintenanceTool = 'waypoints' | 'rtk' | 'fence' | 'devices' | 'scripts' | 'ota' | 'parameters';

export interface MaintenanceSlice {
  selectedMaintenanceTool: MaintenanceTool;
  maintenanceWorkbench: MaintenanceWorkbench;
  selectMaintenanceTool: (tool: MaintenanceTool) => void;
  uploadWaypoints: () => void;
  toggleFenceVisibility: () => void;
  scanDevices: () => Promise<void>;
  connectDevice: (id: string) => Promise<void>;
  runScriptProfile: () => void;
  runDemoProfile: () => void;
}

// None of these reaches a vehicle: they change the local workbench and the log.
export const createMaintenanceSlice: StateCreator<AppState, [], [], MaintenanceSlice> = (set, get) => {
  const workbench = (change: Partial<MaintenanceWorkbench>) =>
    set({ maintenanceWorkbench: { ...get().maintenanceWorkbench, ...change } });

  return {
    selectedMaintenanceTool: 'waypoints',
    maintenanceWorkbench: initialMaintenanceWorkbench(),
    selectMaintenanceTool: (tool) => set({ selectedMaintenanceTool: tool }),

    uploadWaypoints: () => {
      workbench({ waypointAck: 'ack-received', waypointRows: uploadDrafts(get().maintenanceWorkbench.waypointRows) });
      get().addLog({ code: 'WPT-201', severity: 'success', lane: 'audit', message: 'Waypoint upload acknowledged for maintenance shell.' });
    },
    toggleFenceVisibility: () => {
      const bounds = get().maintenanceWorkbench.fenceBounds;
      workbench({ fenceBounds: { ...bounds, visible: !bounds.visible } });
      get().addLog({
        code: 'FNC-110',
        severity: 'info',
        lane: 'event',
        message: bounds.visible ? 'Fence overlay hidden from precision map.' : 'Fence overlay restored to precision map.',
      });
    },
    scanDevices: async () => {
      workbench({ deviceDiscoveryState: 'scanning' });
      const outcome = await get().refreshCorvexMonitorSnapshot();
      const error = outcomeError(outcome);
      if (outcome.ok) {
        workbench({ deviceDiscoveryState: 'complete' });
        get().addLog({ code: 'DEV-300', severity: 'success', lane: 'audit', message: 'Corvex broadcast discovery refreshed.' });
      } else {
        workbench({ deviceDiscoveryState: 'idle' });
        if (error !== null) {
          get().addLog({
            code: 'DEV-300',
            severity: 'error',
            lane: 'audit',
            message: i18next.t('settings.maintenance.devices.log.scanFailed', { error }),
          });
        }
      }
    },
    // The device shows "connecting" until a snapshot tells otherwise; the log waits for the outcome.
    connectDevice: async (id) => {
      // A session already up with this device goes on: a new one would drop its control.
      if (sessionContinuesWithDevice(get().corvexMonitor.snapshot, id)) {
        await get().refreshCorvexMonitorSnapshot();
        get().addLog({ code: 'DEV-330', severity: 'info', lane: 'audit', message: `Device ${id} already connected; its session continues.` });
        return;
      }
      const before = get().maintenanceWorkbench.devices.find((device) => device.id === id)?.status;
      workbench({ devices: withDeviceStatus(get().maintenanceWorkbench.devices, [id], 'connecting') });
      const selected = await get().selectCorvexDiscoveredDevice(id);
      // Connecting after a failed selection would reach whichever peer was configured before.
      const outcome = selected.ok ? await get().connectCorvexMonitor() : selected;
      if (outcome.ok) {
        get().addLog({ code: 'DEV-330', severity: 'success', lane: 'audit', message: `Device ${id} connected.` });
        return;
      }
      const stillConnecting = get().maintenanceWorkbench.devices.some((device) => device.id === id && device.status === 'connecting');
      if (stillConnecting && before) workbench({ devices: withDeviceStatus(get().maintenanceWorkbench.devices, [id], before) });
      const error = outcomeError(outcome);
      if (error === null) return;
      get().addLog({
        code: 'DEV-330',
        severity: 'error',
        lane: 'audit',
        message: i18next.t('settings.maintenance.devices.log.connectFailed', { id, error }),
      });
    },
    runScriptProfile: () => {
      workbench({ scriptAck: 'ack-received' });
      get().addLog({ code: 'SCR-410', severity: 'success', lane: 'audit', message: 'Maintenance script run acknowledged.' });
    },
    runDemoProfile: () => {
      workbench({ demoAck: 'ack-received' });
      get().addLog({ code: 'DEM-420', severity: 'success', lane: 'audit', message: 'Demo launch acknowledged from maintenance workspace.' });
    },
  };
};
