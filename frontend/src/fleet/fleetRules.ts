import { LOW_BATTERY, type Vec3, type VehicleEntry, type VehicleGroup, type VideoChannel } from './fleetModel';
import { isSampleValue, shownLinkState } from './sampleData';

export type GroupLock = { reason: 'linkRisk' | 'lowBattery' | 'memberAlert'; droneId: string };

// The first member that blocks group commands, in member order per rule.
export function groupCommandLock(members: VehicleEntry[]): GroupLock | null {
  const rules: [GroupLock['reason'], (v: VehicleEntry) => boolean][] = [
    ['linkRisk', (v) => shownLinkState(v) !== 'connected'],
    ['lowBattery', (v) => v.telemetry.battery <= LOW_BATTERY],
    ['memberAlert', (v) => v.alertCount > 0],
  ];
  for (const [reason, applies] of rules) {
    const member = members.find(applies);
    if (member) return { reason, droneId: member.id };
  }
  return null;
}

// What picking a vehicle selects in the scene, by a click on it or by focusing it:
// the position puts the highlight ring on it.
export function vehicleSelection(vehicle: Pick<VehicleEntry, 'id' | 'title' | 'kind' | 'px4Mode'> & { position: Vec3 }) {
  return {
    kind: 'drone' as const,
    id: vehicle.id,
    title: vehicle.title,
    position: vehicle.position,
    detail: `${vehicle.kind} · ${vehicle.px4Mode}`,
  };
}

// A picked vehicle's position and mode are placeholders unless it is the linked entry.
export function selectionIsSample(selection: { kind: string; id?: string }, fleet: Pick<VehicleEntry, 'id' | 'sample'>[]): boolean {
  if (selection.kind !== 'drone') return false;
  const vehicle = fleet.find((v) => v.id === selection.id);
  return vehicle !== undefined && isSampleValue(vehicle, 'flight');
}

export function groupMembers(group: VehicleGroup, fleet: VehicleEntry[]): VehicleEntry[] {
  return group.memberIds.flatMap((id) => fleet.filter((v) => v.id === id));
}

export type Health = 'ready' | 'attention' | 'critical';
export type NextStep = 'restoreLink' | 'restoreNodes' | 'reviewAlerts' | 'watch';

export function vehicleHealth(
  vehicle: Pick<VehicleEntry, 'linkState' | 'sample' | 'alertCount' | 'diagnostics'>,
): { state: Health; next: NextStep } {
  const nodes = vehicle.diagnostics.onlineNodes.length;
  const link = shownLinkState(vehicle);
  // A placeholder's link is unknown, not lost: it asks for attention, it does not block.
  const linkRed = link === 'lost';
  const state: Health = linkRed || nodes === 0 ? 'critical' : link !== 'connected' || vehicle.alertCount > 0 ? 'attention' : 'ready';
  const next: NextStep =
    link !== 'connected' ? 'restoreLink' : nodes === 0 ? 'restoreNodes' : vehicle.alertCount > 0 ? 'reviewAlerts' : 'watch';
  return { state, next };
}

export interface VideoTile {
  member: string | null;
  title: string;
  channel: VideoChannel;
}

export const LAYOUT_SIZE = { single: 1, dual: 2, quad: 4, six: 6 } as const;

type VideoSource = Pick<VehicleEntry, 'title' | 'videoChannels'>;

export function videoTiles(members: VideoSource[] | null, vehicle: VideoSource): VideoTile[] {
  if (members) {
    return members.flatMap((m) => m.videoChannels.map((channel) => ({ member: m.title, title: `${m.title} / ${channel.label}`, channel })));
  }
  return vehicle.videoChannels.map((channel) => ({ member: null, title: channel.label, channel }));
}

// The workbench draws the operator's eye to recovery while this holds for the focused vehicle.
export function recoveryEmphasis(vehicle: VehicleEntry): boolean {
  return vehicle.phase === 'obstacle-warning' || vehicle.telemetry.battery <= LOW_BATTERY || vehicle.failsafe === 'rtl';
}
