import type { CorvexMonitorSnapshot } from '../../../bridge/types';
import type { CommandSubject } from './availability';

// The single live vehicle as the snapshot describes it, until the fleet model
// supplies its entry 0. Without telemetry it counts as on the ground, battery unknown.
export function subjectFromSnapshot(snapshot: CorvexMonitorSnapshot | null): CommandSubject | null {
  if (!snapshot) return null;
  const telemetry = snapshot.vehicleTelemetry;
  const agentId = snapshot.config.agentId;
  return {
    id: agentId ? `UAV-${String(agentId).padStart(2, '0')}` : 'UAV-01',
    kind: 'UAV',
    phase: telemetry?.armed ? 'mission-active' : 'preflight',
    armState: telemetry?.armed ? 'armed' : 'standby',
    failsafe: 'clear',
    linkState: snapshot.peerReady ? 'connected' : 'lost',
    battery: telemetry?.batteryPercent ?? Number.NaN,
  };
}
