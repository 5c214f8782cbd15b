import type { CorvexMonitorConfig, CorvexMonitorSnapshot, CorvexSessionVehicle } from '../bridge/types';
import { knownFlightRisk, LOW_BATTERY, lossWords, type LeftInFlight, type LossWords, type VehicleEntry } from '../fleet/fleetModel';
import { vehicleName } from '../fleet/vehicleNames';
import { linkedVehicleOf, listedDevice, vehicleEndpoint } from '../monitor/linkedVehicle';
import { manualCandidate, type ConnectionCandidate } from '../monitor/monitorRules';
import type { MaintenanceWorkbench } from '../maintenance/maintenanceModel';

export type SessionStage = 'mode-select' | 'connection' | 'live' | 'post-flight';
export type OperationMode = 'single-uav' | 'multi-uav' | 'ugv';
export const WORKSPACES = ['operations', 'video', 'diagnostics', 'fleet', 'corvex', 'maintenance'] as const;
export type WorkspaceId = (typeof WORKSPACES)[number];

export interface ConnectionSession {
  mode: OperationMode;
  scanState: 'idle' | 'scanning' | 'complete';
  manualQueryState: 'idle';
  candidates: ConnectionCandidate[];
  selectedIds: string[];
  primaryId: string;
  groupDraft: string[];
  connectionAttempts: number;
  lastScanAt: string;
}

export function newConnectionSession(mode: OperationMode, devices: ConnectionCandidate[], now: string): ConnectionSession {
  const kind = mode === 'ugv' ? 'UGV' : 'UAV';
  const found = devices.filter((candidate) => candidate.source === 'corvex' && candidate.kind === kind);
  return {
    mode,
    scanState: 'complete',
    manualQueryState: 'idle',
    candidates: mode === 'single-uav' ? [manualCandidate(), ...found] : found,
    selectedIds: [],
    primaryId: '',
    groupDraft: [],
    connectionAttempts: 0,
    lastScanAt: now,
  };
}

// A new snapshot's devices; the selection is left as it was.
export function rebuildCandidates(session: ConnectionSession, kept: ConnectionCandidate[], now: string): ConnectionSession {
  let candidates: ConnectionCandidate[] = [];
  if (session.mode === 'single-uav') {
    const manual = session.candidates.filter((candidate) => candidate.source === 'manual');
    candidates = [...(manual.length > 0 ? manual : [manualCandidate()]), ...kept];
  } else if (session.mode === 'multi-uav') {
    candidates = kept;
  }
  return { ...session, candidates, scanState: 'complete', lastScanAt: now };
}

export function toggleCandidate(session: ConnectionSession, id: string): ConnectionSession {
  const selected = session.selectedIds.includes(id);
  let selectedIds: string[];
  if (session.mode === 'multi-uav') selectedIds = selected ? session.selectedIds.filter((x) => x !== id) : [...session.selectedIds, id];
  else selectedIds = selected ? [] : [id];
  return { ...session, selectedIds, primaryId: selectedIds[0] ?? '', groupDraft: selectedIds };
}

export function firstSelected(session: ConnectionSession): ConnectionCandidate | undefined {
  return session.candidates.find((candidate) => session.selectedIds.includes(candidate.id));
}

// A discovery candidate is usable while its device is listed and fresh.
export function candidateUsable(candidate: ConnectionCandidate, snapshot: CorvexMonitorSnapshot | null): boolean {
  if (candidate.source === 'manual') return true;
  const device = snapshot?.discoveredDevices.find((d) => d.id === candidate.id);
  return device !== undefined && !device.stale;
}

// The tile's tag: the candidate's own broadcast state first. A device that is
// merely no longer listed is not called stale; its button is what locks.
export type CandidateTag = 'stale' | 'selected' | 'discovered';
export function candidateTag(candidate: Pick<ConnectionCandidate, 'stale'>, selected: boolean): CandidateTag {
  if (candidate.stale) return 'stale';
  return selected ? 'selected' : 'discovered';
}

