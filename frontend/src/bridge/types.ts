// Values that cross the bridge, with the hosts' own JSON key names.

export type Locale = 'zh-CN' | 'en-US' | 'uk-UA';
export type ThemeMode = 'dark' | 'light' | 'auto';

export interface HostInfo {
  platform: string;
  appVersion: string;
  configDir: string | null;
  logDir: string | null;
  isNative: boolean;
}

export interface AppShellSettings {
  locale: Locale;
  themeMode: ThemeMode;
  uiScalePercent: number;
  consoleExpanded: boolean;
  lastSettingsSection: string;
  gatewayAllowLan: boolean;
  gatewayPort: number;
}

export interface GatewayStatus {
  running: boolean;
  allowLan: boolean;
  bindAddress: string;
  port: number;
  localUrl: string;
  lanUrls: string[];
  webRoot: string;
  lastError: string | null;
}

export interface UpdateComponentState {
  target: string;
  component: string;
  version: string;
  boardModel?: string;
  bootloaderVersion?: string;
  capabilities?: string[];
}

export interface UpdateCheckRequest {
  appVersion: string;
  platform: string;
  arch: string;
  runtimeMode?: string;
  channel: string;
  clientId: string;
  fleetId: string;
  selectedDevices?: UpdateComponentState[];
  capabilityFlags?: string[];
}

export interface UpdateArtifactChunk {
  index: number;
  offset: number;
  size: number;
  sha256: string;
}

export interface UpdateArtifactInfo {
  id: string;
  fileName: string;
  size: number;
  sha256: string;
  targetSha256: string;
  signature: string;
  platform: string;
  arch: string;
  downloadUrl: string;
  expiresAt: string | null;
  packageType: string;
  baseVersion: string | null;
  baseSha256: string | null;
  patchAlgorithm: string;
  chunks: UpdateArtifactChunk[];
  fallbackFullArtifact: UpdateArtifactInfo | null;
  minUpdaterVersion: string;
  installPlan: { strategy: string; requiresRestart: boolean };
  rollbackPlan: { strategy: string; releaseId: string | null };
}

export interface UpdateReleaseInfo {
  releaseId: string;
  target: string;
  component: string;
  currentVersion: string;
  targetVersion: string;
  channel: string;
  severity: string;
  notes: string;
  rolloutReason: string;
  compatibilityStatus: string;
  compatibilityReason: string;
  artifact: UpdateArtifactInfo | null;
  prechecks: string[];
  rollbackReleaseId: string | null;
}

export interface UpdateCheckResult {
  state: string;
  checkedAt: string;
  serverId: string;
  reason: string | null;
  releases: UpdateReleaseInfo[];
}

export interface DownloadUpdateResult { stagingPath: string }
export interface VerifyUpdateResult { checksumVerified: boolean; signatureVerified: boolean }
export interface InstallUpdateResult { restartRequired: boolean }
export interface RollbackUpdateResult { rollbackMarkerPath: string }
export interface RepairUpdateResult { repairMarkerPath: string }
export interface CancelBeforeFlashResult { cancelled: boolean }
export interface ExportUpdateLogsResult { path: string | null }

export interface CorvexMonitorConfig {
  remoteIp: string;
  remoteTcpPort: number;
  udpBindPort: number;
  udpTargetPort: number;
  tcpListenPort: number;
  agentId: number;
  nodeName: string;
  // Empty means "the host's configured secret"; hosts never send the secret itself.
  sharedSecret: string;
}

export type CorvexCommandKind = 'takeoff' | 'land' | 'return' | 'goto' | 'velocity';

// Where a flight command stands among the issuing page's own: the gateway sends
// nothing of a page after that page's later Land or Return, and nothing it
// checks after `answerByMs` (its own wall clock), when the page no longer waits.
export interface CorvexCommandOrder {
  // Random per page load.
  page: string;
  // The page's own count of commands, from 1.
  seq: number;
  answerByMs?: number;
}

// A flight command, with its page's order and the vehicle it is meant for:
// the gateway sends a command that names a vehicle to no other one.
export type CorvexMonitorCommand = (
  | { kind: 'takeoff' }
  | { kind: 'land' }
  | { kind: 'return' }
  | { kind: 'goto'; xM: number; yM: number; zM: number; yawRad: number }
  | { kind: 'velocity'; vxMps: number; vyMps: number; vzMps: number; yawRateRadps: number; bodyFrame: boolean }
) & { order?: CorvexCommandOrder; vehicle?: CorvexSessionVehicle };

