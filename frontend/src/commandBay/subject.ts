import type { VehicleEntry } from '../fleet/fleetModel';
import { UNKNOWN_PHASE, type CommandSubject } from './availability';

export interface SubjectReach {
  // Entry 0, the one vehicle the link reaches.
  linked: boolean;
  // Telemetry has arrived, so phase and arm state are the vehicle's own.
  stateKnown: boolean;
  // The linked vehicle's last telemetry is no longer fresh.
  stateStale: boolean;
}

export function reachOf(linked: boolean, telemetryArrived: boolean, telemetryStale = false): SubjectReach {
  return { linked, stateKnown: !linked || telemetryArrived, stateStale: linked && telemetryArrived && telemetryStale };
}

// The command bay flies the linked vehicle, fleet entry 0; any other entry is
// out of reach, as if its link were lost. Without a reach the entry is read as
// it stands, which serves rules that only rank commands.
export function subjectFromEntry(vehicle: VehicleEntry, reach: SubjectReach = { linked: true, stateKnown: true, stateStale: false }): CommandSubject {
  return {
    id: vehicle.title,
    kind: vehicle.kind,
    phase: reach.stateKnown ? vehicle.phase : UNKNOWN_PHASE,
    armState: reach.stateKnown ? vehicle.armState : 'unknown',
    failsafe: vehicle.failsafe,
    linkState: reach.linked ? vehicle.linkState : 'lost',
    battery: vehicle.telemetry.battery,
    linked: reach.linked,
    stateStale: reach.stateStale,
    // A vehicle that reported once and whose link is gone; a placeholder reported nothing.
    lastKnown: reach.stateKnown && vehicle.hasLiveData && !vehicle.sample && (!reach.linked || vehicle.linkState === 'lost'),
  };
}

// The focused vehicle as the bay sees it, or null when the focus names no entry.
export function baySubject(
  fleet: VehicleEntry[],
  focusId: string,
  telemetryArrived: boolean,
  telemetryStale = false,
): CommandSubject | null {
  const index = fleet.findIndex((vehicle) => vehicle.id === focusId);
  if (index < 0) return null;
  return subjectFromEntry(fleet[index], reachOf(index === 0, telemetryArrived, telemetryStale));
}