// The endpoint typed into the manual dialog stays with the manual candidate:
// while a session is up, each refresh brings the session's own endpoint back
// into the edited configuration, so that cannot hold it until it is dialled.
export function withManualEndpoint(session: ConnectionSession, remoteIp: string, remoteTcpPort: number): ConnectionSession {
  const candidates = session.candidates.map((candidate) =>
    candidate.source === 'manual' ? { ...candidate, ip: remoteIp.trim(), tcpPort: remoteTcpPort } : candidate,
  );
  return { ...session, candidates };
}

// The configuration "Establish Connection" dials: for the manual candidate, the
// endpoint typed for it, else the edited one.
export function dialledConfig(session: ConnectionSession, config: CorvexMonitorConfig): CorvexMonitorConfig {
  const first = firstSelected(session);
  if (first?.source !== 'manual' || first.ip === '') return config;
  return { ...config, remoteIp: first.ip, remoteTcpPort: first.tcpPort };
}

export function canEstablish(session: ConnectionSession, config: CorvexMonitorConfig, snapshot: CorvexMonitorSnapshot | null): boolean {
  const count = session.selectedIds.length;
  if (count === 0 || (session.mode === 'multi-uav' && count === 1)) return false;
  const first = firstSelected(session);
  if (!first) return false;
  if (first.source === 'manual') {
    const { remoteIp, remoteTcpPort } = dialledConfig(session, config);
    return remoteIp.trim() !== '' && remoteTcpPort > 0;
  }
  return candidateUsable(first, snapshot);
}

export function selectionLargeEnough(session: ConnectionSession): boolean {
  return session.selectedIds.length >= (session.mode === 'multi-uav' ? 2 : 1);
}

export function subjectTitles(session: ConnectionSession): string[] {
  return session.candidates.filter((candidate) => session.selectedIds.includes(candidate.id)).map((candidate) => candidate.title);
}

export interface ConnectionRecord {
  connectionRoute: 'corvex' | 'manual' | 'none';
  connectionEndpoint: string;
  connectionBroadcastDevice?: string;
  connectionBroadcastLastSeen?: string;
  connectionBroadcastStatus?: 'stale' | 'active';
  connectionEndpointId?: string;
  connectionProtocolVersion?: string;
}

// The vehicle a connection record speaks of: the session's; without a session,
// the one this page last linked (`heldKey`) while the gateway records it as left
// armed or in the air, so where it is stays in every record whatever ended the link.
function recordVehicle(snapshot: CorvexMonitorSnapshot, heldKey: string | null): CorvexSessionVehicle | null {
  const session = linkedVehicleOf(snapshot);
  if (session) return session;
  const left = heldKey === null ? undefined : snapshot.vehiclesLeft.find((record) => record.key === heldKey);
  return left ? { remoteIp: left.remoteIp, remoteTcpPort: left.remoteTcpPort, agentId: left.agentId } : null;
}

// The route and endpoint of the session's vehicle: its broadcast when a listed
// device is that vehicle, else the endpoint it was reached at; none without a
// session, unless the vehicle last linked flies without this station. A device
// selected or dialled since is not the session's.
export function connectionRecord(snapshot: CorvexMonitorSnapshot | null, nowMs: number, heldKey: string | null = null): ConnectionRecord {
  const vehicle = snapshot ? recordVehicle(snapshot, heldKey) : null;
  if (!snapshot || !vehicle) return { connectionRoute: 'none', connectionEndpoint: '-' };
  const device = listedDevice(snapshot, vehicle);
  if (!device) return { connectionRoute: 'manual', connectionEndpoint: vehicleEndpoint(vehicle) };
  return {
    connectionRoute: 'corvex',
    connectionEndpoint: vehicleEndpoint(vehicle),
    connectionBroadcastDevice: device.displayName,
    connectionBroadcastLastSeen: `${Math.max(0, Math.round(nowMs - device.lastSeenMs))} ms`,
    connectionBroadcastStatus: device.stale ? 'stale' : 'active',
    connectionEndpointId: device.endpointId,
    connectionProtocolVersion: device.protocolVersion,
  };
}

// ---- readiness gate

export interface ReadinessCheck {
  id: string;
  label: string;
  subjectLabel: string;
  status: 'pass' | 'fail';
  blocking: boolean;
  detail: string;
  nextStep: string;
}

