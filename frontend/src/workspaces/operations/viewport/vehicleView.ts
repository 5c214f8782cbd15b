import { lossWords, type LossWords, type VehicleEntry, type VehicleGroup } from '../../../fleet/fleetModel';
import { groupMembers } from '../../../fleet/fleetRules';
import { stationLoss } from '../../../fleet/leftVehicles';
import type { Vec3 } from '../../../pointCloud/types';

export interface VehicleView {
  id: string;
  title: string;
  kind: 'UAV' | 'UGV';
  linkState: 'connected' | 'degraded' | 'lost';
  px4Mode: string;
  position: Vec3;
  velocity: Vec3;
  yawDeg: number;
  target: Vec3;
  // The link is gone: drawn where it was last reported.
  lost: boolean;
  // How it came to fly without this station, while the gateway records it so.
  loss: LossWords | null;
  // A placeholder entry: drawn, but never as a connected vehicle.
  sample: boolean;
}

export interface GroupView {
  title: string;
  formation: VehicleGroup['formation'];
  memberCount: number;
  anomalies: number;
}

// What the 3D view draws of the fleet: the focused vehicle, or every member of the
// focused group, with the point the path starts from and the target it leads to.
export interface SceneSubject {
  vehicles: VehicleView[];
  focused: VehicleView;
  group: GroupView | null;
  // The focused vehicle's position, or the members' centroid under group focus.
  anchor: Vec3;
  // Null unless the link reports a valid target.
  target: Vec3 | null;
}

export interface SceneFocus {
  fleet: VehicleEntry[];
  group: VehicleGroup | null;
  focusedId: string;
  // The session is up with telemetry that reports a valid target.
  targetAvailable: boolean;
}

function view(entry: VehicleEntry): VehicleView {
  return {
    id: entry.id,
    title: entry.title,
    kind: entry.kind,
    linkState: entry.linkState,
    px4Mode: entry.px4Mode,
    position: entry.spatial.position,
    velocity: entry.spatial.velocity,
    yawDeg: entry.telemetry.yaw,
    target: entry.spatial.target,
    lost: entry.hasLiveData && entry.linkState === 'lost',
    loss: entry.left ? lossWords(entry.left) : null,
    sample: entry.sample,
  };
}

export function centroid(points: Vec3[]): Vec3 {
  const n = Math.max(points.length, 1);
  const sum = points.reduce((acc, p) => ({ x: acc.x + p.x, y: acc.y + p.y, z: acc.z + p.z }), { x: 0, y: 0, z: 0 });
  return { x: sum.x / n, y: sum.y / n, z: sum.z / n };
}

// Null until a drawn vehicle has reported over the link. A vehicle whose link
// went stays where it was last reported, marked lost; placeholder members are
// drawn beside it, marked as samples. Every vehicle flying without this station
// (its link lost, or released by the session in flight) is drawn beside what is
// in focus, where it was last reported; with nothing in focus to draw, the
// first of them takes the focus's place.
export function sceneSubject(focus: SceneFocus): SceneSubject | null {
  const { fleet } = focus;
  if (fleet.length === 0) return null;
  const focusedEntry = fleet.find((v) => v.id === focus.focusedId) ?? fleet[0];
  const members = focus.group ? groupMembers(focus.group, fleet) : [];
  // A group with no member in the fleet draws the focused vehicle alone.
  const group = members.length > 0 ? focus.group : null;
  const drawn = group ? members : [focusedEntry];
  const beside = fleet.filter((v) => v.hasLiveData && stationLoss(v) !== null && !drawn.includes(v)).map(view);
  if (!drawn.some((v) => v.hasLiveData)) {
    const [first] = beside;
    return first ? { vehicles: beside, focused: first, group: null, anchor: first.position, target: null } : null;
  }
  const focused = view(focusedEntry);
  if (group) {
    const vehicles = members.map(view);
    return {
      vehicles: [...vehicles, ...beside],
      focused,
      group: {
        title: group.title,
        formation: group.formation,
        memberCount: vehicles.length,
        anomalies: members.reduce((sum, m) => sum + m.alertCount, 0),
      },
      anchor: centroid(vehicles.map((v) => v.position)),
      target: focus.targetAvailable ? centroid(vehicles.map((v) => v.target)) : null,
    };
  }
  return {
    vehicles: [focused, ...beside],
    focused,
    group: null,
    anchor: focused.position,
    target: focus.targetAvailable ? focused.target : null,
  };
}

// Where the highlight ring goes: on a selected vehicle that is drawn, where it
// is now, since it moves after it was picked; else at the selection's own
// position, with vehicle data or for a point of the cloud.
export function highlightPosition(
  selection: { kind: string; id?: string; position?: Vec3 | null },
  subject: SceneSubject | null,
): Vec3 | null {
  const drawn = selection.kind === 'drone' ? subject?.vehicles.find((v) => v.id === selection.id) : undefined;
  if (drawn) return drawn.position;
  if (!selection.position) return null;
  return subject || selection.kind === 'point-cloud-point' ? selection.position : null;
}
