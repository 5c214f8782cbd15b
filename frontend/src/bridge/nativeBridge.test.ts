import { describe, expect, it, vi } from 'vitest';
import { NoAnswer } from './shared/deadlines';
import { HostRefusal } from './shared/hostRefusal';
import { createNativeBridgeWith, type ShellApi } from './nativeBridge';
import type { Bridge } from './types';

function fakeShell(answer: (command: string) => unknown = () => ({})) {
  const calls: Array<[string, unknown]> = [];
  const listened: string[] = [];
  const unlistened: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const shell: ShellApi = {
    invoke: async <T>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      const value = answer(command);
      if (value instanceof Error) throw value.message; // the shell rejects with plain text
      return value as T;
    },
    listen: async (event, handler) => {
      listened.push(event);
      handlers.set(event, handler as (payload: unknown) => void);
      return async () => {
        unlistened.push(event);
      };
    },
  };
  return { shell, calls, listened, unlistened, handlers };
}

const settings = {
  locale: 'en-US' as const,
  themeMode: 'dark' as const,
  uiScalePercent: 100,
  consoleExpanded: false,
  lastSettingsSection: 'Appearance',
  gatewayAllowLan: false,
  gatewayPort: 5175,
};
const config = { remoteIp: '', remoteTcpPort: 0, udpBindPort: 1, udpTargetPort: 2, tcpListenPort: 3, agentId: 1, nodeName: 'n', sharedSecret: '' };
const request = { appVersion: '0.1.0', platform: 'linux', arch: 'x86_64', channel: 'stable', clientId: 'c', fleetId: 'f' };

