import { flightRisk, initialFleet, lostInFlight, relinkedEntry, type LeftCause, type VehicleEntry } from './fleetModel';

// Vehicles this station no longer links while their last report had them armed
// or in the air. The linked vehicle that loses its link stays entry 0; one the
// session leaves for another vehicle gets an entry of its own, with that report.

// Why the vehicle flies without this station, or null while it does not.
export function stationLoss(vehicle: Pick<VehicleEntry, 'left' | 'hasLiveData' | 'inAir' | 'armState' | 'linkState'>): LeftCause | null {
  if (vehicle.left) return vehicle.left.cause;
  return lostInFlight(vehicle) ? 'link-lost' : null;
}

export interface WithoutStation {
  id: string;
  title: string;
  cause: LeftCause;
}

// Every vehicle flying without this station, as last seen, in fleet order.
export function withoutStation(fleet: VehicleEntry[]): WithoutStation[] {
  return fleet.flatMap((vehicle) => {
    const cause = stationLoss(vehicle);
    return cause ? [{ id: vehicle.id, title: vehicle.title, cause }] : [];
  });
}

const PLACEHOLDERS = initialFleet().slice(1);

const withId = (vehicle: VehicleEntry, id: string) => (vehicle.id === id ? vehicle : { ...vehicle, id });

// Entry 0, then the placeholder slots, then left vehicles no slot takes. A slot
// holds the left vehicle of its placeholder's name; else, when the linked
// vehicle goes by that name, another left vehicle of its kind; else its
// placeholder, unless a real vehicle goes by that name. So no vehicle shows
// twice, and none the station has flown shows as a placeholder.
export function arrangeFleet(fleet: VehicleEntry[]): VehicleEntry[] {
  const [linked, ...rest] = fleet;
  if (!linked) return fleet;
  const pending = rest.filter((v) => v.left);
  const taken = new Set([linked.title, ...pending.map((v) => v.title)]);
  const slots = PLACEHOLDERS.map((placeholder) => ({
    placeholder: rest.find((v) => v.id === placeholder.id && v.sample) ?? placeholder,
    holder: undefined as VehicleEntry | undefined,
  }));
  const take = (slot: (typeof slots)[number], fits: (v: VehicleEntry) => boolean) => {
    const index = pending.findIndex((v) => v.kind === slot.placeholder.kind && fits(v));
    if (index >= 0) slot.holder = pending.splice(index, 1)[0];
  };
  for (const slot of slots) take(slot, (v) => v.title === slot.placeholder.title);
  for (const slot of slots) if (!slot.holder && slot.placeholder.title === linked.title) take(slot, () => true);
  const arranged = [
    linked,
    ...slots.flatMap(({ placeholder, holder }) =>
      holder ? [withId(holder, placeholder.id)] : taken.has(placeholder.title) ? [] : [placeholder],
    ),
    ...pending.map((v) => withId(v, `left:${v.left!.key}`)),
  ];
  return arranged.length === fleet.length && arranged.every((v, i) => v === fleet[i]) ? fleet : arranged;
}

export interface VehicleRef {
  key: string;
  endpoint: string;
}

// The fleet once the session names another vehicle than entry 0's (`previous`):
// entry 0 starts over for the new one; the previous one, last seen armed or in
// the air, keeps its report as left in flight; the new one is no longer left.
export function relinkFleet(fleet: VehicleEntry[], previous: VehicleRef | null, next: { key: string; agentId: number }): VehicleEntry[] {
  const [first, ...rest] = fleet;
  if (!first) return fleet;
  const kept = rest.filter((v) => v.left?.key !== next.key && v.left?.key !== previous?.key);
  const leaving: VehicleEntry[] =
    previous && flightRisk(first)
      ? [{ ...first, linkState: 'lost', left: { ...previous, cause: first.linkState === 'lost' ? 'link-lost' : 'released' } }]
      : [];
  return arrangeFleet([relinkedEntry(first, next.agentId), ...kept, ...leaving]);
}

// The operator has taken note of a left vehicle: it goes from the page.
export function acknowledgeLeft(fleet: VehicleEntry[], id: string): VehicleEntry[] {
  const kept = fleet.filter((v, index) => index === 0 || !v.left || v.id !== id);
  return kept.length === fleet.length ? fleet : arrangeFleet(kept);
}
