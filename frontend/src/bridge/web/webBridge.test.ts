import { beforeEach, describe, expect, it } from 'vitest';
import type { Bridge, CorvexMonitorConfig } from '../types';
import { createWebBridge, defaultCorvexMonitorConfig } from './webBridge';

// A clock that stands still unless moved, to show ids and times do not lean on it.
function frozenClock(start = 1_700_000_000_000) {
  let now = start;
  return { now: () => now, advance: (ms: number) => (now += ms) };
}

let bridge: Bridge;
let clock: ReturnType<typeof frozenClock>;

beforeEach(() => {
  localStorage.clear();
  clock = frozenClock();
  bridge = createWebBridge({ now: clock.now });
});

const config: CorvexMonitorConfig = { ...defaultCorvexMonitorConfig, remoteIp: '127.0.0.1', remoteTcpPort: 9600, agentId: 7 };

describe('fallback bridge fixed answers', () => {
  it.each<[string, (b: Bridge) => Promise<unknown>, unknown]>([
    ['host info', (b) => b.getHostInfo(), { platform: 'web', appVersion: 'web', configDir: null, logDir: null, isNative: false }],
    [
      'gateway status',
      (b) => b.getGatewayStatus(),
      {
        running: false,
        allowLan: false,
        bindAddress: '127.0.0.1',
        port: 5175,
        localUrl: 'http://127.0.0.1:5175',
        lanUrls: [],
        webRoot: '',
        lastError: null,
      },
    ],
    ['download', (b) => b.downloadUpdate('r1'), { stagingPath: '/tmp/tolvane-gcs/updater/r1' }],
    ['stage', (b) => b.stageUpdate('r1'), { stagingPath: '/tmp/tolvane-gcs/updater/r1' }],
    ['verify', (b) => b.verifyUpdate('r1'), { checksumVerified: true, signatureVerified: true }],
    ['install', (b) => b.installUpdate('r1'), { restartRequired: true }],
    ['rollback', (b) => b.rollbackUpdate('r1'), { rollbackMarkerPath: '/tmp/tolvane-gcs/updater/r1.rollback.json' }],
    ['repair', (b) => b.repairUpdate('r1'), { repairMarkerPath: '/tmp/tolvane-gcs/updater/r1.repair.json' }],
    ['cancel', (b) => b.cancelBeforeFlash('r1'), { cancelled: true }],
    ['export logs', (b) => b.exportUpdateLogs(), { path: null }],
    ['open log directory', (b) => b.openLogDirectory(), undefined],
  ])('%s', async (_, call, expected) => {
    expect(await call(bridge)).toEqual(expected);
  });

  it('is not native and registers no listener', async () => {
    expect(bridge.isNative()).toBe(false);
    expect((await bridge.onTelemetrySnapshot(() => {}))()).toBeUndefined();
    expect((await bridge.onVehicleAlert(() => {}))()).toBeUndefined();
  });

  it('never hands out a secret of its own', async () => {
    const defaults = await bridge.getCorvexMonitorDefaults();
    expect(defaults).toEqual(defaultCorvexMonitorConfig);
    expect(defaults.sharedSecret).toBe('');
    defaults.nodeName = 'changed';
    expect((await bridge.getCorvexMonitorDefaults()).nodeName).toBe('corvex_advanced_monitor');
  });

  it.each(['stable', 'beta'])('update fixture follows the request for channel %s', async (channel) => {
    const result = await bridge.checkForUpdates({
      appVersion: '0.1.0',
      platform: 'linux',
      arch: 'x86_64',
      channel,
      clientId: 'c',
      fleetId: 'f',
    });
    expect(result).toMatchObject({ state: 'available', serverId: 'web-fallback-updater', reason: null });
    expect(result.checkedAt).toBe(new Date(clock.now()).toISOString());
    const [release] = result.releases;
    expect(release).toMatchObject({ currentVersion: '0.1.0', targetVersion: '0.2.0', channel, rolloutReason: `${channel} rollout 100%` });
    expect(release.artifact).toMatchObject({ platform: 'linux', arch: 'x86_64', sha256: 'a'.repeat(64) });
    expect(release.artifact!.downloadUrl).toMatch(/^web:\/\/.*art-gcs-web-demo/);
  });

  it('saves to and loads from browser storage', async () => {
    const settings = { ...(await bridge.loadSettings()), locale: 'uk-UA' as const, uiScalePercent: 90 };
    expect(await bridge.saveSettings(settings)).toEqual(settings);
    expect(await createWebBridge().loadSettings()).toEqual(settings);
  });
});

