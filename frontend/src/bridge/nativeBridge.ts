import { invoke, listen } from '../shell/shellInterface';
import { DEADLINE_MS, withDeadline, type DeadlineKind } from './shared/deadlines';
import { HostRefusal } from './shared/hostRefusal';
import type { Bridge, Unsubscribe } from './types';

export interface ShellApi {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => Promise<void>>;
}

export const TELEMETRY_EVENT = 'gcs://telemetry-snapshot';
export const VEHICLE_ALERT_EVENT = 'gcs://vehicle-alert';

// The desktop window's page commands; errors arrive as the command's plain text.
export function createNativeBridgeWith(shell: ShellApi): Bridge {
  const call = <T>(command: string, args: Record<string, unknown> = {}) => shell.invoke<T>(command, args);
  // A link-monitor command within its deadline. Its error is the program's
  // answer: it refused the request.
  const monitor = <T>(command: string, args: Record<string, unknown> = {}, deadline: DeadlineKind = 'other') =>
    withDeadline(
      call<T>(command, args).catch((error: unknown) => {
        throw new HostRefusal(error instanceof Error ? error.message : String(error));
      }),
      DEADLINE_MS[deadline],
    );
  const subscribe = async <T>(event: string, listener: (payload: T) => void): Promise<Unsubscribe> => {
    const unlisten = await shell.listen<T>(event, listener);
    return () => {
      unlisten().catch(() => {
        // Ending a subscription the shell has already dropped changes nothing.
      });
    };
  };

  return {
    isNative: () => true,
    getHostInfo: () => call('get_host_info'),
    loadSettings: () => call('load_app_settings'),
    saveSettings: (settings) => call('save_app_settings', { settings }),
    getGatewayStatus: () => call('tolvane_gateway_status'),
    openLogDirectory: async () => {
      await call('open_log_directory');
    },
    checkForUpdates: (request) => call('check_for_updates', { request }),
    downloadUpdate: (releaseId) => call('download_update', { releaseId }),
    verifyUpdate: (releaseId) => call('verify_update', { releaseId }),
    stageUpdate: (releaseId) => call('stage_update', { releaseId }),
    installUpdate: (releaseId) => call('install_update', { releaseId }),
    rollbackUpdate: (releaseId) => call('rollback_update', { releaseId }),
    repairUpdate: (releaseId) => call('repair_update', { releaseId }),
    cancelBeforeFlash: (releaseId) => call('cancel_before_flash', { releaseId }),
    exportUpdateLogs: () => call('export_update_logs'),
    getCorvexMonitorDefaults: () => monitor('corvex_monitor_defaults'),
    startCorvexDiscovery: () => monitor('corvex_monitor_start_discovery'),
    startCorvexMonitor: (config) => monitor('corvex_monitor_start', { config }, 'start'),
    connectCorvexMonitor: (config) => monitor('corvex_monitor_connect', config ? { config } : {}, 'connect'),
    selectCorvexDiscoveredDevice: (deviceId) => monitor('corvex_monitor_select_discovered_device', { deviceId }),
    requestCorvexFeatureList: () => monitor('corvex_monitor_request_feature_list'),
    requestCorvexFeatureDetail: (featureName) => monitor('corvex_monitor_request_feature_detail', { featureName }),
    requestCorvexMonitorAuthority: () => monitor('corvex_monitor_request_authority', {}, 'authority'),
    sendCorvexMonitorCommand: (command) => monitor('corvex_monitor_send_command', { command }, 'command'),
    getCorvexMonitorSnapshot: () => monitor('corvex_monitor_snapshot', {}, 'snapshot'),
    stopCorvexMonitor: (reason) => monitor('corvex_monitor_stop', reason ? { reason } : {}, 'stop'),
    acknowledgeLeftVehicle: (key, leftAtMs) => monitor('corvex_monitor_acknowledge_left', { key, leftAtMs }),
    onTelemetrySnapshot: (listener) => subscribe(TELEMETRY_EVENT, listener),
    onVehicleAlert: (listener) => subscribe(VEHICLE_ALERT_EVENT, listener),
  };
}

export function createNativeBridge(): Bridge {
  return createNativeBridgeWith({ invoke, listen });
}
