import type { CorvexMonitorSnapshot } from '../../../bridge/types';
import type { Vec3 } from '../../../pointCloud/types';

export interface VehicleView {
  id: string;
  kind: 'UAV' | 'UGV';
  linkState: 'connected' | 'degraded' | 'lost';
  px4Mode: string;
  position: Vec3;
  velocity: Vec3;
  yawDeg: number;
  target: Vec3 | null;
}

// The live vehicle as the view draws it: only with a ready session and telemetry.
export function vehicleFromSnapshot(snapshot: CorvexMonitorSnapshot | null, id: string): VehicleView | null {
  const telemetry = snapshot?.vehicleTelemetry;
  if (!snapshot?.peerReady || !telemetry) return null;
  return {
    id,
    kind: 'UAV',
    linkState: 'connected',
    px4Mode: telemetry.flightMode,
    position: { x: telemetry.xM, y: telemetry.yM, z: telemetry.zM },
    velocity: { x: telemetry.vxMps, y: telemetry.vyMps, z: telemetry.vzMps },
    yawDeg: (telemetry.yawRad * 180) / Math.PI,
    target: telemetry.targetValid ? { x: telemetry.targetXM, y: telemetry.targetYM, z: telemetry.targetZM } : null,
  };
}
