import type { CorvexLeftCause, CorvexMonitorSnapshot, CorvexVehicleTelemetry } from '../bridge/types';
import { linkedVehicleOf } from '../monitor/linkedVehicle';

export type VehicleKind = 'UAV' | 'UGV';
export type VehiclePhase =
  | 'preflight'
  | 'mission-active'
  | 'degraded-vision'
  | 'obstacle-warning'
  | 'emergency-stop-pending'
  | 'emergency-stop-executed'
  // The linked vehicle before its first telemetry: it may be anywhere, in the air too.
  | 'unknown';
export type ArmState = 'armed' | 'standby' | 'unknown';
export type LinkState = 'connected' | 'degraded' | 'lost';
export type VideoState = 'live' | 'buffering' | 'lost' | 'idle';
export type GroupStatus = 'ready' | 'forming' | 'executing' | 'degraded';
export type Formation = 'triangle' | 'square' | 'line-abreast' | 'line-column' | 'circle' | 'figure-eight' | 'leader';

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export interface VideoChannel {
  id: string;
  label: string;
  source: string;
  state: VideoState;
  bitrateMbps: number;
}

// How a vehicle last seen armed or in the air came to be without this station,
// as the gateway recorded it.
export type LeftCause = CorvexLeftCause;

// A vehicle as the station reaches it: its agent id at its endpoint, as the page
// tells vehicles apart, and the endpoint to reach it at.
export interface VehicleRef {
  key: string;
  endpoint: string;
}

// The gateway's record of a vehicle it left armed or in the air.
export interface LeftInFlight extends VehicleRef {
  cause: LeftCause;
  // Its last report had it off the ground; else it had it armed.
  inAir: boolean;
  armed: boolean;
  leftAtMs: number;
  // The gateway's clock when the vehicle's last report kept there was taken
  // in; absent when the record does not tell.
  lastReportAtMs?: number;
  // This page saw another page or client stop the link or end the session that left it.
  elsewhere?: boolean;
}

// What the words for a leaving take from its record.
export type LossWords = Pick<LeftInFlight, 'cause' | 'inAir' | 'elsewhere'>;

export const lossWords = (left: LeftInFlight): LossWords => ({
  cause: left.cause,
  inAir: left.inAir,
  ...(left.elsewhere ? { elsewhere: true } : {}),
});

export interface VehicleEntry {
  id: string;
  title: string;
  kind: VehicleKind;
  navGroup: 'uav' | 'ugv';
  phase: VehiclePhase;
  armState: ArmState;
  failsafe: 'clear' | 'hold' | 'rtl';
  mappingState: 'locked' | 'drifting';
  telemetry: {
    roll: number;
    pitch: number;
    yaw: number;
    altitude: number;
    battery: number;
    vioConfidence: number;
    uwbSignal: number;
    linkQuality: number;
    depthFps: number;
    cameraTemp: number;
    downlinkMbps: number;
    uplinkMbps: number;
    payloadTemp: number;
    payloadLoad: number;
  };
  obstacleDistances: { front: number; left: number; right: number; rear: number; down: number };
  mission: {
    name: string;
    completion: number;
    currentIndex: number;
    steps: { id: string; label: string; state: 'complete' | 'current' | 'upcoming' }[];
  };
  lockReason: string;
  linkState: LinkState;
  locateSource: string;
  locateValidity: 'valid' | 'invalid';
  px4Mode: string;
  controlMode: string;
  batteryVoltage: number;
  spatial: { position: Vec3; target: Vec3; velocity: Vec3 };
  diagnostics: { cpuLoad: number; memoryUsage: number; cpuTemperature: number; onlineNodes: string[] };
  diagnosticCounters: {
    uavState: number;
    px4State: number;
    px4Parameter: number;
    ugvState: number;
    nodeData: number;
    computerStatus: number;
  };
  videoChannels: VideoChannel[];
  alertCount: number;
  // False until the link delivered real values; views show "no data" meanwhile.
  hasLiveData: boolean;
  // Off the ground as the autopilot last reported it; kept when the link goes.
  inAir: boolean;
  // A placeholder entry: every value is the page's own sample, none a vehicle's.
  sample: boolean;
  // The vehicle the station links or last linked here; absent for a placeholder
  // and for entry 0 before any session named a vehicle.
  reach?: VehicleRef;
  // The gateway's record of this vehicle as left armed or in the air, while it
  // holds one: until it is acknowledged, or linked again and heard from.
  left?: LeftInFlight;
}