export interface ReadinessGate {
  mode: OperationMode;
  subjectIds: string[];
  checks: ReadinessCheck[];
  blockingCount: number;
  allRequiredPassed: boolean;
  lastEvaluatedAt: string;
}

const CHECK_LABELS: Record<OperationMode, [string, string][]> = {
  'single-uav': [['identity', '身份确认'], ['link', '链路健康'], ['gnss-or-rtk', 'GNSS / RTK'], ['battery', '电量余量'],
    ['arm-gate', '解锁条件'], ['failsafe', '失效保护'], ['mission-readiness', '任务就绪']],
  'multi-uav': [['member-count', '成员数量'], ['all-links', '全员链路'], ['battery-floor', '电量下限'],
    ['origin-consistency', '原点一致性'], ['group-failsafe', '群组失效保护'], ['formation-policy', '编队策略']],
  ugv: [['identity', '身份确认'], ['link', '链路健康'], ['odometry-validity', '里程计有效性'], ['battery', '电量余量'],
    ['estop-path', '急停链路'], ['route-goal-channel', '路径目标通道']],
};

// A failing check names what it saw and what to do; an unknown check passes.
type Verdict = { pass: true } | { pass: false; detail: string; nextStep: string };

function judge(id: string, vehicles: VehicleEntry[], subjectIds: string[], snapshot: CorvexMonitorSnapshot | null): Verdict {
  const ok: Verdict = { pass: true };
  const fail = (detail: string, nextStep: string): Verdict => ({ pass: false, detail, nextStep });
  const named = (list: VehicleEntry[]) => list.map((v) => v.id).join(', ');
  switch (id) {
    case 'identity':
      return vehicles.length > 0 ? ok : fail('no vehicle entry for the subject', 'select a known vehicle');
    case 'member-count':
      return subjectIds.length >= 2 ? ok : fail(`${subjectIds.length} member(s)`, 'select at least two vehicles');
    case 'link':
    case 'all-links':
    case 'estop-path': {
      const down = vehicles.filter((v) => v.linkState === 'lost');
      return down.length === 0 ? ok : fail(`link lost: ${named(down)}`, 'restore the link');
    }
    case 'battery':
    case 'battery-floor': {
      const unknown = vehicles.filter((v) => Number.isNaN(v.telemetry.battery));
      if (unknown.length > 0) return fail(`no battery report: ${named(unknown)}`, 'wait for telemetry');
      const low = vehicles.filter((v) => v.telemetry.battery <= LOW_BATTERY);
      return low.length === 0 ? ok : fail(`battery at or below ${LOW_BATTERY} %: ${named(low)}`, 'charge or swap the battery');
    }
    case 'gnss-or-rtk':
    case 'odometry-validity':
    case 'origin-consistency': {
      const invalid = vehicles.filter((v) => v.locateValidity !== 'valid');
      return invalid.length === 0 ? ok : fail(`positioning invalid: ${named(invalid)}`, 'wait for a valid position');
    }
    case 'failsafe':
    case 'group-failsafe': {
      const active = vehicles.filter((v) => v.failsafe !== 'clear');
      return active.length === 0 ? ok : fail(`failsafe active: ${named(active)}`, 'clear the failsafe');
    }
    case 'arm-gate':
    case 'mission-readiness':
    case 'route-goal-channel': {
      if (vehicles.some((v) => v.hasLiveData)) {
        const pending = vehicles.filter((v) => v.phase === 'emergency-stop-pending' || v.phase === 'emergency-stop-executed');
        return pending.length === 0 ? ok : fail(`emergency stop: ${named(pending)}`, 'review the emergency stop');
      }
      return snapshot?.vehicleTelemetry ? ok : fail('no telemetry yet', 'wait for telemetry');
    }
    default:
      return ok;
  }
}

