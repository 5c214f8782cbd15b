import { describe, expect, it } from 'vitest';
import type { CorvexLeftVehicle } from '../bridge/types';
import { makeLeftVehicle, makeTelemetry } from '../testing/snapshot';
import { initialFleet, type LeftCause, type VehicleEntry } from './fleetModel';
import { arrangeFleet, leftLogLine, withLeftRecord, withoutStation } from './leftVehicles';

// Entry 0 linked to the vehicle of this title, as it last reported.
function linked(title: string, change: Partial<VehicleEntry> = {}): VehicleEntry {
  return { ...initialFleet()[0], title, hasLiveData: true, linkState: 'connected', armState: 'armed', phase: 'mission-active', inAir: true, ...change };
}

// A vehicle the gateway records as left in flight.
function left(title: string, cause: LeftCause = 'released'): VehicleEntry {
  return {
    ...linked(title),
    id: 'somewhere',
    linkState: 'lost',
    left: { key: `${title}@k`, endpoint: `${title}:9696`, cause, inAir: true, armed: true, leftAtMs: 1 },
  };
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

describe('the fleet as the gateway records the vehicles it left', () => {
  const reach = (agentId: number, port: number) => ({ key: `${agentId}@10.0.0.${agentId}:${port}`, endpoint: `10.0.0.${agentId}:${port}` });
  const record = (agentId: number, port: number, fields: Partial<CorvexLeftVehicle> = {}) =>
    makeLeftVehicle({ agentId, remoteIp: `10.0.0.${agentId}`, remoteTcpPort: port, ...fields });
  const uav2 = linked('UAV-02', { reach: reach(2, 9002) });

  it.each<[string, VehicleEntry, CorvexLeftVehicle[], string[]]>([
    ['none recorded', uav2, [], ['UAV-01 UAV-02 linked', 'UGV-01 UGV-01 placeholder']],
    ['another vehicle, by its own name, in the slot the linked one named', uav2, [record(1, 9001)],
      ['UAV-01 UAV-02 linked', 'UAV-02 UAV-01 left:released', 'UGV-01 UGV-01 placeholder']],
    // Its link went: the record is entry 0's own; the vehicle shows once.
    ['the linked vehicle itself', uav2, [record(2, 9002, { cause: 'link-lost' })], ['UAV-01 UAV-02 linked', 'UGV-01 UGV-01 placeholder']],
    // Two vehicles by one agent id at different endpoints are two vehicles.
    ['another vehicle with the linked one\'s agent id', linked('UAV-01', { reach: reach(1, 9001) }), [record(1, 9555, { remoteIp: '10.0.0.1' })],
      ['UAV-01 UAV-01 linked', 'UAV-02 UAV-02 placeholder', 'UGV-01 UGV-01 placeholder', 'left:1@10.0.0.1:9555 UAV-01 left:released']],
    ['before any session, as a reloaded page finds them', initialFleet()[0], [record(1, 9001, { cause: 'stopped' }), record(7, 9007, { cause: 'session-ended' })],
      ['UAV-01 UAV-01 linked', 'UAV-02 UAV-02 placeholder', 'UGV-01 UGV-01 placeholder', 'left:1@10.0.0.1:9001 UAV-01 left:stopped',
        'left:7@10.0.0.7:9007 UAV-07 left:session-ended']],
  ])('%s', (_name, first, records, expected) => {
    const fleet = withLeftRecord([first, ...placeholders], records);
    expect(shown(fleet)).toEqual(expected);
    expect(withoutStation(fleet).map(({ loss }) => `${loss.key} ${loss.cause}`)).toEqual(records.map((r) => `${r.key} ${r.cause}`));
  });

  it('gives a left vehicle its last report, where to reach it and how it came to be left', () => {
    const lastState = makeTelemetry({ sourceId: 1, armed: true, landedState: 2, xM: 1, yM: 2, zM: 2.5, batteryPercent: 41, receivedAtMs: 7 });
    const [, vehicle] = withLeftRecord([uav2, ...placeholders], [record(1, 9001, { lastState, leftAtMs: 99 })]);
    expect(vehicle).toMatchObject({
      title: 'UAV-01', armState: 'armed', inAir: true, linkState: 'lost', hasLiveData: true, sample: false,
      reach: reach(1, 9001),
      left: { ...reach(1, 9001), cause: 'released', inAir: true, armed: true, leftAtMs: 99 },
    });
    expect(vehicle.spatial.position).toEqual({ x: 1, y: 2, z: 2.5 });
    expect(vehicle.telemetry.battery).toBe(41);
  });

  it('gives entry 0 the recorded report while it has none of its own, and keeps its own once it has', () => {
    const silent = { ...initialFleet()[0], title: 'UAV-02', reach: reach(2, 9002) };
    const [carried] = withLeftRecord([silent, ...placeholders], [record(2, 9002, { lastState: makeTelemetry({ sourceId: 2, armed: true, landedState: 2, zM: 2.5 }) })]);
    expect(carried).toMatchObject({ id: 'UAV-01', title: 'UAV-02', hasLiveData: true, inAir: true, armState: 'armed', reach: reach(2, 9002) });
    expect(carried.spatial.position.z).toBe(2.5);
    const [own] = withLeftRecord([uav2, ...placeholders], [record(2, 9002)]);
    expect(own.spatial).toBe(uav2.spatial);
  });

  it('drops a record that ended: entry 0 is no longer left, a placeholder takes the slot again', () => {
    const withRecords = withLeftRecord([uav2, ...placeholders], [record(2, 9002, { cause: 'link-lost' }), record(1, 9001)]);
    const ended = withLeftRecord(withRecords, []);
    expect(shown(ended)).toEqual(['UAV-01 UAV-02 linked', 'UGV-01 UGV-01 placeholder']);
    expect(ended[0].left).toBeUndefined();
  });

  it('gives back the same list, entry for entry, while the record is the same', () => {
    const records = [record(1, 9001), record(7, 9007)];
    const fleet = withLeftRecord([uav2, ...placeholders], records);
    expect(withLeftRecord(fleet, records.map((r) => ({ ...r })))).toBe(fleet);
    // Left again: a new entry for it.
    const again = withLeftRecord(fleet, [record(1, 9001, { leftAtMs: 5000, cause: 'link-lost' }), record(7, 9007)]);
    expect(again).not.toBe(fleet);
    expect(again.find((v) => v.left?.key === records[1].key)).toBe(fleet.find((v) => v.left?.key === records[1].key));
  });
});

describe('the operation record of a vehicle just left', () => {
  it.each<[LeftCause, boolean, string, string]>([
    ['link-lost', true, 'LINK-410', 'UAV-01 at 10.0.0.1:9001 link lost while in the air'],
    ['released', true, 'LINK-411', 'UAV-01 at 10.0.0.1:9001 released by a switch or another client while in the air'],
    ['released', false, 'LINK-411', 'UAV-01 at 10.0.0.1:9001 released by a switch or another client while armed'],
    ['stopped', true, 'LINK-412', 'UAV-01 at 10.0.0.1:9001 left when the operator stopped the link while in the air'],
    ['session-ended', true, 'LINK-413', 'UAV-01 at 10.0.0.1:9001 left when the operator ended the session while in the air'],
    ['exited', true, 'LINK-414', "UAV-01 at 10.0.0.1:9001 left when the station's program exited while in the air"],
    ['exited', false, 'LINK-414', "UAV-01 at 10.0.0.1:9001 left when the station's program exited while armed"],
  ])('%s, in the air %s', (cause, inAir, code, start) => {
    const line = leftLogLine('UAV-01', { key: '1@10.0.0.1:9001', endpoint: '10.0.0.1:9001', cause, inAir, armed: true, leftAtMs: 1 });
    expect(line.code).toBe(code);
    expect(line.message.startsWith(start)).toBe(true);
  });
});