describe('native bridge', () => {
  it.each<[string, (b: Bridge) => Promise<unknown>, string, Record<string, unknown>]>([
    ['host info', (b) => b.getHostInfo(), 'get_host_info', {}],
    ['load settings', (b) => b.loadSettings(), 'load_app_settings', {}],
    ['save settings', (b) => b.saveSettings(settings), 'save_app_settings', { settings }],
    ['gateway status', (b) => b.getGatewayStatus(), 'tolvane_gateway_status', {}],
    ['log directory', (b) => b.openLogDirectory(), 'open_log_directory', {}],
    ['update check', (b) => b.checkForUpdates(request), 'check_for_updates', { request }],
    ['download', (b) => b.downloadUpdate('r'), 'download_update', { releaseId: 'r' }],
    ['verify', (b) => b.verifyUpdate('r'), 'verify_update', { releaseId: 'r' }],
    ['stage', (b) => b.stageUpdate('r'), 'stage_update', { releaseId: 'r' }],
    ['install', (b) => b.installUpdate('r'), 'install_update', { releaseId: 'r' }],
    ['rollback', (b) => b.rollbackUpdate('r'), 'rollback_update', { releaseId: 'r' }],
    ['repair', (b) => b.repairUpdate('r'), 'repair_update', { releaseId: 'r' }],
    ['cancel', (b) => b.cancelBeforeFlash('r'), 'cancel_before_flash', { releaseId: 'r' }],
    ['export logs', (b) => b.exportUpdateLogs(), 'export_update_logs', {}],
    ['defaults', (b) => b.getCorvexMonitorDefaults(), 'corvex_monitor_defaults', {}],
    ['discovery', (b) => b.startCorvexDiscovery(), 'corvex_monitor_start_discovery', {}],
    ['start', (b) => b.startCorvexMonitor(config), 'corvex_monitor_start', { config }],
    ['connect', (b) => b.connectCorvexMonitor(), 'corvex_monitor_connect', {}],
    ['connect to an endpoint', (b) => b.connectCorvexMonitor(config), 'corvex_monitor_connect', { config }],
    ['select', (b) => b.selectCorvexDiscoveredDevice('d'), 'corvex_monitor_select_discovered_device', { deviceId: 'd' }],
    ['feature list', (b) => b.requestCorvexFeatureList(), 'corvex_monitor_request_feature_list', {}],
    ['feature detail', (b) => b.requestCorvexFeatureDetail('f'), 'corvex_monitor_request_feature_detail', { featureName: 'f' }],
    ['authority', (b) => b.requestCorvexMonitorAuthority(), 'corvex_monitor_request_authority', {}],
    ['command', (b) => b.sendCorvexMonitorCommand({ kind: 'land' }), 'corvex_monitor_send_command', { command: { kind: 'land' } }],
    ['snapshot', (b) => b.getCorvexMonitorSnapshot(), 'corvex_monitor_snapshot', {}],
    ['stop', (b) => b.stopCorvexMonitor(), 'corvex_monitor_stop', {}],
    ['stop with its reason', (b) => b.stopCorvexMonitor('session-end'), 'corvex_monitor_stop', { reason: 'session-end' }],
    ['acknowledge a left vehicle', (b) => b.acknowledgeLeftVehicle('1@127.0.0.1:46083', 1000), 'corvex_monitor_acknowledge_left', { key: '1@127.0.0.1:46083', leftAtMs: 1000 }],
    ['command in its page\'s order', (b) => b.sendCorvexMonitorCommand({ kind: 'land', order: { page: 'p', seq: 2, answerByMs: 9 } }),
      'corvex_monitor_send_command', { command: { kind: 'land', order: { page: 'p', seq: 2, answerByMs: 9 } } }],
  ])('%s calls %s', async (_, call, command, args) => {
    const { shell, calls } = fakeShell();
    await call(createNativeBridgeWith(shell));
    expect(calls).toEqual([[command, args]]);
  });

  it('drops the log directory result and passes a command error through as the program\'s refusal, with its text', async () => {
    const { shell } = fakeShell((command) => (command === 'corvex_monitor_connect' ? new Error('runtime not started') : '/var/log/x'));
    const bridge = createNativeBridgeWith(shell);
    expect(bridge.isNative()).toBe(true);
    expect(await bridge.openLogDirectory()).toBeUndefined();
    const refusal = bridge.connectCorvexMonitor();
    await expect(refusal).rejects.toBeInstanceOf(HostRefusal);
    await expect(refusal).rejects.toThrow('runtime not started');
  });

  // A program that does not answer must not hold the page: past its deadline
  // the call fails, and is no refusal, since the program may have carried it out.
  it.each<[string, (b: Bridge) => Promise<unknown>, number]>([
    ['snapshot', (b) => b.getCorvexMonitorSnapshot(), 4_000],
    ['command', (b) => b.sendCorvexMonitorCommand({ kind: 'land' }), 15_000],
    ['request for control', (b) => b.requestCorvexMonitorAuthority(), 8_000],
  ])('gives up a %s left unanswered after %s ms', async (_name, call, deadlineMs) => {
    vi.useFakeTimers();
    try {
      const shell: ShellApi = { invoke: () => new Promise(() => {}), listen: async () => async () => {} };
      const outcome = call(createNativeBridgeWith(shell)).catch((error: unknown) => error);
      await vi.advanceTimersByTimeAsync(deadlineMs - 1);
      let settled = false;
      void outcome.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      const error = await outcome;
      expect(error).toBeInstanceOf(NoAnswer);
      expect(error).not.toBeInstanceOf(HostRefusal);
    } finally {
      vi.useRealTimers();
    }
  });

  it('says a refused command is the host\'s refusal, with its text', async () => {
    const { shell } = fakeShell(() => new Error('control authority not confirmed'));
    const refusal = await createNativeBridgeWith(shell).sendCorvexMonitorCommand({ kind: 'land' }).catch((error: unknown) => error);
    expect(refusal).toBeInstanceOf(HostRefusal);
    expect((refusal as Error).message).toBe('control authority not confirmed');
  });

  it('listens to the two shell events, hands each payload to its listener and ends each subscription', async () => {
    const { shell, listened, unlistened, handlers } = fakeShell();
    const bridge = createNativeBridgeWith(shell);
    const telemetry: unknown[] = [];
    const alerts: unknown[] = [];
    const stopTelemetry = await bridge.onTelemetrySnapshot((notice) => telemetry.push(notice));
    const stopAlerts = await bridge.onVehicleAlert((alert) => alerts.push(alert));
    expect(listened).toEqual(['gcs://telemetry-snapshot', 'gcs://vehicle-alert']);
    const notice = { droneId: '7', receivedAt: '2026-01-01T00:00:00.000Z' };
    handlers.get('gcs://telemetry-snapshot')!(notice);
    handlers.get('gcs://telemetry-snapshot')!(notice);
    handlers.get('gcs://vehicle-alert')!({ level: 'warn' });
    expect(telemetry).toEqual([notice, notice]);
    expect(alerts).toEqual([{ level: 'warn' }]);
    stopTelemetry();
    stopAlerts();
    await Promise.resolve();
    expect(unlistened).toEqual(['gcs://telemetry-snapshot', 'gcs://vehicle-alert']);
  });
});
