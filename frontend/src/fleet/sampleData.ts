import type { LinkState, VehicleEntry } from './fleetModel';

// The page's fleet model mixes what the link reports with placeholder values.
// Views ask here which is which: a placeholder value carries a sample mark and
// is never shown as connected or live.

export type ShownLinkState = LinkState | 'unknown';

// A placeholder entry has no link to this station, whatever its sample says.
export function shownLinkState(vehicle: Pick<VehicleEntry, 'sample' | 'linkState'>): ShownLinkState {
  return vehicle.sample ? 'unknown' : vehicle.linkState;
}

// The kinds of values an entry shows.
export type EntryValue =
  | 'identity'
  | 'flight' // phase, arm state, mode, attitude, altitude, battery, position, velocity, target
  | 'link'
  | 'linkQuality'
  | 'locate'
  | 'failsafe'
  | 'mission'
  | 'alerts'
  | 'diagnostics'
  | 'video';

// What the link reports for the linked entry; nothing else has a source.
const LINKED_VALUES: readonly EntryValue[] = ['identity', 'flight', 'link'];

export function isSampleValue(vehicle: Pick<VehicleEntry, 'sample'>, value: EntryValue): boolean {
  return vehicle.sample || !LINKED_VALUES.includes(value);
}

// A sample keeps its warnings but never reads as healthy or live.
export function sampleTone<T extends string>(tone: T, sample: boolean): T | 'gray' {
  return sample && (tone === 'green' || tone === 'blue') ? 'gray' : tone;
}
