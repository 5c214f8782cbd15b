import type { VehicleEntry } from '../../../fleet/fleetModel';
import type { CommandSubject } from './availability';

// The command bay flies the linked vehicle, fleet entry 0.
export function subjectFromEntry(vehicle: VehicleEntry): CommandSubject {
  return {
    id: vehicle.title,
    kind: vehicle.kind,
    phase: vehicle.phase,
    armState: vehicle.armState,
    failsafe: vehicle.failsafe,
    linkState: vehicle.linkState,
    battery: vehicle.telemetry.battery,
  };
}
