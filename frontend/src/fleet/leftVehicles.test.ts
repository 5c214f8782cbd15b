import { describe, expect, it } from 'vitest';
import { initialFleet, type LeftCause, type VehicleEntry } from './fleetModel';
import { acknowledgeLeft, arrangeFleet, relinkFleet, withoutStation } from './leftVehicles';

// Entry 0 linked to the vehicle of this title, as it last reported.
function linked(title: string, change: Partial<VehicleEntry> = {}): VehicleEntry {
  return { ...initialFleet()[0], title, hasLiveData: true, linkState: 'connected', armState: 'armed', phase: 'mission-active', inAir: true, ...change };
}

// A vehicle the session left in flight.
function left(title: string, cause: LeftCause = 'released'): VehicleEntry {
  return { ...linked(title), id: 'somewhere', linkState: 'lost', left: { key: `${title}@k`, endpoint: `${title}:9696`, cause } };
}

// Each entry as "id title kind-of-entry".
const shown = (fleet: VehicleEntry[]) =>
  fleet.map((v, i) => `${v.id} ${v.title} ${i === 0 ? 'linked' : v.left ? `left:${v.left.cause}` : v.sample ? 'placeholder' : '?'}`);

const placeholders = initialFleet().slice(1);

describe('the fleet around the linked vehicle', () => {
  it.each<[string, VehicleEntry[], string[]]>([
    ['nothing linked yet', initialFleet(), ['UAV-01 UAV-01 linked', 'UAV-02 UAV-02 placeholder', 'UGV-01 UGV-01 placeholder']],
    ['a vehicle no placeholder is named after', [linked('UAV-07'), ...placeholders], ['UAV-01 UAV-07 linked', 'UAV-02 UAV-02 placeholder', 'UGV-01 UGV-01 placeholder']],
    // The real vehicle stands for its name: no second UAV-02.
    ['linked to the vehicle a placeholder is named after', [linked('UAV-02'), ...placeholders], ['UAV-01 UAV-02 linked', 'UGV-01 UGV-01 placeholder']],
    ['a vehicle left in flight takes the slot of its name', [linked('UAV-01'), ...placeholders, left('UAV-02')],
      ['UAV-01 UAV-01 linked', 'UAV-02 UAV-02 left:released', 'UGV-01 UGV-01 placeholder']],
    ['a vehicle left in flight takes the slot the linked one named', [linked('UAV-02'), ...placeholders, left('UAV-01')],
      ['UAV-01 UAV-02 linked', 'UAV-02 UAV-01 left:released', 'UGV-01 UGV-01 placeholder']],
    ['one with no slot comes last', [linked('UAV-07'), ...placeholders, left('UAV-01', 'link-lost')],
      ['UAV-01 UAV-07 linked', 'UAV-02 UAV-02 placeholder', 'UGV-01 UGV-01 placeholder', 'left:UAV-01@k UAV-01 left:link-lost']],
    ['two left, one slot', [linked('UAV-02'), ...placeholders, left('UAV-07'), left('UAV-01')],
      ['UAV-01 UAV-02 linked', 'UAV-02 UAV-07 left:released', 'UGV-01 UGV-01 placeholder', 'left:UAV-01@k UAV-01 left:released']],
  ])('%s', (_name, fleet, expected) => {
    expect(shown(arrangeFleet(fleet))).toEqual(expected);
  });

  it('gives back the same list when nothing moves', () => {
    const fleet = arrangeFleet([linked('UAV-02'), ...placeholders, left('UAV-01')]);
    expect(arrangeFleet(fleet)).toBe(fleet);
  });
});