export interface VehicleGroup {
  id: string;
  title: string;
  memberIds: string[];
  status: GroupStatus;
  formation: Formation;
  commandAck: string;
}

export const FORMATIONS: readonly Formation[] = ['triangle', 'square', 'line-abreast', 'line-column', 'circle', 'figure-eight', 'leader'];
export const LOW_BATTERY = 25;

interface Seed {
  id: string;
  kind: VehicleKind;
  phase: VehiclePhase;
  armState: 'armed' | 'standby';
  mappingState: 'locked' | 'drifting';
  attitude: [number, number, number];
  altitude: number;
  battery: number;
  quality: [number, number, number];
  down: number;
  link: LinkState;
  locate: [string, 'valid' | 'invalid'];
  modes: [string, string];
  voltage: number;
  position: [number, number, number];
  target: [number, number, number];
  vz: number;
  computer: [number, number, number];
  nodes: string[];
  counters: [number, number, number, number];
  alerts: number;
}

const vec = ([x, y, z]: [number, number, number]): Vec3 => ({ x, y, z });

function entry(seed: Seed): VehicleEntry {
  const [roll, pitch, yaw] = seed.attitude;
  const [vioConfidence, uwbSignal, linkQuality] = seed.quality;
  const [uavState, px4State, px4Parameter, ugvState] = seed.counters;
  return {
    id: seed.id,
    title: seed.id,
    kind: seed.kind,
    navGroup: seed.kind === 'UAV' ? 'uav' : 'ugv',
    phase: seed.phase,
    armState: seed.armState,
    failsafe: 'clear',
    mappingState: seed.mappingState,
    telemetry: {
      roll, pitch, yaw, altitude: seed.altitude, battery: seed.battery, vioConfidence, uwbSignal, linkQuality,
      depthFps: 28, cameraTemp: 44.5, downlinkMbps: 18.4, uplinkMbps: 8.2, payloadTemp: 39.6, payloadLoad: 36,
    },
    obstacleDistances: { front: 2.8, left: 2.1, right: 2.4, rear: 1.9, down: seed.down },
    mission: {
      name: seed.id,
      completion: 42,
      currentIndex: 1,
      steps: [
        { id: `${seed.id}-0`, label: '航点上传', state: 'complete' },
        { id: `${seed.id}-1`, label: '航点执行', state: 'current' },
        { id: `${seed.id}-2`, label: '返航待命', state: 'upcoming' },
      ],
    },
    lockReason: '飞行中锁定维护类写操作',
    linkState: seed.link,
    locateSource: seed.locate[0],
    locateValidity: seed.locate[1],
    px4Mode: seed.modes[0],
    controlMode: seed.modes[1],
    batteryVoltage: seed.voltage,
    spatial: { position: vec(seed.position), target: vec(seed.target), velocity: { x: 0.35, y: -0.12, z: seed.vz } },
    diagnostics: { cpuLoad: seed.computer[0], memoryUsage: seed.computer[1], cpuTemperature: seed.computer[2], onlineNodes: seed.nodes },
    diagnosticCounters: { uavState, px4State, px4Parameter, ugvState, nodeData: 105, computerStatus: 105 },
    videoChannels: [5.2, 6.2, 7.2, 8.2, 0, 0].map((bitrateMbps, index) => ({
      id: `${seed.id}-video-${index + 1}`,
      label: `视频${index + 1}`,
      source: `rtsp://video.local/${seed.id.toLowerCase()}/${index + 1}`,
      state: index < 4 ? 'live' : 'idle',
      bitrateMbps,
    })),
    alertCount: seed.alerts,
    hasLiveData: false,
    inAir: false,
    sample: true,
  };
}

const UAV_NODES = ['/uav_state', '/px4_bridge', '/waypoint_runner', '/video_stream'];

