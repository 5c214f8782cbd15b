import { describe, expect, it } from 'vitest';
import { initialFleet } from './fleetModel';
import { isSampleValue, sampleTone, shownLinkState, type EntryValue } from './sampleData';

const [linked, placeholder, ugv] = initialFleet();

describe('sample values', () => {
  it.each([
    ['the linked entry, lost', linked, 'lost'],
    ['the linked entry, connected', { ...linked, linkState: 'connected' as const }, 'connected'],
    ['a placeholder said to be connected', placeholder, 'unknown'],
    ['a placeholder said to be degraded', ugv, 'unknown'],
  ])('link shown for %s: %s', (_name, vehicle, shown) => {
    expect(shownLinkState(vehicle)).toBe(shown);
  });

  const values: EntryValue[] = ['identity', 'flight', 'link', 'linkQuality', 'locate', 'failsafe', 'mission', 'alerts', 'diagnostics', 'video'];
  it.each([
    ['the linked entry', linked, ['linkQuality', 'locate', 'failsafe', 'mission', 'alerts', 'diagnostics', 'video']],
    ['a placeholder entry', placeholder, values],
  ])('%s: sample values', (_name, vehicle, sample) => {
    expect(values.filter((value) => isSampleValue(vehicle, value))).toEqual(sample);
  });

  it.each([
    ['green', true, 'gray'],
    ['blue', true, 'gray'],
    ['red', true, 'red'],
    ['warm-gray', true, 'warm-gray'],
    ['green', false, 'green'],
  ] as const)('%s as a sample (%s) is %s', (tone, sample, shown) => {
    expect(sampleTone(tone, sample)).toBe(shown);
  });
});