describe('fallback link simulation', () => {
  it('starts idle with the default configuration', async () => {
    const s = await bridge.getCorvexMonitorSnapshot();
    expect(s).toMatchObject({
      config: defaultCorvexMonitorConfig,
      runtimeStarted: false,
      runtimeStatus: 'STOPPED',
      sessionState: 'IDLE',
      authorityState: 'WAIT',
      linkState: 'WAIT',
      remoteEndpoint: '-',
      listenEndpoint: '0.0.0.0:9797',
      udpBindEndpoint: '0.0.0.0:9797',
      udpTargetEndpoint: '-',
      lastNote: '等待启动',
      vehicleTelemetry: null,
      telemetryFresh: false,
      telemetryAgeMs: null,
      featureNames: ['takeoff', 'land', 'hover', 'mission_upload'],
      logs: [],
      events: [],
    });
  });

  it.each([
    ['with an endpoint', config, 'WAITING_CONNECT', '127.0.0.1:9600'],
    ['without an endpoint', defaultCorvexMonitorConfig, 'WAITING_SELECTION', '-'],
  ])('start %s', async (_, given, session, remote) => {
    const s = await bridge.startCorvexMonitor(given);
    expect(s).toMatchObject({ runtimeStarted: true, runtimeStatus: 'RUNNING', sessionState: session, remoteEndpoint: remote });
    expect(s.logs).toEqual([{ id: 1, level: 'info', source: 'runtime', message: 'Runtime 已启动', timestampMs: clock.now() }]);
  });

  it('connects without a start', async () => {
    const s = await bridge.connectCorvexMonitor();
    expect(s).toMatchObject({
      runtimeStarted: false,
      peerReady: true,
      canSendCommands: false,
      sessionState: 'ACTIVE',
      linkState: 'UP',
      peerId: 'web-fixture-peer',
      sessionId: 9001,
      telemetryFresh: true,
      telemetryAgeMs: 0,
    });
    expect(s.vehicleTelemetry).toMatchObject({ sourceId: 1, batteryPercent: 92, flightMode: 'POSCTL', armed: false });
    expect(s.logs.at(-1)).toMatchObject({ source: 'connection', message: '已连接 Corvex 对端' });
  });

  it('connects to a given endpoint with the running runtime, and refuses other runtime settings, changing nothing', async () => {
    const running = await bridge.startCorvexMonitor(config);
    await expect(bridge.connectCorvexMonitor({ ...config, remoteIp: '10.0.0.8', udpBindPort: 9111 })).rejects.toThrow(
      'link runtime settings differ; restart the runtime to use them',
    );
    expect(await bridge.getCorvexMonitorSnapshot()).toEqual(running);
    const s = await bridge.connectCorvexMonitor({ ...config, remoteIp: '10.0.0.8', remoteTcpPort: 9700, agentId: 8 });
    expect(s).toMatchObject({ peerReady: true, remoteEndpoint: '10.0.0.8:9700', config: { ...config, remoteIp: '10.0.0.8', remoteTcpPort: 9700, agentId: 8 } });
    expect(s.vehicleTelemetry?.sourceId).toBe(8);
  });

  it.each<[string, (b: Bridge) => Promise<unknown>, string]>([
    ['device selection', (b) => b.selectCorvexDiscoveredDevice('dev-1'), 'discovered device not found'],
    ['a command before authority', (b) => b.sendCorvexMonitorCommand({ kind: 'takeoff' }), 'session not ready'],
  ])('%s fails with its text', async (_, call, text) => {
    await bridge.connectCorvexMonitor();
    await expect(call(bridge)).rejects.toThrow(text);
  });

  it('takes off after authority, with a succeeded result', async () => {
    await bridge.startCorvexMonitor(config);
    await bridge.connectCorvexMonitor();
    expect((await bridge.requestCorvexMonitorAuthority()).canSendCommands).toBe(true);
    const ack = await bridge.sendCorvexMonitorCommand({ kind: 'takeoff' });
    expect(ack).toEqual({ sessionId: 9001, messageId: 3, correlationId: 4 });
    const s = await bridge.getCorvexMonitorSnapshot();
    expect(s.vehicleTelemetry).toMatchObject({ zM: 1.2, armed: true, flightMode: 'OFFBOARD', landedState: 2, sourceId: 7 });
    expect(s.takeoffConfirmed).toBe(true);
    expect(s.events.at(-1)).toMatchObject({ eventType: 'commandResult', summary: 'correlation=4', commandPhase: 'succeeded', resultCode: 0 });
    expect(s.logs.at(-1)).toMatchObject({ source: 'command', message: '命令已发送 takeoff' });
  });

  it('moves the telemetry per command, each newer than the last within one millisecond', async () => {
    await bridge.connectCorvexMonitor();
    await bridge.requestCorvexMonitorAuthority();
    const seen: number[] = [];
    const record = async () => seen.push((await bridge.getCorvexMonitorSnapshot()).vehicleTelemetry!.receivedAtMs);
    await record();
    await bridge.sendCorvexMonitorCommand({ kind: 'goto', xM: 1, yM: 2, zM: 3, yawRad: 0.5 });
    await record();
    let s = await bridge.getCorvexMonitorSnapshot();
    expect(s.vehicleTelemetry).toMatchObject({ xM: 1, yM: 2, zM: 3, targetXM: 1, targetYawRad: 0.5, flightMode: 'OFFBOARD', targetValid: true });
    expect(s.logs.at(-1)!.message).toBe('命令已发送 goto 1,2,3');
    await bridge.sendCorvexMonitorCommand({ kind: 'return' });
    await record();
    s = await bridge.getCorvexMonitorSnapshot();
    expect(s.vehicleTelemetry).toMatchObject({ xM: 0, yM: 0, zM: 3, flightMode: 'AUTO_RTL' });
    await bridge.sendCorvexMonitorCommand({ kind: 'land' });
    await record();
    s = await bridge.getCorvexMonitorSnapshot();
    expect(s.vehicleTelemetry).toMatchObject({ zM: 0, armed: false, batteryCurrentA: 0.6, vxMps: 0 });
    expect(s.takeoffConfirmed).toBe(false);
    expect(s.events.at(-1)).toMatchObject({ eventType: 'landingProgress', summary: 'phase=touchdown progress=100%' });
    expect(seen).toEqual([seen[0], seen[0] + 1, seen[0] + 2, seen[0] + 3]);
    await bridge.sendCorvexMonitorCommand({ kind: 'velocity', vxMps: 1, vyMps: 0, vzMps: 0, yawRateRadps: 0, bodyFrame: true });
    expect((await bridge.getCorvexMonitorSnapshot()).vehicleTelemetry!.receivedAtMs).toBe(seen[0] + 3);
  });

  it('keeps the newest feature detail of a name first', async () => {
    await bridge.requestCorvexFeatureDetail('land');
    const s = await bridge.requestCorvexFeatureDetail('position_hold');
    expect(s.featureDetails.map((d) => [d.name, d.running, d.autoStart])).toEqual([
      ['position_hold', true, true],
      ['land', false, false],
    ]);
    const again = await bridge.requestCorvexFeatureDetail('land');
    expect(again.featureDetails.map((d) => d.name)).toEqual(['land', 'position_hold']);
    expect(again.featureStatus).toBe('FeatureGet 已更新: land');
    expect(again.featureDetails[0].startPreviewCommands).toEqual(['rosservice call /land/start']);
    expect((await bridge.requestCorvexFeatureList()).featureNames).toEqual(['takeoff', 'land', 'rtl', 'position_hold']);
  });

  it('stop keeps the logs but clears events and telemetry', async () => {
    await bridge.startCorvexMonitor(config);
    await bridge.connectCorvexMonitor();
    await bridge.requestCorvexMonitorAuthority();
    await bridge.sendCorvexMonitorCommand({ kind: 'takeoff' });
    const before = await bridge.getCorvexMonitorSnapshot();
    const s = await bridge.stopCorvexMonitor();
    expect(s).toMatchObject({ runtimeStarted: false, sessionState: 'IDLE', lastNote: 'Runtime 已停止', vehicleTelemetry: null, events: [], config });
    expect(s.logs).toEqual(before.logs);
  });

  // No vehicle flies here, so none is ever left; acknowledging answers as the gateway does.
  it('records no left vehicle and acknowledges as the gateway does', async () => {
    await bridge.connectCorvexMonitor();
    expect((await bridge.stopCorvexMonitor('operator')).vehiclesLeft).toEqual([]);
    expect((await bridge.acknowledgeLeftVehicle('1@127.0.0.1:9696', 1000)).vehiclesLeft).toEqual([]);
    await expect(bridge.acknowledgeLeftVehicle('', 1000)).rejects.toThrow('left vehicle key is empty');
  });

  it('gives each instance its own simulation', async () => {
    await bridge.connectCorvexMonitor();
    expect((await createWebBridge().getCorvexMonitorSnapshot()).peerReady).toBe(false);
  });
});
