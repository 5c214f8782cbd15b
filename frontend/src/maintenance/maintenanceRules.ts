import type { CorvexMonitorSnapshot } from '../bridge/types';
import { uavCandidates } from '../monitor/monitorRules';
import type {
  FenceBounds,
  MaintenanceDevice,
  MaintenanceDeviceStatus,
  MaintenanceWorkbench,
  Point3,
  WaypointRow,
} from './maintenanceModel';

// Every applied snapshot brings the device list; only UAVs are kept.
export function workbenchFromSnapshot(workbench: MaintenanceWorkbench, snapshot: CorvexMonitorSnapshot): MaintenanceWorkbench {
  const devices = uavCandidates(snapshot);
  return {
    ...workbench,
    devices,
    deviceDiscoveryState: devices.length > 0 ? 'complete' : workbench.deviceDiscoveryState,
  };
}

export function withDeviceStatus(devices: MaintenanceDevice[], ids: readonly string[], status: MaintenanceDeviceStatus): MaintenanceDevice[] {
  return devices.map((device) => (ids.includes(device.id) ? { ...device, status } : device));
}

export function uploadDrafts(rows: WaypointRow[]): WaypointRow[] {
  return rows.map((row) => (row.status === 'draft' ? { ...row, status: 'uploaded' } : row));
}

export function formatRtkOrigin(origin: Point3): string {
  return [origin.x.toFixed(6), origin.y.toFixed(6), origin.z.toFixed(1)].join(', ');
}

export function formatFenceBounds(bounds: FenceBounds): string {
  return `X[${bounds.minX}, ${bounds.maxX}] Y[${bounds.minY}, ${bounds.maxY}]`;
}