export interface CorvexMonitorCommandAck {
  sessionId: number;
  messageId: number;
  correlationId: number;
  // The link runtime the command went out on; absent from a host that does not name it.
  runtimeId?: number;
  // A Land or Return not sent again: the same command of its session was on
  // its way, and that one (correlationId) answers it. Absent from a host that does not say.
  alreadyOnItsWay?: boolean;
}

// A flight command the gateway sent on its running link runtime, by any client.
export interface CorvexCommandSent {
  sessionId: number;
  correlationId: number;
  kind: CorvexCommandKind;
  // The gateway's wall clock when it went out.
  sentAtMs: number;
  // The order its page gave it; absent for a command sent without one.
  page?: string;
  seq?: number;
}

export interface CorvexVehicleTelemetry {
  armed: boolean;
  flightMode: string;
  landedState: number;
  xM: number;
  yM: number;
  zM: number;
  vxMps: number;
  vyMps: number;
  vzMps: number;
  yawRad: number;
  targetXM: number;
  targetYM: number;
  targetZM: number;
  targetValid: boolean;
  targetYawRad: number;
  batteryPercent: number;
  batteryVoltageV: number;
  batteryCurrentA: number;
  sourceId: number;
  connected: boolean;
  systemStatus: number;
  receivedAtMs: number;
}

export interface CorvexDiscoveryDevice {
  id: string;
  endpointId: string;
  displayName: string;
  agentType: string;
  agentId: number;
  role: string;
  sourceIp: string;
  sourcePort: number;
  tcpListenPort: number;
  udpBindPort: number;
  nodeName: string;
  protocolVersion: string;
  capabilities: string[];
  lastSeenMs: number;
  startedAtMs: number;
  sequence: number;
  discoveryPeriodMs: number;
  stale: boolean;
  selected: boolean;
}

export interface CorvexFeatureDetail {
  name: string;
  group: string;
  running: boolean;
  description: string;
  autoStart: boolean;
  dependsOn: string[];
  startPreviewUnits: string[];
  startPreviewCommands: string[];
  lastMessage: string;
  updatedAtMs: number;
}

export interface CorvexMonitorLogEntry {
  id: number;
  level: string;
  source: string;
  message: string;
  timestampMs: number;
}

export interface CorvexMonitorEventEntry {
  id: number;
  eventType: string;
  summary: string;
  timestampMs: number;
  correlationId?: number;
  commandPhase?: string;
  resultCode?: number;
  detail?: string;
}

export interface CorvexSessionVehicle {
  remoteIp: string;
  remoteTcpPort: number;
  agentId: number;
}

// Why the station left a vehicle last reported armed or in the air: a switch or
// another client's connect released it, its link went, the operator stopped the
// link, the page ended its operating session, the station's program exited, or
// it ended without stopping (killed, out of memory, power lost).
export type CorvexLeftCause = 'released' | 'link-lost' | 'stopped' | 'session-ended' | 'exited' | 'aborted';

// A vehicle the gateway left while its last report had it armed or in the air,
// kept until it is acknowledged or linked again and heard from.
export interface CorvexLeftVehicle {
  // "{agentId}@{remoteIp}:{remoteTcpPort}", as the page tells vehicles apart.
  key: string;
  remoteIp: string;
  remoteTcpPort: number;
  agentId: number;
  cause: CorvexLeftCause;
  inAir: boolean;
  armed: boolean;
  leftAtMs: number;
  lastState: CorvexVehicleTelemetry;
}

// Why a stop was asked for; the gateway records the vehicles it leaves by it.
export type CorvexMonitorStopReason = 'operator' | 'session-end' | 'switch';