// The entries a session's subjects stand for. Subjects that name no entry (a
// discovered device's own name) are the linked vehicle, entry 0. In single-UAV
// operation the one subject is the linked device, entry 0, whatever its name:
// a broadcast name that equals another entry's id does not make it that entry.
export function subjectVehicles(fleet: VehicleEntry[], subjectIds: readonly string[], mode: OperationMode | null): VehicleEntry[] {
  if (fleet.length === 0) return [];
  if (mode === 'single-uav') return [fleet[0]];
  const named = fleet.filter((v) => subjectIds.includes(v.id));
  return named.length > 0 ? named : [fleet[0]];
}

// The vehicle the live stage focuses outside fleet operation: the first subject
// that names an entry, else entry 0; in single-UAV operation always entry 0.
export function liveFocusId(mode: OperationMode, fleet: VehicleEntry[], subjectIds: readonly string[]): string {
  const named = mode === 'single-uav' ? undefined : subjectIds.find((id) => fleet.some((v) => v.id === id));
  return named ?? fleet[0].id;
}

// Entry 0 while it has live data, the vehicle the link flies, and every vehicle
// left in flight: judged whatever else is in view.
function withLinkedEntry(fleet: VehicleEntry[], vehicles: VehicleEntry[]): VehicleEntry[] {
  const linked = fleet[0];
  const withLinked = linked?.hasLiveData && !vehicles.includes(linked) ? [linked, ...vehicles] : vehicles;
  return [...withLinked, ...fleet.filter((v) => v.left && !withLinked.includes(v))];
}

export function evaluateReadinessGate(
  mode: OperationMode,
  subjectIds: string[],
  fleet: VehicleEntry[],
  snapshot: CorvexMonitorSnapshot | null,
  now: string,
): ReadinessGate {
  const judged = subjectVehicles(fleet, subjectIds, mode);
  const subjectLabel =
    mode === 'multi-uav' ? subjectIds.join(', ') : subjectIds[0] ?? (mode === 'ugv' ? 'UGV' : 'UAV');
  const checks = CHECK_LABELS[mode].map(([id, label]): ReadinessCheck => {
    const verdict = judge(id, judged, subjectIds, snapshot);
    return verdict.pass
      ? { id, label, subjectLabel, status: 'pass', blocking: false, detail: '', nextStep: '' }
      : { id, label, subjectLabel, status: 'fail', blocking: true, detail: verdict.detail, nextStep: verdict.nextStep };
  });
  const blockingCount = checks.filter((check) => check.blocking).length;
  return { mode, subjectIds, checks, blockingCount, allRequiredPassed: blockingCount === 0, lastEvaluatedAt: now };
}

// ---- closeout

export type CloseoutKind =
  | 'emergency-stop'
  | 'vehicle-airborne'
  | 'vehicle-armed'
  | 'link-loss'
  | 'low-battery'
  | 'rtl'
  | 'obstacle-warning'
  | 'link-degraded'
  | 'operator-ended';

export interface CloseoutReason {
  kind: CloseoutKind;
  objectId: string;
  nextStep: string;
  // The vehicle to secure and where to reach it, kept with the record.
  objectTitle?: string;
  endpoint?: string;
}

// A vehicle left in the air or armed comes first: the closeout stops the link it flies on.
const VEHICLE_REASONS: [CloseoutKind, string, (v: VehicleEntry) => boolean][] = [
  ['vehicle-airborne', 'secure-vehicle', (v) => knownFlightRisk(v) === 'airborne'],
  ['vehicle-armed', 'secure-vehicle', (v) => knownFlightRisk(v) === 'armed'],
  // An unknown phase is not on the ground: the vehicle may be flying.
  ['link-loss', 'review-failsafe-logs', (v) => v.linkState === 'lost' && v.phase !== 'preflight'],
  ['low-battery', 'review-battery-logs', (v) => v.telemetry.battery <= LOW_BATTERY],
  ['rtl', 'review-rtl-logs', (v) => v.failsafe === 'rtl'],
  ['obstacle-warning', 'review-obstacle-logs', (v) => v.phase === 'obstacle-warning'],
  ['link-degraded', 'review-link-logs', (v) => v.linkState === 'degraded'],
];

