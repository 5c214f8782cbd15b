import type { CorvexLeftVehicle } from '../bridge/types';
import { initialFleet, reportedEntry, vehicleTitle, type LeftInFlight, type VehicleEntry } from './fleetModel';

// Vehicles this station left while their last report had them armed or in the
// air, as the gateway records them: every page and window of the gateway shows
// the same, after a reload too. Entry 0 carries the record of its own vehicle;
// every other recorded vehicle gets an entry of its own, with its last report.

// How the vehicle came to fly without this station, or null while the gateway holds no record of it.
export function stationLoss(vehicle: Pick<VehicleEntry, 'left'>): LeftInFlight | null {
  return vehicle.left ?? null;
}

export interface WithoutStation {
  id: string;
  loss: LeftInFlight;
}

// Every vehicle flying without this station, in fleet order.
export function withoutStation(fleet: VehicleEntry[]): WithoutStation[] {
  return fleet.flatMap((vehicle) => (vehicle.left ? [{ id: vehicle.id, loss: vehicle.left }] : []));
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

// Tells whether a leaving was done from another page or client, as far as this page saw it.
export type DoneElsewhere = (record: CorvexLeftVehicle) => boolean;

const nowhereElse: DoneElsewhere = () => false;

const recordOf = (record: CorvexLeftVehicle, elsewhere: DoneElsewhere): LeftInFlight => ({
  key: record.key,
  endpoint: `${record.remoteIp}:${record.remoteTcpPort}`,
  cause: record.cause,
  inAir: record.inAir,
  armed: record.armed,
  leftAtMs: record.leftAtMs,
  ...(record.lastState.receivedAtMs > 0 ? { lastReportAtMs: record.lastState.receivedAtMs } : {}),
  ...(elsewhere(record) ? { elsewhere: true } : {}),
});

const sameRecord = (a: LeftInFlight | undefined, b: LeftInFlight) =>
  !!a &&
  a.key === b.key &&
  a.endpoint === b.endpoint &&
  a.cause === b.cause &&
  a.inAir === b.inAir &&
  a.armed === b.armed &&
  a.leftAtMs === b.leftAtMs &&
  a.lastReportAtMs === b.lastReportAtMs &&
  a.elsewhere === b.elsewhere;

// A left vehicle's own entry, from its last report; the one shown before stays while its record is the same.
function leftEntry(record: CorvexLeftVehicle, shown: VehicleEntry | undefined, elsewhere: DoneElsewhere): VehicleEntry {
  const left = recordOf(record, elsewhere);
  if (shown && sameRecord(shown.left, left)) return shown;
  const title = vehicleTitle(record.agentId) || left.endpoint;
  return { ...reportedEntry(title, record.lastState, record.inAir), reach: { key: left.key, endpoint: left.endpoint }, left };
}

// Entry 0 with the record of its own vehicle, or without one once the record
// ended. Before it has reported on this page, it shows the recorded last report.
function carryRecord(first: VehicleEntry, record: CorvexLeftVehicle | undefined, elsewhere: DoneElsewhere): VehicleEntry {
  if (!record) {
    if (!first.left) return first;
    const { left: _ended, ...rest } = first;
    return rest;
  }
  const left = recordOf(record, elsewhere);
  if (first.hasLiveData) return sameRecord(first.left, left) ? first : { ...first, left };
  const reported = reportedEntry(first.title, record.lastState, record.inAir);
  return { ...reported, id: first.id, reach: first.reach, linkState: first.linkState, left };
}

// The fleet as the gateway's record of left vehicles has it. Gives back the same
// list when nothing changed.
export function withLeftRecord(
  fleet: VehicleEntry[],
  records: readonly CorvexLeftVehicle[],
  elsewhere: DoneElsewhere = nowhereElse,
): VehicleEntry[] {
  const [first, ...rest] = fleet;
  if (!first) return fleet;
  const ownKey = first.reach?.key;
  const linked = carryRecord(first, records.find((record) => record.key === ownKey), elsewhere);
  const shown = new Map(rest.flatMap((v) => (v.left ? [[v.left.key, v] as const] : [])));
  const others = records.filter((record) => record.key !== ownKey).map((record) => leftEntry(record, shown.get(record.key), elsewhere));
  const next = arrangeFleet([linked, ...rest.filter((v) => !v.left), ...others]);
  return next.length === fleet.length && next.every((v, i) => v === fleet[i]) ? fleet : next;
}

// The operation record of a vehicle the station has just left, by its cause.
const LEFT_LOG = {
  'link-lost': { code: 'LINK-410', severity: 'error', says: 'link lost' },
  released: { code: 'LINK-411', severity: 'error', says: 'released by a switch or another client' },
  stopped: { code: 'LINK-412', severity: 'warning', says: 'left when the operator stopped the link' },
  'session-ended': { code: 'LINK-413', severity: 'warning', says: 'left when the operator ended the session' },
  exited: { code: 'LINK-414', severity: 'error', says: "left when the station's program exited" },
  aborted: { code: 'LINK-415', severity: 'error', says: "left when the station's program ended without stopping" },
} as const;

export function leftLogLine(title: string, loss: LeftInFlight): { code: string; severity: 'error' | 'warning'; message: string } {
  const { code, severity, says } = LEFT_LOG[loss.cause];
  const where = loss.inAir ? 'in the air' : 'armed';
  const from = loss.elsewhere ? ' from another page or client' : '';
  return {
    code,
    severity,
    message: `${title} at ${loss.endpoint} ${says}${from} while ${where}; it flies on without this station. Last known position kept.`,
  };
}
