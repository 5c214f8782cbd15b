import type { CorvexVehicleTelemetry } from '../bridge/types';
import type { CommandLock } from './availability';
import type { Target } from './confirmation';

// The local frame is east-north-up with the ground plane at z = 0; the vehicle
// cannot fly below it.
export const GROUND_PLANE_Z_M = 0;

export type GoToReview = { kind: 'invalid' } | { kind: 'below-ground' } | { kind: 'target'; target: Target };

function parse(text: string): number {
  return text.trim() === '' ? Number.NaN : Number(text);
}

export function reviewGoToFields(fields: { x: string; y: string; z: string }): GoToReview {
  const [xM, yM, zM] = [fields.x, fields.y, fields.z].map(parse);
  if (![xM, yM, zM].every(Number.isFinite)) return { kind: 'invalid' };
  return targetReview({ xM, yM, zM });
}

// A target the vehicle can fly, or why not.
export function targetReview(target: Target): GoToReview {
  if (![target.xM, target.yM, target.zM].every(Number.isFinite)) return { kind: 'invalid' };
  if (target.zM < GROUND_PLANE_Z_M) return { kind: 'below-ground' };
  return { kind: 'target', target };
}

export function distanceToTarget(telemetry: CorvexVehicleTelemetry, target: Target): number {
  return Math.hypot(telemetry.xM - target.xM, telemetry.yM - target.yM, telemetry.zM - target.zM);
}

export interface GoToGate {
  linked: boolean;
  peerReady: boolean;
  authorityState: string | undefined;
  telemetryFresh: boolean;
  telemetryArrived: boolean;
  busy: boolean;
}

// The go-to form flies the linked vehicle only, with control held, fresh
// telemetry and no operation of the page in flight.
export function goToLock(gate: GoToGate): CommandLock | null {
  if (!gate.linked || !gate.peerReady) return { kind: 'link-lost' };
  if (gate.authorityState !== 'CONTROLLER') return { kind: 'authority-required' };
  if (gate.busy) return { kind: 'monitor-busy' };
  if (!gate.telemetryFresh) return { kind: gate.telemetryArrived ? 'telemetry-stale' : 'awaiting-telemetry' };
  return null;
}
