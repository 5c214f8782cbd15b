import type { Bridge, GatewayStatus, HostInfo } from '../types';
import { LinkSimulation } from './linkSimulation';
import { defaultCorvexMonitorConfig } from './locales';
import { browserStorage, readStoredSettings, writeStoredSettings } from './settingsStorage';
import { updateCheckFixture } from './updateFixture';

export { defaultCorvexMonitorConfig, localeChoices, type LocaleChoice } from './locales';
export { UI_SCALE_STEPS, SETTINGS_KEYS, defaultSettings, sanitizeSettings, pickSettings } from './settingsStorage';

const STAGING_DIR = '/tmp/tolvane-gcs/updater/';

export interface WebBridgeOptions {
  storage?: () => Storage | undefined;
  now?: () => number;
}

// The browser fallback: every answer is made here, at once, without network or host.
export function createWebBridge(options: WebBridgeOptions = {}): Bridge {
  const storage = options.storage ?? browserStorage;
  const now = options.now ?? Date.now;
  const link = new LinkSimulation(now);
  const run = async <T>(work: () => T): Promise<T> => work();

  return {
    isNative: () => false,
    getHostInfo: () =>
      run((): HostInfo => ({ platform: 'web', appVersion: 'web', configDir: null, logDir: null, isNative: false })),
    loadSettings: () => run(() => readStoredSettings(storage())),
    saveSettings: (settings) => run(() => writeStoredSettings(storage(), settings)),
    getGatewayStatus: () =>
      run(
        (): GatewayStatus => ({
          running: false,
          allowLan: false,
          bindAddress: '127.0.0.1',
          port: 5175,
          localUrl: 'http://127.0.0.1:5175',
          lanUrls: [],
          webRoot: '',
          lastError: null,
        }),
      ),
    openLogDirectory: () => run(() => undefined),
    checkForUpdates: (request) => run(() => updateCheckFixture(request, new Date(now()))),
    downloadUpdate: (releaseId) => run(() => ({ stagingPath: STAGING_DIR + releaseId })),
    verifyUpdate: () => run(() => ({ checksumVerified: true, signatureVerified: true })),
    stageUpdate: (releaseId) => run(() => ({ stagingPath: STAGING_DIR + releaseId })),
    installUpdate: () => run(() => ({ restartRequired: true })),
    rollbackUpdate: (releaseId) => run(() => ({ rollbackMarkerPath: `${STAGING_DIR}${releaseId}.rollback.json` })),
    repairUpdate: (releaseId) => run(() => ({ repairMarkerPath: `${STAGING_DIR}${releaseId}.repair.json` })),
    cancelBeforeFlash: () => run(() => ({ cancelled: true })),
    exportUpdateLogs: () => run(() => ({ path: null })),
    getCorvexMonitorDefaults: () => run(() => ({ ...defaultCorvexMonitorConfig })),
    startCorvexDiscovery: () => run(() => link.startDiscovery()),
    startCorvexMonitor: (config) => run(() => link.start(config)),
    connectCorvexMonitor: (config) => run(() => link.connect(config)),
    selectCorvexDiscoveredDevice: () => run(() => link.selectDevice()),
    requestCorvexFeatureList: () => run(() => link.requestFeatureList()),
    requestCorvexFeatureDetail: (name) => run(() => link.requestFeatureDetail(name)),
    requestCorvexMonitorAuthority: () => run(() => link.requestAuthority()),
    sendCorvexMonitorCommand: (command) => run(() => link.sendCommand(command)),
    getCorvexMonitorSnapshot: () => run(() => link.current()),
    stopCorvexMonitor: () => run(() => link.stop()),
    acknowledgeLeftVehicle: (key) => run(() => link.acknowledgeLeft(key)),
    onTelemetrySnapshot: () => run(() => () => {}),
    onVehicleAlert: () => run(() => () => {}),
  };
}
