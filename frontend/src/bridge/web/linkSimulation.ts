import type {
  CorvexFeatureDetail,
  CorvexMonitorCommand,
  CorvexMonitorCommandAck,
  CorvexMonitorConfig,
  CorvexMonitorSnapshot,
  CorvexVehicleTelemetry,
} from '../types';
import { HostRefusal } from '../shared/hostRefusal';
import { RUNTIME_SIDE_DIFFERS, runtimeSideDiffers } from '../shared/runtimeSide';
import { defaultCorvexMonitorConfig } from './locales';

type Given = Partial<Omit<CorvexMonitorSnapshot, 'config'>>;

function endpoint(address: string, port: number): string {
  return address !== '' && port > 0 ? `${address}:${port}` : '-';
}

export function buildSnapshot(config: CorvexMonitorConfig, given: Given = {}): CorvexMonitorSnapshot {
  const runtimeStarted = given.runtimeStarted ?? false;
  const peerReady = given.peerReady ?? false;
  const authorityState = given.authorityState ?? 'WAIT';
  const vehicleTelemetry = given.vehicleTelemetry ?? null;
  const defaults: CorvexMonitorSnapshot = {
    vehicleTelemetry,
    config: { ...config },
    runtimeStarted,
    peerReady,
    canSendCommands: peerReady && authorityState === 'CONTROLLER',
    runtimeStatus: runtimeStarted ? 'RUNNING' : 'STOPPED',
    sessionState: runtimeStarted ? 'WAITING_SELECTION' : 'IDLE',
    authorityState,
    linkState: 'WAIT',
    remoteEndpoint: endpoint(config.remoteIp, config.remoteTcpPort),
    listenEndpoint: endpoint('0.0.0.0', config.tcpListenPort),
    udpBindEndpoint: endpoint('0.0.0.0', config.udpBindPort),
    udpTargetEndpoint: endpoint(config.remoteIp, config.udpTargetPort),
    peerId: '',
    sessionId: 0,
    sessionVehicle: null,
    // No vehicle flies here: nothing is ever left without this station.
    vehiclesLeft: [],
    lastError: null,
    lastNote: '等待启动',
    discoveredDevices: [],
    telemetryFresh: vehicleTelemetry !== null,
    telemetryAgeMs: vehicleTelemetry !== null ? 0 : null,
    takeoffConfirmed: false,
    featureNames: ['takeoff', 'land', 'hover', 'mission_upload'],
    featureDetails: [],
    featureStatus: 'WAIT',
    logs: [],
    events: [],
  };
  return Object.assign(defaults, given);
}

function restingTelemetry(config: CorvexMonitorConfig, receivedAtMs: number): CorvexVehicleTelemetry {
  return {
    armed: false,
    flightMode: 'POSCTL',
    landedState: 1,
    xM: 0,
    yM: 0,
    zM: 0,
    vxMps: 0,
    vyMps: 0,
    vzMps: 0,
    yawRad: 0,
    targetXM: 0,
    targetYM: 0,
    targetZM: 0,
    targetValid: false,
    targetYawRad: 0,
    batteryPercent: 92,
    batteryVoltageV: 16.4,
    batteryCurrentA: 0.8,
    sourceId: config.agentId,
    connected: true,
    systemStatus: 3,
    receivedAtMs,
  };
}

function commandText(command: CorvexMonitorCommand): string {
  return command.kind === 'goto' ? `goto ${command.xM},${command.yM},${command.zM}` : command.kind;
}

// The local stand-in for the link monitor: same snapshot shapes, no network.
export class LinkSimulation {
  private snapshot: CorvexMonitorSnapshot;
  private nextIdValue = 1;

  constructor(private readonly now: () => number = Date.now) {
    this.snapshot = buildSnapshot(defaultCorvexMonitorConfig);
  }

  current(): CorvexMonitorSnapshot {
    return structuredClone(this.snapshot);
  }

