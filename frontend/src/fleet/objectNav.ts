import { LOW_BATTERY, type VehicleEntry, type VehicleGroup } from './fleetModel';
import { shownLinkState, type ShownLinkState } from './sampleData';

export const WATCH_BATTERY = 45;

// The session's vehicles in the navigation. Subjects that name no entry (a
// discovered device's own name) leave the linked vehicle's kind in view, so
// the operator can still reach the fleet. A vehicle left in flight is listed
// whatever the subjects.
export function navVehicles(fleet: VehicleEntry[], subjectIds: readonly string[], kind: 'UAV' | 'UGV'): VehicleEntry[] {
  const named = fleet.filter((v) => subjectIds.includes(v.id));
  const listed = named.length > 0 ? named : fleet.filter((v) => v.kind === kind);
  return [...listed, ...fleet.filter((v) => v.left && !listed.includes(v))];
}

// The groups of the session's vehicles; one flying without this station, listed beside them, decides none.
export function navGroups(groups: VehicleGroup[], vehicles: VehicleEntry[]): VehicleGroup[] {
  const session = vehicles.filter((v) => !v.left);
  if (session.length === 0) return [];
  return groups.filter((g) => session.every((v) => g.memberIds.includes(v.id)));
}

const returning = (v: VehicleEntry) => v.failsafe !== 'clear' || v.px4Mode === 'AUTO.RTL';
const lowBattery = (v: VehicleEntry) => v.telemetry.battery <= LOW_BATTERY;
const obstacle = (v: VehicleEntry) => v.phase === 'obstacle-warning';

export function navPriority(v: VehicleEntry, focusedId: string | null): number {
  if (v.linkState === 'lost') return 0;
  if (returning(v)) return 1;
  if (lowBattery(v)) return 2;
  if (v.linkState === 'degraded') return 3;
  if (obstacle(v) || v.alertCount > 0) return 4;
  if (v.id === focusedId) return 5;
  return 6;
}

// Most urgent first; equal ones keep fleet order (Array.sort is stable).
export function orderNavVehicles(vehicles: VehicleEntry[], focusedId: string | null): VehicleEntry[] {
  return [...vehicles].sort((a, b) => navPriority(a, focusedId) - navPriority(b, focusedId));
}

export type BatteryHealth = 'critical' | 'watch' | 'normal';

// Null while the vehicle has reported no battery.
export function batteryHealth(battery: number): BatteryHealth | null {
  if (Number.isNaN(battery)) return null;
  return battery <= LOW_BATTERY ? 'critical' : battery <= WATCH_BATTERY ? 'watch' : 'normal';
}

export type HealthTone = 'red' | 'warm-gray' | 'green' | 'gray';

// A battery's health as a tag tone: a placeholder's, or one last reported before
// the link went, is no live reading and never shows green.
export function batteryHealthTone(health: BatteryHealth, vehicle: Pick<VehicleEntry, 'sample' | 'linkState'>): HealthTone {
  if (health === 'critical') return 'red';
  if (health === 'watch') return 'warm-gray';
  return vehicle.sample || vehicle.linkState === 'lost' ? 'gray' : 'green';
}

export type ActionBasis =
  | { kind: 'linkLost'; linkQuality: number }
  | { kind: 'returning'; failsafe: VehicleEntry['failsafe']; px4Mode: string }
  | { kind: 'obstacle'; front: number }
  | { kind: 'lowBattery'; battery: number }
  | { kind: 'nominal' };

export function actionBasis(v: VehicleEntry): ActionBasis {
  if (v.linkState === 'lost') return { kind: 'linkLost', linkQuality: v.telemetry.linkQuality };
  if (returning(v)) return { kind: 'returning', failsafe: v.failsafe, px4Mode: v.px4Mode };
  if (obstacle(v)) return { kind: 'obstacle', front: v.obstacleDistances.front };
  if (lowBattery(v)) return { kind: 'lowBattery', battery: v.telemetry.battery };
  return { kind: 'nominal' };
}

export type GroupResponse =
  | 'reviewMemberRtl'
  | 'restoreLinks'
  | 'clearMemberObstacle'
  | 'recoverLowBatteryMember'
  | 'reviewAnomalies'
  | 'monitorFormation';

export function groupResponse(members: VehicleEntry[]): GroupResponse {
  if (members.some(returning)) return 'reviewMemberRtl';
  if (members.some((m) => shownLinkState(m) !== 'connected')) return 'restoreLinks';
  if (members.some(obstacle)) return 'clearMemberObstacle';
  if (members.some(lowBattery)) return 'recoverLowBatteryMember';
  if (members.some((m) => m.alertCount > 0)) return 'reviewAnomalies';
  return 'monitorFormation';
}

const LINK_RANK: Record<ShownLinkState, number> = { unknown: 0, lost: 0, degraded: 1, connected: 2 };

export interface GroupSummary {
  memberCount: number;
  weakestLink: VehicleEntry | null;
  lowestBattery: number;
  alerts: number;
  returningMember: VehicleEntry | null;
  response: GroupResponse;
  basis: ActionBasis;
  missionCompletion: number;
  // Members that need attention, in member order.
  attention: VehicleEntry[];
  linked: number;
  armed: number;
  failsafe: number;
}

export function needsAttention(v: VehicleEntry): boolean {
  return v.alertCount > 0 || shownLinkState(v) !== 'connected' || obstacle(v) || lowBattery(v) || returning(v);
}

export function groupSummary(members: VehicleEntry[]): GroupSummary {
  const rank = (v: VehicleEntry) => LINK_RANK[shownLinkState(v)];
  const weakestLink = members.reduce<VehicleEntry | null>(
    (worst, m) =>
      !worst ||
      rank(m) < rank(worst) ||
      (rank(m) === rank(worst) && m.telemetry.linkQuality < worst.telemetry.linkQuality)
        ? m
        : worst,
    null,
  );
  const batteries = members.map((m) => m.telemetry.battery).filter((b) => !Number.isNaN(b));
  const firstIssue = members.map(actionBasis).find((b) => b.kind !== 'nominal');
  return {
    memberCount: members.length,
    weakestLink,
    lowestBattery: batteries.length > 0 ? Math.min(...batteries) : Number.NaN,
    alerts: members.reduce((sum, m) => sum + m.alertCount, 0),
    returningMember: members.find(returning) ?? null,
    response: groupResponse(members),
    basis: firstIssue ?? { kind: 'nominal' },
    missionCompletion: members.length > 0 ? members.reduce((sum, m) => sum + m.mission.completion, 0) / members.length : 0,
    attention: members.filter(needsAttention),
    linked: members.filter((m) => shownLinkState(m) === 'connected').length,
    armed: members.filter((m) => m.armState === 'armed').length,
    failsafe: members.filter((m) => m.failsafe !== 'clear').length,
  };
}

// The largest distance between two members, in metres.
export function formationSpread(members: VehicleEntry[]): number {
  let spread = 0;
  for (let i = 0; i < members.length; i += 1) {
    for (let j = i + 1; j < members.length; j += 1) {
      const a = members[i].spatial.position;
      const b = members[j].spatial.position;
      spread = Math.max(spread, Math.hypot(a.x - b.x, a.y - b.y, a.z - b.z));
    }
  }
  return spread;
}

// Speed over ground and climb, in m/s.
export function speed(v: VehicleEntry): number {
  const { x, y, z } = v.spatial.velocity;
  return Math.hypot(x, y, z);
}