// The vehicles a closeout judges, in fleet order: the subjects' entries, the
// selected one, and entry 0 while it has live data.
export function closeoutVehicles(
  fleet: VehicleEntry[],
  subjectIds: readonly string[],
  selectedId: string,
  mode: OperationMode | null,
): VehicleEntry[] {
  const judged = withLinkedEntry(fleet, subjectVehicles(fleet, subjectIds, mode));
  return fleet.filter((v) => judged.includes(v) || v.id === selectedId);
}

// The first reason in priority order over all vehicles, then the next reason.
export function closeoutReason(
  emergencyStopActive: boolean,
  vehicles: VehicleEntry[],
  subjectIds: string[],
  selectedId: string,
): CloseoutReason {
  if (emergencyStopActive) {
    return { kind: 'emergency-stop', objectId: selectedId || subjectIds[0] || '', nextStep: 'review-emergency-stop-record' };
  }
  for (const [kind, nextStep, applies] of VEHICLE_REASONS) {
    const vehicle = vehicles.find(applies);
    if (!vehicle) continue;
    const where = nextStep === 'secure-vehicle' && vehicle.reach ? { endpoint: vehicle.reach.endpoint } : {};
    return { kind, objectId: vehicle.id, nextStep, objectTitle: vehicle.title, ...where };
  }
  return { kind: 'operator-ended', objectId: subjectIds[0] || selectedId, nextStep: 'restart' };
}

export interface CommandReceipt {
  eventType: string;
  summary: string;
}

export function commandReceipt(snapshot: CorvexMonitorSnapshot | null): CommandReceipt | null {
  if (!snapshot) return null;
  const last = snapshot.events.at(-1);
  if (last) return { eventType: last.eventType, summary: last.summary };
  const log = [...snapshot.logs].reverse().find((entry) => entry.source === 'command');
  return log ? { eventType: 'command', summary: log.message } : null;
}

export type EndSessionRisk =
  | 'emergencyStop'
  | 'left'
  | 'linkLost'
  | 'airborne'
  | 'armed'
  | 'lowBattery'
  | 'stateStale'
  | 'rtl'
  | 'obstacle'
  | 'linkDegraded';

export const RED_RISKS: readonly EndSessionRisk[] = ['emergencyStop', 'left', 'linkLost', 'airborne', 'armed', 'lowBattery'];

// The vehicles the end-session check judges: those in view (the focused vehicle,
// or the focused group's members), entry 0 while it has live data, since
// ending the session stops its link whatever is focused, and the vehicles left in flight.
export function endSessionVehicles(fleet: VehicleEntry[], inView: VehicleEntry[]): VehicleEntry[] {
  return withLinkedEntry(fleet, inView);
}

export interface EndSessionRiskOf {
  risk: EndSessionRisk;
  objectId: string;
  // For a vehicle flying without this station: how it came to.
  loss?: LeftInFlight;
}

// A vehicle's risks, most urgent first. A left vehicle's loss says whether it
// flies or stands armed, and that its link is gone.
const VEHICLE_RISKS: [EndSessionRisk, (v: VehicleEntry, staleId: string | null) => boolean][] = [
  ['left', (v) => !!v.left],
  // A vehicle that never reported may be flying: its lost link is a risk too.
  ['linkLost', (v) => !v.left && v.linkState === 'lost' && (v.hasLiveData || v.phase === 'unknown')],
  ['airborne', (v) => !v.left && knownFlightRisk(v) === 'airborne'],
  ['armed', (v) => !v.left && knownFlightRisk(v) === 'armed'],
  ['lowBattery', (v) => v.telemetry.battery <= LOW_BATTERY],
  // Its state may have changed since it last reported; the degraded link is only its symptom.
  ['stateStale', (v, staleId) => v.id === staleId],
  ['rtl', (v) => v.failsafe === 'rtl'],
  ['obstacle', (v) => v.phase === 'obstacle-warning'],
  ['linkDegraded', (v) => v.linkState === 'degraded'],
];

// Risks that say a vehicle may be flying, as last seen.
const FLYING_RISKS: readonly EndSessionRisk[] = ['left', 'linkLost', 'airborne', 'armed'];

