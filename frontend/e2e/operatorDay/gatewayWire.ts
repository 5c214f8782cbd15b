// The gateway's JSON as the runner reads and writes it on its own: the fields
// it sends and those it judges by, nothing of how the page models them.

// A runtime's configuration, as /corvex/start and /corvex/connect take it and /corvex/defaults gives it.
export interface MonitorConfig {
  remoteIp: string;
  remoteTcpPort: number;
  udpBindPort: number;
  udpTargetPort: number;
  tcpListenPort: number;
  agentId: number;
  nodeName: string;
  sharedSecret: string;
}

// The flight commands the runner sends to /corvex/commands.
export type FlightCommand =
  | { kind: 'takeoff' }
  | { kind: 'land' }
  | { kind: 'return' }
  | { kind: 'goto'; xM: number; yM: number; zM: number; yawRad: number };

// The answer to a command the gateway sent.
export interface CommandAck {
  sessionId: number;
  messageId: number;
  correlationId: number;
  // A Land or Return not sent again: the one on its way (correlationId) answers it.
  alreadyOnItsWay?: boolean;
}

export interface SessionVehicle {
  remoteIp: string;
  remoteTcpPort: number;
  agentId: number;
}

// The snapshot /corvex/snapshot answers, in the fields the runner reads.
export interface Snapshot {
  config: MonitorConfig;
  runtimeStarted: boolean;
  peerReady: boolean;
  canSendCommands: boolean;
  sessionState: string;
  authorityState: string;
  linkState: string;
  peerId: string;
  sessionId: number;
  sessionVehicle: SessionVehicle | null;
  telemetryFresh: boolean;
  telemetryAgeMs: number | null;
  featureDetails: { name: string; updatedAtMs: number }[];
  vehicleTelemetry: { sourceId: number } | null;
  logs: { id: number; message: string; timestampMs: number }[];
  events: { eventType: string; summary: string }[];
  // The vehicles this station left armed or in the air, as the gateway records them.
  vehiclesLeft?: LeftRecord[];
  // The gateway's clock when it made the snapshot.
  nowMs?: number;
  // The flight commands the gateway sent on this runtime.
  commandsSent?: { sessionId: number; correlationId: number; kind: string; sentAtMs: number }[];
}

export interface LeftRecord {
  remoteIp: string;
  remoteTcpPort: number;
  agentId: number;
  cause: string;
  inAir: boolean;
}
