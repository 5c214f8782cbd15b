import type { VehicleEntry, VehicleRef } from './fleetModel';

// Vehicles go by the name of their agent id, so two vehicles with one agent id
// at different endpoints share a name ("UAV-01" twice). Wherever the page names
// one of them, it adds the endpoint it is reached at.

export interface VehicleName {
  title: string;
  // Set only while another known vehicle goes by the same name.
  endpoint: string | null;
}

// Another vehicle the page names beside the fleet, such as the one a connect dials.
export type NamedVehicle = VehicleRef & { title: string };

const knownVehicles = (fleet: readonly VehicleEntry[]): NamedVehicle[] =>
  fleet.flatMap((v) => (v.reach ? [{ ...v.reach, title: v.title }] : []));

export function vehicleName(
  vehicle: Pick<VehicleEntry, 'title' | 'reach'>,
  fleet: readonly VehicleEntry[],
  beside: readonly NamedVehicle[] = [],
): VehicleName {
  const reach = vehicle.reach;
  if (!reach) return { title: vehicle.title, endpoint: null };
  const clash = [...knownVehicles(fleet), ...beside].some((other) => other.title === vehicle.title && other.key !== reach.key);
  return { title: vehicle.title, endpoint: clash ? reach.endpoint : null };
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

// "UAV-01", or "UAV-01 (127.0.0.1:46083)" where the name is shared.
export function nameText(t: Translate, name: VehicleName): string {
  return name.endpoint === null ? name.title : t('shell.vehicleName.atEndpoint', { title: name.title, endpoint: name.endpoint });
}

// The entry's name as the page shows it beside the rest of the fleet.
export function shownName(t: Translate, vehicle: Pick<VehicleEntry, 'title' | 'reach'>, fleet: readonly VehicleEntry[]): string {
  return nameText(t, vehicleName(vehicle, fleet));
}