// The risks the operator confirms when ending the session: every vehicle that may
// be armed or in the air, linked or left, with all its risks, since ending stops
// the link it flies on or leaves it without one; the most urgent vehicle first.
// Without such a vehicle, the first risk there is. `staleId` names the linked
// vehicle while its last state is stale.
export function endSessionRisks(
  emergencyStopActive: boolean,
  vehicles: VehicleEntry[],
  staleId: string | null = null,
): EndSessionRiskOf[] {
  const rank = (risk: EndSessionRisk) => VEHICLE_RISKS.findIndex(([r]) => r === risk);
  // Array.sort is stable, so vehicles whose first risks rank alike keep their order.
  const judged = vehicles
    .map((vehicle) => ({ vehicle, risks: VEHICLE_RISKS.filter(([, applies]) => applies(vehicle, staleId)).map(([risk]) => risk) }))
    .filter(({ risks }) => risks.length > 0)
    .sort((a, b) => rank(a.risks[0]) - rank(b.risks[0]));
  const flying = judged.filter(({ risks }) => risks.some((risk) => FLYING_RISKS.includes(risk)));
  const named = flying.length > 0 || emergencyStopActive ? flying : judged.slice(0, 1).map((j) => ({ ...j, risks: j.risks.slice(0, 1) }));
  const risks = named.flatMap(({ vehicle, risks: own }) =>
    own.map((risk): EndSessionRiskOf => (risk === 'left' ? { risk, objectId: vehicle.id, loss: vehicle.left } : { risk, objectId: vehicle.id })),
  );
  return emergencyStopActive ? [{ risk: 'emergencyStop', objectId: '' }, ...risks] : risks;
}

// The linked vehicle as it last reported, kept with the closeout record.
export interface VehicleAtCloseout {
  objectId: string;
  armed: boolean;
  inAir: boolean;
  altitudeM: number;
  // Where it was reached, while the gateway records it as left or its name is shared.
  endpoint?: string;
  loss?: LossWords;
}

const stateAtCloseout = (v: VehicleEntry): VehicleAtCloseout => ({
  objectId: v.id,
  armed: v.armState === 'armed',
  inAir: v.inAir,
  altitudeM: v.spatial.position.z,
});

// Entry 0 (`linked`) as it last reported, when it has; with its loss and endpoint
// while the gateway records it as left.
export function vehicleAtCloseout(vehicles: VehicleEntry[], linked: VehicleEntry, fleet: VehicleEntry[]): VehicleAtCloseout | undefined {
  if (!linked.hasLiveData || !vehicles.includes(linked)) return undefined;
  // Its link went and the gateway records nothing of it: no flight state to keep.
  if (!linked.left && linked.linkState === 'lost') return undefined;
  const endpoint = linked.left?.endpoint ?? vehicleName(linked, fleet).endpoint;
  return {
    ...stateAtCloseout(linked),
    ...(endpoint ? { endpoint } : {}),
    ...(linked.left ? { loss: lossWords(linked.left) } : {}),
  };
}

// A vehicle the session left in flight, with its name and endpoint kept in the
// record, so the vehicle to reconnect to is the one named.
export interface LeftAtCloseout extends VehicleAtCloseout {
  title: string;
  endpoint: string;
  cause: LeftInFlight['cause'];
}

// The left vehicles but entry 0 (`linked`), which the record keeps as the vehicle at closeout.
export function leftAtCloseout(vehicles: VehicleEntry[], linked: VehicleEntry): LeftAtCloseout[] {
  return vehicles.flatMap((v) =>
    v.left && v !== linked
      ? [{ ...stateAtCloseout(v), inAir: v.left.inAir, title: v.title, endpoint: v.left.endpoint, cause: v.left.cause }]
      : [],
  );
}

export type ExitCheck = 'blocked' | 'open-risk' | 'ready';

// Left armed or in the air: nothing has landed it since the session ended.
export function leftAtRisk(vehicle: VehicleAtCloseout): boolean {
  return vehicle.armed || vehicle.inAir;
}