  startDiscovery(): CorvexMonitorSnapshot {
    this.snapshot = { ...this.snapshot, discoveredDevices: [] };
    return this.current();
  }

  start(config: CorvexMonitorConfig): CorvexMonitorSnapshot {
    const note = 'Runtime 已启动';
    const waitingConnect = config.remoteIp !== '' && config.remoteTcpPort > 0;
    this.snapshot = buildSnapshot(config, {
      runtimeStarted: true,
      runtimeStatus: 'RUNNING',
      sessionState: waitingConnect ? 'WAITING_CONNECT' : 'WAITING_SELECTION',
      lastNote: note,
      discoveredDevices: this.snapshot.discoveredDevices,
      logs: [this.logEntry('runtime', note)],
    });
    return this.current();
  }

  // With a configuration, its endpoint and agent are dialled by the running
  // runtime, whose own side it must match.
  connect(config?: CorvexMonitorConfig): CorvexMonitorSnapshot {
    const note = '已连接 Corvex 对端';
    const s = this.snapshot;
    if (config && runtimeSideDiffers(config, s.config)) throw new Error(RUNTIME_SIDE_DIFFERS);
    const dialled = config
      ? { ...s.config, remoteIp: config.remoteIp, remoteTcpPort: config.remoteTcpPort, agentId: config.agentId }
      : s.config;
    const endpoints = buildSnapshot(dialled);
    this.snapshot = {
      ...s,
      config: dialled,
      remoteEndpoint: endpoints.remoteEndpoint,
      udpTargetEndpoint: endpoints.udpTargetEndpoint,
      peerReady: true,
      canSendCommands: false,
      sessionState: 'ACTIVE',
      authorityState: 'WAIT',
      linkState: 'UP',
      peerId: 'web-fixture-peer',
      sessionId: 9001,
      sessionVehicle: { remoteIp: dialled.remoteIp, remoteTcpPort: dialled.remoteTcpPort, agentId: dialled.agentId },
      vehicleTelemetry: restingTelemetry(dialled, this.now()),
      telemetryFresh: true,
      telemetryAgeMs: 0,
      lastNote: note,
      logs: [...s.logs, this.logEntry('connection', note)],
    };
    return this.current();
  }

  selectDevice(): never {
    throw new Error('discovered device not found');
  }

  requestFeatureList(): CorvexMonitorSnapshot {
    this.snapshot = {
      ...this.snapshot,
      featureStatus: 'FeatureList 已更新',
      featureNames: ['takeoff', 'land', 'rtl', 'position_hold'],
    };
    return this.current();
  }

  requestFeatureDetail(name: string): CorvexMonitorSnapshot {
    const running = name === 'position_hold';
    const detail: CorvexFeatureDetail = {
      name,
      group: 'flight',
      running,
      description: `${name} fixture detail`,
      autoStart: running,
      dependsOn: ['corvex_core'],
      startPreviewUnits: [],
      startPreviewCommands: [`rosservice call /${name}/start`],
      lastMessage: 'ok',
      updatedAtMs: this.now(),
    };
    this.snapshot = {
      ...this.snapshot,
      featureDetails: [detail, ...this.snapshot.featureDetails.filter((d) => d.name !== name)],
      featureStatus: `FeatureGet 已更新: ${name}`,
    };
    return this.current();
  }

  requestAuthority(): CorvexMonitorSnapshot {
    this.snapshot = { ...this.snapshot, canSendCommands: true, authorityState: 'CONTROLLER', lastNote: '已取得控制权' };
    return this.current();
  }

