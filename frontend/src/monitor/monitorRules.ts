import { runtimeSideDiffers } from '../bridge/shared/runtimeSide';
import type { CorvexDiscoveryDevice, CorvexMonitorConfig, CorvexMonitorSnapshot } from '../bridge/types';

export type CandidateKind = 'UAV' | 'UGV';

export interface ConnectionCandidate {
  id: string;
  title: string;
  kind: CandidateKind;
  source: 'corvex' | 'manual';
  ip: string;
  udpPort: number;
  tcpPort: number;
  status: 'connected' | 'discovered';
  endpointId?: string;
  protocolVersion?: string;
  lastSeenMs?: number;
  discoveryPeriodMs?: number;
  stale?: boolean;
}

export const MANUAL_CANDIDATE_ID = 'manual-single-uav';

export function manualCandidate(): ConnectionCandidate {
  return { id: MANUAL_CANDIDATE_ID, title: '手动输入', kind: 'UAV', source: 'manual', ip: '', udpPort: 9696, tcpPort: 9696, status: 'discovered' };
}

export function candidateFromDevice(device: CorvexDiscoveryDevice): ConnectionCandidate {
  return {
    id: device.id,
    title: device.displayName,
    kind: device.agentType.toLowerCase() === 'ugv' ? 'UGV' : 'UAV',
    source: 'corvex',
    ip: device.sourceIp,
    udpPort: device.udpBindPort,
    tcpPort: device.tcpListenPort,
    status: device.selected ? 'connected' : 'discovered',
    endpointId: device.endpointId,
    protocolVersion: device.protocolVersion,
    lastSeenMs: device.lastSeenMs,
    discoveryPeriodMs: device.discoveryPeriodMs,
    stale: device.stale,
  };
}

export function uavCandidates(snapshot: CorvexMonitorSnapshot): ConnectionCandidate[] {
  return snapshot.discoveredDevices.map(candidateFromDevice).filter((candidate) => candidate.kind === 'UAV');
}

export function configDiffers(edited: CorvexMonitorConfig, held: CorvexMonitorConfig): boolean {
  return (Object.keys(edited) as (keyof CorvexMonitorConfig)[]).some((key) => edited[key] !== held[key]);
}

// How a connect to the edited endpoint goes: a runtime is started first when
// none runs, restarted when its own side is to change (which ends the current
// link at once), and otherwise the monitor connects with the edited endpoint,
// keeping the current session until the new one is up.
export type ManualConnectPlan = 'start' | 'restart' | 'connect';

export function manualConnectPlan(edited: CorvexMonitorConfig, snapshot: CorvexMonitorSnapshot | null): ManualConnectPlan {
  if (!snapshot?.runtimeStarted) return 'start';
  return runtimeSideDiffers(edited, snapshot.config) ? 'restart' : 'connect';
}

export type ConfigField = keyof CorvexMonitorConfig;

// Unsent edits survive polling until a device is selected or a session is up;
// from then on the monitor's configuration is shown, except in the fields the
// operator has typed in and not yet sent: no poll takes those from under them.
export function adoptConfig(
  edited: CorvexMonitorConfig,
  snapshot: CorvexMonitorSnapshot,
  typed: readonly ConfigField[],
): CorvexMonitorConfig {
  const keepEdits =
    !snapshot.peerReady && !snapshot.discoveredDevices.some((device) => device.selected) && configDiffers(edited, snapshot.config);
  if (keepEdits) return edited;
  return typed.reduce<CorvexMonitorConfig>((config, field) => ({ ...config, [field]: edited[field] }), snapshot.config);
}

// The typed fields still unsent once `sent` went out: those typed since differ from it.
export function typedAfterSending(typed: readonly ConfigField[], edited: CorvexMonitorConfig, sent: CorvexMonitorConfig): ConfigField[] {
  return typed.filter((field) => edited[field] !== sent[field]);
}

// The vehicle's last state is older than the monitor calls fresh while its session
// holds: it may have changed since. A lost session is judged as a lost link instead.
export function vehicleStateStale(snapshot: CorvexMonitorSnapshot | null): boolean {
  return !!snapshot?.peerReady && !!snapshot.vehicleTelemetry && !snapshot.telemetryFresh;
}

// A start or connect that failed, with the monitor's text.
export interface LinkFailure {
  step: 'start' | 'connect';
  message: string;
}

// What the live status says of a failed link step: the runtime that did not
// start, or a connect that failed, while no session or the former one goes on.
export type LinkFailureNotice = 'not-started' | 'connect-failed' | 'connect-failed-session-kept';

export function linkFailureNotice(failure: LinkFailure | null, snapshot: CorvexMonitorSnapshot | null): LinkFailureNotice | null {
  if (!failure) return null;
  if (failure.step === 'start') return snapshot?.runtimeStarted ? null : 'not-started';
  return snapshot?.peerReady ? 'connect-failed-session-kept' : 'connect-failed';
}

export const MAX_PORT = 65535;
// The monitor runs as agentId + 1000 in an unsigned 32-bit field.
export const MAX_AGENT_ID = 0xffffffff - 1000;

// A whole number typed into a field, or null when it is not one in range.
export function parseIntegerInput(text: string, min: number, max: number): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) && value >= min && value <= max ? value : null;
}

// Wait before the next automatic start after this many failures in a row.
export function startRetryDelayMs(failures: number): number {
  if (failures <= 0) return 0;
  return Math.min(1000 * 2 ** (failures - 1), 30_000);
}
