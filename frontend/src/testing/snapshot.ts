import type { CorvexDiscoveryDevice, CorvexLeftVehicle, CorvexMonitorSnapshot, CorvexVehicleTelemetry } from '../bridge/types';
import { defaultCorvexMonitorConfig } from '../bridge/web/locales';

// A complete monitor snapshot as a freshly started runtime reports it. As the
// monitor does, it names the session's vehicle (the configured one unless
// given) and the session, session 1, whenever a session is up or a vehicle
// state is held.
export function makeSnapshot(fields: Partial<CorvexMonitorSnapshot> = {}): CorvexMonitorSnapshot {
  const config = fields.config ?? { ...defaultCorvexMonitorConfig };
  const inSession = !!fields.peerReady || !!fields.vehicleTelemetry;
  return {
    sessionVehicle: inSession ? { remoteIp: config.remoteIp, remoteTcpPort: config.remoteTcpPort, agentId: config.agentId } : null,
    config,
    vehiclesLeft: [],
    runtimeStarted: true,
    peerReady: false,
    canSendCommands: false,
    runtimeStatus: 'RUNNING',
    sessionState: 'WAITING_SELECTION',
    authorityState: 'WAIT',
    linkState: 'WAIT',
    remoteEndpoint: '',
    listenEndpoint: '0.0.0.0:9797',
    udpBindEndpoint: '',
    udpTargetEndpoint: '',
    peerId: '',
    sessionId: inSession ? 1 : 0,
    lastError: null,
    lastNote: '',
    discoveredDevices: [],
    telemetryFresh: false,
    telemetryAgeMs: null,
    takeoffConfirmed: false,
    featureNames: [],
    featureDetails: [],
    featureStatus: '',
    vehicleTelemetry: null,
    logs: [],
    events: [],
    ...fields,
  };
}

export function makeTelemetry(fields: Partial<CorvexVehicleTelemetry> = {}): CorvexVehicleTelemetry {
  return {
    armed: false, flightMode: 'POSCTL', landedState: 1, xM: 0, yM: 0, zM: 0, vxMps: 0, vyMps: 0, vzMps: 0, yawRad: 0,
    targetXM: 0, targetYM: 0, targetZM: 0, targetValid: false, targetYawRad: 0, batteryPercent: 90, batteryVoltageV: 16.2,
    batteryCurrentA: 1, sourceId: 1, connected: true, systemStatus: 3, receivedAtMs: 1,
    ...fields,
  };
}

export function makeDevice(fields: Partial<CorvexDiscoveryDevice> = {}): CorvexDiscoveryDevice {
  return {
    id: 'dev-1', endpointId: 'ep-1', displayName: 'UAV-07', agentType: 'uav', agentId: 7, role: 'vehicle', sourceIp: '10.0.0.7',
    sourcePort: 9966, tcpListenPort: 9696, udpBindPort: 9696, nodeName: 'vehicle', protocolVersion: '1', capabilities: [],
    lastSeenMs: 1000, startedAtMs: 0, sequence: 1, discoveryPeriodMs: 1000, stale: false, selected: false,
    ...fields,
  };
}

// A vehicle the gateway records as left: agent 1 at 10.0.0.1:9001 in the air, released, unless given.
export function makeLeftVehicle(fields: Partial<Omit<CorvexLeftVehicle, 'key'>> = {}): CorvexLeftVehicle {
  const agentId = fields.agentId ?? 1;
  const remoteIp = fields.remoteIp ?? '10.0.0.1';
  const remoteTcpPort = fields.remoteTcpPort ?? 9001;
  return {
    key: `${agentId}@${remoteIp}:${remoteTcpPort}`,
    remoteIp,
    remoteTcpPort,
    agentId,
    cause: 'released',
    inAir: true,
    armed: true,
    leftAtMs: 1000,
    lastState: makeTelemetry({ sourceId: agentId, armed: true, landedState: 2, zM: 2.5, batteryPercent: 60 }),
    ...fields,
  };
}