  sendCommand(command: CorvexMonitorCommand): CorvexMonitorCommandAck {
    const s = this.snapshot;
    if (!s.canSendCommands) throw new HostRefusal('session not ready');
    const ack: CorvexMonitorCommandAck = { sessionId: s.sessionId, messageId: this.nextId(), correlationId: this.nextId() };
    const logs = [...s.logs, this.logEntry('command', `命令已发送 ${commandText(command)}`)];
    const at = this.now();
    const events = [
      ...s.events,
      {
        id: this.nextId(),
        eventType: 'commandResult',
        summary: `correlation=${ack.correlationId}`,
        timestampMs: at,
        correlationId: ack.correlationId,
        commandPhase: 'succeeded',
        resultCode: 0,
        detail: '',
      },
    ];
    if (command.kind === 'land') {
      events.push({ id: this.nextId(), eventType: 'landingProgress', summary: 'phase=touchdown progress=100%', timestampMs: at });
    }
    const telemetry = this.telemetryAfter(command, s.vehicleTelemetry, s.config);
    let takeoffConfirmed = s.takeoffConfirmed;
    if (command.kind === 'takeoff') takeoffConfirmed = true;
    if (command.kind === 'land') takeoffConfirmed = false;
    this.snapshot = {
      ...s,
      logs,
      events,
      vehicleTelemetry: telemetry,
      telemetryFresh: telemetry !== null,
      telemetryAgeMs: telemetry !== null ? 0 : s.telemetryAgeMs,
      takeoffConfirmed,
    };
    return ack;
  }

  // As the gateway answers: a key it holds no entry for changes nothing.
  acknowledgeLeft(key: string): CorvexMonitorSnapshot {
    if (key === '') throw new Error('left vehicle key is empty');
    return this.current();
  }

  stop(): CorvexMonitorSnapshot {
    const s = this.snapshot;
    this.snapshot = buildSnapshot(s.config, {
      runtimeStatus: 'STOPPED',
      sessionState: 'IDLE',
      lastNote: 'Runtime 已停止',
      discoveredDevices: s.discoveredDevices,
      logs: s.logs,
    });
    return this.current();
  }

  private telemetryAfter(
    command: CorvexMonitorCommand,
    current: CorvexVehicleTelemetry | null,
    config: CorvexMonitorConfig,
  ): CorvexVehicleTelemetry | null {
    // Strictly increasing, so a listener keyed on it sees every change.
    const receivedAtMs = Math.max(this.now(), (current?.receivedAtMs ?? -Infinity) + 1);
    switch (command.kind) {
      case 'takeoff':
        return {
          ...restingTelemetry(config, receivedAtMs),
          armed: true,
          flightMode: 'OFFBOARD',
          systemStatus: 4,
          landedState: 2,
          zM: 1.2,
          targetZM: 1.2,
          targetValid: true,
          batteryVoltageV: 16.2,
          batteryCurrentA: 2.4,
        };
      case 'land':
        return {
          ...(current ?? restingTelemetry(config, receivedAtMs)),
          receivedAtMs,
          armed: false,
          flightMode: 'POSCTL',
          systemStatus: 3,
          landedState: 1,
          zM: 0,
          targetZM: 0,
          targetValid: true,
          vxMps: 0,
          vyMps: 0,
          vzMps: 0,
          batteryCurrentA: 0.6,
        };
      case 'goto':
        if (!current) return current;
        return {
          ...current,
          receivedAtMs,
          flightMode: 'OFFBOARD',
          xM: command.xM,
          yM: command.yM,
          zM: command.zM,
          yawRad: command.yawRad,
          targetXM: command.xM,
          targetYM: command.yM,
          targetZM: command.zM,
          targetYawRad: command.yawRad,
          targetValid: true,
        };
      case 'return':
        if (!current) return current;
        return { ...current, receivedAtMs, flightMode: 'AUTO_RTL', xM: 0, yM: 0, targetXM: 0, targetYM: 0, targetValid: true };
      default:
        return current;
    }
  }

  private nextId(): number {
    return this.nextIdValue++;
  }

  private logEntry(source: string, message: string) {
    return { id: this.nextId(), level: 'info', source, message, timestampMs: this.now() };
  }
}