export interface CorvexMonitorSnapshot {
  config: CorvexMonitorConfig;
  runtimeStarted: boolean;
  peerReady: boolean;
  canSendCommands: boolean;
  runtimeStatus: string;
  sessionState: string;
  authorityState: string;
  linkState: string;
  remoteEndpoint: string;
  listenEndpoint: string;
  udpBindEndpoint: string;
  udpTargetEndpoint: string;
  peerId: string;
  sessionId: number;
  // Names the running link runtime, 0 when none runs: session and correlation
  // ids start over with each. Absent from a host that does not name it.
  runtimeId?: number;
  // The vehicle the recorded session was opened to; `config` holds what the next connect dials.
  sessionVehicle: CorvexSessionVehicle | null;
  // Oldest left first; the same for every page and window of this gateway.
  vehiclesLeft: CorvexLeftVehicle[];
  // Why the gateway cannot keep that record on disk, so that a restart would
  // forget the vehicles left in the air; null while it can. Absent from a
  // host that does not say.
  leftRecordNotKept?: string | null;
  // The vehicles of the record file read at the start that are not listed
  // (the file, or entries of it, could not be read), naming where the file is
  // kept aside; null when it was read whole. Absent from a host that does not say.
  leftRecordSetAside?: string | null;
  lastError: string | null;
  lastNote: string;
  discoveredDevices: CorvexDiscoveryDevice[];
  telemetryFresh: boolean;
  telemetryAgeMs: number | null;
  takeoffConfirmed: boolean;
  featureNames: string[];
  featureDetails: CorvexFeatureDetail[];
  featureStatus: string;
  vehicleTelemetry: CorvexVehicleTelemetry | null;
  logs: CorvexMonitorLogEntry[];
  events: CorvexMonitorEventEntry[];
  // The flight commands sent on the running runtime, oldest first, at most 32.
  commandsSent?: CorvexCommandSent[];
  // The gateway's wall clock when it made the snapshot.
  nowMs?: number;
}

export interface TelemetryNotice {
  droneId: string;
  receivedAt: string;
}

export type Unsubscribe = () => void;

// The page's one interface to its host. Nothing else talks to a host.
export interface Bridge {
  isNative(): boolean;
  getHostInfo(): Promise<HostInfo>;
  loadSettings(): Promise<AppShellSettings>;
  // `previous` is the record this page saved or loaded last; a gateway host is
  // reconfigured only for a LAN or port change between the two.
  saveSettings(settings: AppShellSettings, previous?: AppShellSettings): Promise<AppShellSettings>;
  getGatewayStatus(): Promise<GatewayStatus>;
  openLogDirectory(): Promise<void>;
  checkForUpdates(request: UpdateCheckRequest): Promise<UpdateCheckResult>;
  downloadUpdate(releaseId: string): Promise<DownloadUpdateResult>;
  verifyUpdate(releaseId: string): Promise<VerifyUpdateResult>;
  stageUpdate(releaseId: string): Promise<DownloadUpdateResult>;
  installUpdate(releaseId: string): Promise<InstallUpdateResult>;
  rollbackUpdate(releaseId: string): Promise<RollbackUpdateResult>;
  repairUpdate(releaseId: string): Promise<RepairUpdateResult>;
  cancelBeforeFlash(releaseId: string): Promise<CancelBeforeFlashResult>;
  exportUpdateLogs(): Promise<ExportUpdateLogsResult>;
  getCorvexMonitorDefaults(): Promise<CorvexMonitorConfig>;
  startCorvexDiscovery(): Promise<CorvexMonitorSnapshot>;
  startCorvexMonitor(config: CorvexMonitorConfig): Promise<CorvexMonitorSnapshot>;
  // With a configuration, the running runtime dials its endpoint and keeps the
  // current session until the new one is up; its own side must be the runtime's.
  connectCorvexMonitor(config?: CorvexMonitorConfig): Promise<CorvexMonitorSnapshot>;
  selectCorvexDiscoveredDevice(deviceId: string): Promise<CorvexMonitorSnapshot>;
  requestCorvexFeatureList(): Promise<CorvexMonitorSnapshot>;
  requestCorvexFeatureDetail(featureName: string): Promise<CorvexMonitorSnapshot>;
  requestCorvexMonitorAuthority(): Promise<CorvexMonitorSnapshot>;
  sendCorvexMonitorCommand(command: CorvexMonitorCommand): Promise<CorvexMonitorCommandAck>;
  getCorvexMonitorSnapshot(): Promise<CorvexMonitorSnapshot>;
  stopCorvexMonitor(reason?: CorvexMonitorStopReason): Promise<CorvexMonitorSnapshot>;
  // Ends the gateway's record of a left vehicle, for every page: the leaving of
  // `leftAtMs` only, so a newer leaving of the same vehicle stays. A key it no
  // longer holds changes nothing.
  acknowledgeLeftVehicle(key: string, leftAtMs: number): Promise<CorvexMonitorSnapshot>;
  onTelemetrySnapshot(listener: (notice: TelemetryNotice) => void): Promise<Unsubscribe>;
  onVehicleAlert(listener: (payload: unknown) => void): Promise<Unsubscribe>;
}