// The post-flight return check. A record whose vehicle was left armed or in the
// air keeps showing that risk after its review: nothing has landed it since.
export function exitCheck(record: {
  closeoutReason: CloseoutReason;
  riskReviewedAt?: string;
  vehicleAtCloseout?: VehicleAtCloseout;
  vehiclesLeft?: LeftAtCloseout[];
}): ExitCheck {
  if (record.closeoutReason.kind !== 'operator-ended' && !record.riskReviewedAt) return 'blocked';
  const vehicle = record.vehicleAtCloseout;
  return (vehicle && leftAtRisk(vehicle)) || (record.vehiclesLeft?.length ?? 0) > 0 ? 'open-risk' : 'ready';
}

// ---- stage machine

export type ModeSwitchRisk = 'live-session' | 'mission-active' | 'ota-lock' | 'unsaved-parameters' | 'emergency-stop-open';

// The risks that block a mode switch, in the order the gate lists them.
export function modeSwitchRisks(
  stage: SessionStage,
  vehicles: VehicleEntry[],
  workbench: Pick<MaintenanceWorkbench, 'otaPlan' | 'parameterDiffs'>,
  emergencyStopOpen: boolean,
): ModeSwitchRisk[] {
  const risks: ModeSwitchRisk[] = [];
  if (stage === 'live') risks.push('live-session');
  if (vehicles.some((v) => v.phase === 'mission-active')) risks.push('mission-active');
  if (workbench.otaPlan.maintenanceLock !== 'clear') risks.push('ota-lock');
  if (workbench.parameterDiffs.some((diff) => diff.applyState === 'pending')) risks.push('unsaved-parameters');
  if (emergencyStopOpen) risks.push('emergency-stop-open');
  return risks;
}

export type StageEvent = 'confirm-mode' | 'establish' | 'back' | 'end-session' | 'switch-mode' | 'return';
export type Reset =
  | 'connection-session'
  | 'readiness-gate'
  | 'interlock'
  | 'camera'
  | 'scene-selection'
  | 'point-cloud'
  | 'alerts'
  | 'command-bay'
  | 'emergency-stop'
  | 'mode';

const NEW_MODE_RESETS: Reset[] = ['readiness-gate', 'interlock', 'camera', 'scene-selection', 'point-cloud', 'alerts', 'command-bay'];

const TRANSITIONS: Record<string, { to: SessionStage; resets: Reset[] }> = {
  'mode-select/confirm-mode': { to: 'connection', resets: NEW_MODE_RESETS },
  'connection/establish': { to: 'live', resets: ['command-bay'] },
  'connection/back': {
    to: 'mode-select',
    resets: ['mode', 'connection-session', 'readiness-gate', 'interlock', 'emergency-stop', 'camera', 'scene-selection', 'point-cloud', 'command-bay'],
  },
  'live/end-session': { to: 'post-flight', resets: ['connection-session', 'readiness-gate', 'interlock', 'emergency-stop', 'camera', 'command-bay'] },
  'live/switch-mode': { to: 'connection', resets: NEW_MODE_RESETS },
  'post-flight/return': {
    to: 'mode-select',
    resets: ['mode', 'connection-session', 'readiness-gate', 'interlock', 'emergency-stop', 'camera', 'scene-selection', 'point-cloud', 'command-bay'],
  },
};

// The next stage and what it clears, or null when the event does not apply.
export function transition(from: SessionStage, event: StageEvent): { to: SessionStage; resets: Reset[] } | null {
  return TRANSITIONS[`${from}/${event}`] ?? null;
}

export function defaultWorkspace(mode: OperationMode): WorkspaceId {
  return mode === 'multi-uav' ? 'fleet' : 'operations';
}

export function visibleWorkspaces(
  stage: SessionStage,
  mode: OperationMode | null,
  gate: ReadinessGate | null,
  fleet: VehicleEntry[],
): WorkspaceId[] {
  if (stage !== 'live' && stage !== 'post-flight') return [];
  const noVideo =
    gate !== null &&
    gate.subjectIds.length > 0 &&
    !gate.subjectIds.some((id) => (fleet.find((v) => v.id === id)?.videoChannels.length ?? 0) > 0);
  return WORKSPACES.filter((id) => (id !== 'fleet' || mode === 'multi-uav') && (id !== 'video' || !noVideo));
}

