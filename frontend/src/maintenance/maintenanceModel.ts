import type { ConnectionCandidate } from '../monitor/monitorRules';

export type WaypointStatus = 'draft' | 'uploaded' | 'executing' | 'complete';

export interface WaypointRow {
  id: string;
  x: number;
  y: number;
  z: number;
  yaw: number;
  speed: number;
  status: WaypointStatus;
}

// Acknowledgements share the emergency-stop status words.
export type MaintenanceAck = 'idle' | 'ack-received';

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface FenceBounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
  visible: boolean;
}

export type DeviceDiscoveryState = 'idle' | 'scanning' | 'complete';
export type MaintenanceDeviceStatus = 'discovered' | 'connecting' | 'connected';

// A connection candidate, with the local "connecting" mark while a connect is under way.
export type MaintenanceDevice = Omit<ConnectionCandidate, 'status'> & { status: MaintenanceDeviceStatus };

export interface MaintenanceScript {
  id: string;
  label: string;
  mode: 'real';
  command: string;
}

export interface MaintenanceDemo {
  id: string;
  label: string;
  command: string;
}

export type MaintenanceLock = 'clear' | 'flight-lock' | 'operator-lock';
export type OtaFlow = 'idle' | 'staged' | 'uploading' | 'ready-to-switch';
export type OtaCompatibility = 'validated' | 'warning' | 'blocked';

export interface OtaVersionRow {
  id: string;
  component: string;
  currentVersion: string;
  targetVersion: string;
  compatibility: OtaCompatibility;
}

export interface OtaPlan {
  maintenanceLock: MaintenanceLock;
  flow: OtaFlow;
  packageVersion: string;
  packageChecksum: string;
  versions: OtaVersionRow[];
}

export type ParameterSource = 'operator-draft' | 'airframe' | 'live-sync' | 'firmware-default';
export type ParameterApplyState = 'pending' | 'applied' | 'blocked';

export interface ParameterDiff {
  id: string;
  name: string;
  source: ParameterSource;
  draftValue: string;
  appliedValue: string;
  applyState: ParameterApplyState;
}

export interface MaintenanceWorkbench {
  waypointRows: WaypointRow[];
  waypointAck: MaintenanceAck;
  scriptAck: MaintenanceAck;
  demoAck: MaintenanceAck;
  rtkOrigin: Point3;
  mapPointAltitude: number;
  fenceBounds: FenceBounds;
  deviceDiscoveryState: DeviceDiscoveryState;
  devices: MaintenanceDevice[];
  scripts: MaintenanceScript[];
  demos: MaintenanceDemo[];
  otaPlan: OtaPlan;
  parameterDiffs: ParameterDiff[];
}

// The page's fixed maintenance data; no host supplies it.
export function initialMaintenanceWorkbench(): MaintenanceWorkbench {
  return {
    waypointRows: [
      { id: 'WP-01', x: 0, y: 0, z: 1.2, yaw: 0, speed: 0.8, status: 'uploaded' },
      { id: 'WP-02', x: 3.2, y: 1.4, z: 1.8, yaw: 90, speed: 1.0, status: 'executing' },
      { id: 'WP-03', x: 5.4, y: -1.2, z: 1.5, yaw: 180, speed: 0.9, status: 'draft' },
    ],
    waypointAck: 'idle',
    scriptAck: 'idle',
    demoAck: 'idle',
    rtkOrigin: { x: 31.230416, y: 121.473701, z: 4.2 },
    mapPointAltitude: 1.8,
    fenceBounds: { minX: -6, maxX: 8, minY: -4, maxY: 6, visible: true },
    deviceDiscoveryState: 'idle',
    devices: [],
    scripts: [{ id: 'script-real', label: '定位健康检查', mode: 'real', command: 'rosrun tolvane_gcs health_check.py' }],
    demos: [{ id: 'demo-waypoint', label: '航点任务 Demo', command: 'roslaunch tolvane_uav waypoint_demo.launch' }],
    otaPlan: {
      maintenanceLock: 'flight-lock',
      flow: 'staged',
      packageVersion: 'tolvane-bundle-2026.04.23',
      packageChecksum: '7fd1-a90e-42cc',
      versions: [
        { id: 'ota-fcu', component: 'PX4 FCU', currentVersion: '1.14.3', targetVersion: '1.14.4-rc1', compatibility: 'warning' },
        { id: 'ota-onboard', component: 'Onboard Agent', currentVersion: '2.3.8', targetVersion: '2.4.0', compatibility: 'validated' },
        { id: 'ota-vision', component: 'Vision Bridge', currentVersion: '1.8.2', targetVersion: '1.8.2', compatibility: 'validated' },
        { id: 'ota-payload', component: 'Payload Service', currentVersion: '0.9.4', targetVersion: '1.0.0', compatibility: 'blocked' },
      ],
    },
    parameterDiffs: [
      { id: 'param-com-of-loss-t', name: 'COM_OF_LOSS_T', source: 'operator-draft', draftValue: '0.5', appliedValue: '1.0', applyState: 'pending' },
      { id: 'param-mpc-acc-hor', name: 'MPC_ACC_HOR', source: 'airframe', draftValue: '2.5', appliedValue: '2.5', applyState: 'applied' },
      { id: 'param-rtl-return-alt', name: 'RTL_RETURN_ALT', source: 'live-sync', draftValue: '12.0', appliedValue: '8.0', applyState: 'blocked' },
    ],
  };
}