describe('the session moving to another vehicle', () => {
  const previous = { key: '1@10.0.0.1:9001', endpoint: '10.0.0.1:9001' };
  const next = { key: '2@10.0.0.2:9002', agentId: 2 };

  it.each<[string, VehicleEntry, string[]]>([
    ['from one in the air: it stays, released', linked('UAV-01'), ['UAV-01 UAV-02 linked', 'UAV-02 UAV-01 left:released', 'UGV-01 UGV-01 placeholder']],
    ['from one armed on the ground', linked('UAV-01', { inAir: false }), ['UAV-01 UAV-02 linked', 'UAV-02 UAV-01 left:released', 'UGV-01 UGV-01 placeholder']],
    ['from one whose link was lost in flight', linked('UAV-01', { linkState: 'lost' }), ['UAV-01 UAV-02 linked', 'UAV-02 UAV-01 left:link-lost', 'UGV-01 UGV-01 placeholder']],
    ['from one landed and disarmed: nothing stays', linked('UAV-01', { inAir: false, armState: 'standby', phase: 'preflight' }), ['UAV-01 UAV-02 linked', 'UGV-01 UGV-01 placeholder']],
    ['from one that never reported', initialFleet()[0], ['UAV-01 UAV-02 linked', 'UGV-01 UGV-01 placeholder']],
  ])('%s', (_name, first, expected) => {
    const after = relinkFleet([first, ...placeholders], previous, next);
    expect(shown(after)).toEqual(expected);
    expect(after[0]).toMatchObject({ hasLiveData: false, phase: 'unknown', armState: 'unknown', inAir: false });
  });

  it('keeps the report and the endpoint of the vehicle it left', () => {
    const first = linked('UAV-01', { spatial: { ...initialFleet()[0].spatial, position: { x: 1, y: 2, z: 1.5 } } });
    const released = relinkFleet([first, ...placeholders], previous, next)[1];
    expect(released).toMatchObject({ title: 'UAV-01', armState: 'armed', inAir: true, linkState: 'lost', hasLiveData: true, left: { ...previous, cause: 'released' } });
    expect(released.spatial.position).toEqual({ x: 1, y: 2, z: 1.5 });
  });

  it('no longer counts a vehicle as left once it is linked again', () => {
    const away = relinkFleet([linked('UAV-01'), ...placeholders], previous, next);
    const back = relinkFleet([linked('UAV-02', { inAir: false, armState: 'standby', phase: 'preflight' }), ...away.slice(1)], { key: next.key, endpoint: '10.0.0.2:9002' }, { key: previous.key, agentId: 1 });
    expect(shown(back)).toEqual(['UAV-01 UAV-01 linked', 'UAV-02 UAV-02 placeholder', 'UGV-01 UGV-01 placeholder']);
  });

  it('swaps the two vehicles when both fly', () => {
    const away = relinkFleet([linked('UAV-01'), ...placeholders], previous, next);
    const back = relinkFleet([linked('UAV-02'), ...away.slice(1)], { key: next.key, endpoint: '10.0.0.2:9002' }, { key: previous.key, agentId: 1 });
    expect(shown(back)).toEqual(['UAV-01 UAV-01 linked', 'UAV-02 UAV-02 left:released', 'UGV-01 UGV-01 placeholder']);
  });
});

describe('vehicles without this station', () => {
  it('names entry 0 lost in flight and each left vehicle, until acknowledged', () => {
    const fleet = arrangeFleet([linked('UAV-07', { linkState: 'lost' }), ...placeholders, left('UAV-01'), left('UAV-02', 'link-lost')]);
    expect(withoutStation(fleet).map(({ title, cause }) => `${title} ${cause}`)).toEqual(['UAV-07 link-lost', 'UAV-02 link-lost', 'UAV-01 released']);
    const acknowledged = acknowledgeLeft(fleet, 'UAV-02');
    expect(withoutStation(acknowledged).map(({ title }) => title)).toEqual(['UAV-07', 'UAV-01']);
    expect(shown(acknowledged)).toContain('UAV-02 UAV-02 placeholder');
    // Acknowledging entry 0 or a placeholder changes nothing.
    expect(acknowledgeLeft(fleet, 'UAV-01')).toBe(fleet);
    expect(acknowledgeLeft(fleet, 'UGV-01')).toBe(fleet);
  });
});