// Entry 0 stands for the linked vehicle: until its first telemetry it carries
// no flight values, an unknown phase and arm state, and a lost link, so nothing
// placeholder reads as live.
function liveSlot(seed: VehicleEntry): VehicleEntry {
  return {
    ...seed,
    sample: false,
    phase: 'unknown',
    armState: 'unknown',
    linkState: 'lost',
    px4Mode: '',
    // The link reports no link quality either.
    telemetry: {
      ...seed.telemetry,
      roll: Number.NaN,
      pitch: Number.NaN,
      yaw: Number.NaN,
      altitude: Number.NaN,
      battery: Number.NaN,
      linkQuality: Number.NaN,
    },
    batteryVoltage: Number.NaN,
    spatial: { position: { x: 0, y: 0, z: 0 }, target: { x: 0, y: 0, z: 0 }, velocity: { x: 0, y: 0, z: 0 } },
  };
}

const linkedTitle = (agentId: number, fallback: string) =>
  agentId !== 0 ? `UAV-${String(agentId).padStart(2, '0')}` : fallback;

export const vehicleTitle = (agentId: number): string => linkedTitle(agentId, '');

// Entry 0 once the link names another vehicle: nothing of the previous one carries over.
export function relinkedEntry(vehicle: VehicleEntry, agentId: number, reach: VehicleRef): VehicleEntry {
  const { left: _left, ...rest } = vehicle;
  return { ...liveSlot(rest), title: linkedTitle(agentId, vehicle.title), hasLiveData: false, inAir: false, reach };
}

// Entry 0 named after the vehicle a session names for the first time on this page.
export function namedEntry(vehicle: VehicleEntry, agentId: number, reach: VehicleRef): VehicleEntry {
  return { ...vehicle, title: linkedTitle(agentId, vehicle.title), reach };
}

// A vehicle that is no longer linked, as it last reported: a left vehicle's own entry.
export function reportedEntry(title: string, report: CorvexVehicleTelemetry, inAir: boolean): VehicleEntry {
  return { ...withReport({ ...initialFleet()[0], title }, report, inAir), linkState: 'lost' };
}

// The vehicle's values as this report gives them.
function withReport(vehicle: VehicleEntry, t: CorvexVehicleTelemetry, inAir: boolean): VehicleEntry {
  const position = { x: t.xM, y: t.yM, z: t.zM };
  return {
    ...vehicle,
    phase: t.armed ? 'mission-active' : 'preflight',
    armState: t.armed ? 'armed' : 'standby',
    px4Mode: t.flightMode !== '' ? t.flightMode : vehicle.px4Mode,
    telemetry: { ...vehicle.telemetry, yaw: (t.yawRad * 180) / Math.PI, altitude: t.zM, battery: t.batteryPercent },
    batteryVoltage: t.batteryVoltageV,
    inAir,
    spatial: {
      position,
      velocity: { x: t.vxMps, y: t.vyMps, z: t.vzMps },
      target: t.targetValid ? { x: t.targetXM, y: t.targetYM, z: t.targetZM } : position,
    },
    hasLiveData: true,
  };
}

export function initialFleet(): VehicleEntry[] {
  return [
    liveSlot(entry({
      id: 'UAV-01', kind: 'UAV', phase: 'mission-active', armState: 'armed', mappingState: 'locked', attitude: [1.2, -0.8, 90],
      altitude: 1.82, battery: 82, quality: [89, 87, 93], down: 1.2, link: 'connected', locate: ['RTK', 'valid'],
      modes: ['OFFBOARD', 'CMD_CONTROL'], voltage: 23.6, position: [1.2, 0.8, 1.82], target: [4.5, 2.2, 1.8], vz: 0.04,
      computer: [42.8, 58.1, 55.2], nodes: UAV_NODES, counters: [2451, 2448, 74, 0], alerts: 0,
    })),
    entry({
      id: 'UAV-02', kind: 'UAV', phase: 'preflight', armState: 'standby', mappingState: 'locked', attitude: [1.2, -0.8, 90],
      altitude: 0.18, battery: 67, quality: [89, 71, 93], down: 1.2, link: 'connected', locate: ['RTK', 'valid'],
      modes: ['POSCTL', 'CMD_CONTROL'], voltage: 22.1, position: [-1.7, 0.8, 0.18], target: [-3.2, 2.2, 1.8], vz: 0.04,
      computer: [42.8, 58.1, 55.2], nodes: UAV_NODES, counters: [2451, 2448, 74, 0], alerts: 0,
    }),
    entry({
      id: 'UGV-01', kind: 'UGV', phase: 'degraded-vision', armState: 'standby', mappingState: 'drifting', attitude: [0, 0, 35],
      altitude: 0, battery: 82, quality: [62, 87, 76], down: 0, link: 'degraded', locate: ['ODOM', 'invalid'],
      modes: ['GROUND_AUTO', 'POS_CONTROL'], voltage: 23.6, position: [1.2, 0.8, 0], target: [4.5, 2.2, 0], vz: 0,
      computer: [86.4, 58.1, 78.3], nodes: ['/ugv_state', '/astar_planner', '/wheel_odom'], counters: [0, 0, 0, 1887], alerts: 2,
    }),
  ];
}

export function initialGroups(): VehicleGroup[] {
  return [
    { id: 'fleet-alpha', title: 'Alpha 机群', memberIds: ['UAV-01', 'UAV-02'], status: 'executing', formation: 'triangle', commandAck: 'ack-received' },
  ];
}

// Landed states as the autopilot reports them: 1 on the ground; 2 in the air,
// 3 taking off and 4 landing are all off the ground; anything else says nothing.
export function inAirFromLandedState(landedState: number, previous: boolean): boolean {
  if (landedState === 1) return false;
  if (landedState >= 2 && landedState <= 4) return true;
  return previous;
}

export type FlightRisk = 'airborne' | 'armed';

// What leaving the linked vehicle alone would risk, by its last report; a
// placeholder or a vehicle that never reported carries none.
export function flightRisk(vehicle: Pick<VehicleEntry, 'hasLiveData' | 'inAir' | 'armState'>): FlightRisk | null {
  if (!vehicle.hasLiveData) return null;
  if (vehicle.inAir) return 'airborne';
  return vehicle.armState === 'armed' ? 'armed' : null;
}

// A vehicle's flight risk as the gateway's record and the live session tell it:
// one whose link went with no record of it left (the gateway saw it on the
// ground, or its record was acknowledged) has only the page's memory to say it flies.
export function knownFlightRisk(vehicle: Pick<VehicleEntry, 'hasLiveData' | 'inAir' | 'armState' | 'linkState' | 'left'>): FlightRisk | null {
  return vehicle.left || vehicle.linkState !== 'lost' ? flightRisk(vehicle) : null;
}

// The linked vehicle's link is gone while it was last armed or in the air.
export function lostInFlight(vehicle: Pick<VehicleEntry, 'hasLiveData' | 'inAir' | 'armState' | 'linkState'>): boolean {
  return vehicle.linkState === 'lost' && flightRisk(vehicle) !== null;
}

// Entry 0 as the latest snapshot describes it. The link follows the session
// both ways; flight values change only with telemetry.
export function applySnapshotToEntry(vehicle: VehicleEntry, snapshot: CorvexMonitorSnapshot): VehicleEntry {
  const linkState: LinkState = snapshot.peerReady ? (snapshot.telemetryFresh ? 'connected' : 'degraded') : 'lost';
  const t = snapshot.vehicleTelemetry;
  if (!t) return vehicle.linkState === linkState ? vehicle : { ...vehicle, linkState };
  const linked = linkedVehicleOf(snapshot);
  return {
    ...withReport(vehicle, t, inAirFromLandedState(t.landedState, vehicle.inAir)),
    title: linked ? linkedTitle(linked.agentId, vehicle.title) : vehicle.title,
    linkState,
  };
}

export function applySnapshotToFleet(fleet: VehicleEntry[], snapshot: CorvexMonitorSnapshot): VehicleEntry[] {
  if (fleet.length === 0) return fleet;
  const first = applySnapshotToEntry(fleet[0], snapshot);
  return first === fleet[0] ? fleet : [first, ...fleet.slice(1)];
}

export function findVehicle(fleet: VehicleEntry[], id: string | null): VehicleEntry | undefined {
  return fleet.find((vehicle) => vehicle.id === id);
}
