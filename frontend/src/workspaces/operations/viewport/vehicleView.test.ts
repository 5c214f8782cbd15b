import { describe, expect, it } from 'vitest';
import { initialFleet, initialGroups, relinkedEntry, type Vec3, type VehicleEntry } from '../../../fleet/fleetModel';
import { withLeftRecord } from '../../../fleet/leftVehicles';
import { makeLeftVehicle, makeTelemetry } from '../../../testing/snapshot';
import { highlightPosition, sceneSubject, type SceneFocus } from './vehicleView';

// Entry 0 after the link reported it, with the link in the given state.
function linkedFleet(linkState: VehicleEntry['linkState']): VehicleEntry[] {
  const [first, ...rest] = initialFleet();
  const position = { x: 3, y: -2, z: 2.5 };
  return [{ ...first, hasLiveData: true, linkState, armState: 'armed', inAir: true, spatial: { position, target: { x: 5, y: 0, z: 2.5 }, velocity: { x: 0, y: 0, z: 0 } } }, ...rest];
}

const focus = (change: Partial<SceneFocus>): SceneFocus => ({
  fleet: linkedFleet('connected'),
  group: null,
  focusedId: 'UAV-01',
  targetAvailable: true,
  ...change,
});

describe('what the 3D view draws of the fleet', () => {
  it.each([
    ['the linked vehicle never reported', { fleet: initialFleet() }],
    ['a placeholder in focus', { focusedId: 'UAV-02' }],
    ['a group of placeholders only', { fleet: initialFleet(), group: initialGroups()[0] }],
  ])('nothing without vehicle data: %s', (_name, change) => expect(sceneSubject(focus(change))).toBeNull());

  it.each([
    ['connected', false],
    ['degraded', false],
    ['lost', true],
  ] as const)('the linked vehicle with its link %s is drawn where it was last reported, lost: %s', (linkState, lost) => {
    const fleet = linkedFleet(linkState);
    const subject = sceneSubject(focus({ fleet, focusedId: 'nobody' }))!;
    expect(subject.vehicles.map((v) => [v.id, v.lost, v.sample])).toEqual([['UAV-01', lost, false]]);
    expect(subject.anchor).toEqual(fleet[0].spatial.position);
    expect(subject.focused.position.z).toBe(2.5);
  });

  it('a group focus draws every member, the placeholders marked, from their centroid to the centroid of their targets', () => {
    const fleet = linkedFleet('connected');
    const subject = sceneSubject(focus({ fleet, group: initialGroups()[0], focusedId: 'UAV-02' }))!;
    expect(subject.vehicles.map((v) => [v.id, v.sample])).toEqual([['UAV-01', false], ['UAV-02', true]]);
    expect(subject.focused.id).toBe('UAV-02');
    expect(subject.group).toEqual({ title: 'Alpha 机群', formation: 'triangle', memberCount: 2, anomalies: 0 });
    const [a, b] = fleet;
    const middle = (p: Vec3, q: Vec3) => [(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2];
    expect([subject.anchor.x, subject.anchor.y, subject.anchor.z]).toEqual(middle(a.spatial.position, b.spatial.position));
    expect([subject.target!.x, subject.target!.y, subject.target!.z]).toEqual(middle(a.spatial.target, b.spatial.target));
  });

  it('sums the members alerts as the group anomalies', () => {
    const group = { ...initialGroups()[0], memberIds: ['UAV-01', 'UGV-01'] };
    expect(sceneSubject(focus({ group }))!.group!.anomalies).toBe(2);
  });

  it.each([
    ['vehicle', null],
    ['group', initialGroups()[0]],
  ])('a %s focus draws no path while the link reports no valid target', (_name, group) => {
    expect(sceneSubject(focus({ group, targetAvailable: false }))!.target).toBeNull();
  });
});

describe('vehicles flying without this station in the 3D view', () => {
  // UAV-01 flew under this station's control; the session moved to vehicle 8, and the gateway recorded UAV-01 as released.
  const [first, ...rest] = linkedFleet('connected');
  const record = makeLeftVehicle({ agentId: 1, remoteIp: '127.0.0.1', remoteTcpPort: 5001, lastState: makeTelemetry({ armed: true, landedState: 2, xM: 3, yM: -2, zM: 2.5 }) });
  const released = withLeftRecord([relinkedEntry(first, 8, { key: '8@127.0.0.1:5008', endpoint: '127.0.0.1:5008' }), ...rest], [record]);
  const leftId = released.find((v) => v.left)!.id;
  const reporting = released.map((v, i) => (i === 0 ? { ...v, hasLiveData: true, linkState: 'connected' as const } : v));
  const releasedInFlight = { cause: 'released', inAir: true };

  it.each([
    ['the new vehicle has not reported: the released one alone, in the focus\'s place', released, [[leftId, true, releasedInFlight]], leftId, null],
    ['the new vehicle reports: it in focus, the released one beside it', reporting, [[reporting[0].id, false, null], [leftId, true, releasedInFlight]], reporting[0].id, reporting[0].spatial.target],
  ] as const)('%s', (_name, fleet, drawn, focusedId, target) => {
    const subject = sceneSubject(focus({ fleet: [...fleet], focusedId: fleet[0].id }))!;
    expect(subject.vehicles.map((v) => [v.id, v.lost, v.loss])).toEqual(drawn);
    expect(subject.focused.id).toBe(focusedId);
    expect(subject.anchor).toEqual(subject.focused.position);
    expect(subject.target).toEqual(target);
  });

  it('draws it where it was last reported until its record ends', () => {
    const subject = sceneSubject(focus({ fleet: released, focusedId: released[0].id }))!;
    expect(subject.focused.position).toEqual({ x: 3, y: -2, z: 2.5 });
    expect(sceneSubject(focus({ fleet: withLeftRecord(released, []), focusedId: released[0].id }))).toBeNull();
  });
});

describe('highlight ring', () => {
  const moved = linkedFleet('connected').map((v) => (v.id === 'UAV-02' ? { ...v, spatial: { ...v.spatial, position: { x: 5, y: 6, z: 2 } } } : v));
  const single = sceneSubject(focus({ fleet: moved }));
  const group = sceneSubject(focus({ fleet: moved, group: initialGroups()[0] }));
  const picked = { x: -1.7, y: 0.8, z: 0.18 };
  it.each<[string, { kind: string; id?: string; position?: Vec3 | null }, ReturnType<typeof sceneSubject>, Vec3 | null]>([
    ['a drawn vehicle, where it is now', { kind: 'drone', id: 'UAV-01', position: picked }, single, { x: 3, y: -2, z: 2.5 }],
    ['a drawn group member, where it is now', { kind: 'drone', id: 'UAV-02', position: picked }, group, { x: 5, y: 6, z: 2 }],
    ['a vehicle not drawn, where it was picked', { kind: 'drone', id: 'UGV-01', position: picked }, single, picked],
    ['no vehicle data: none', { kind: 'drone', id: 'UAV-02', position: picked }, null, null],
    ['a cloud point, also without vehicle data', { kind: 'point-cloud-point', id: 'chunk-0:3', position: picked }, null, picked],
    ['a group: it has no position', { kind: 'fleet-group', id: 'fleet-alpha' }, group, null],
    ['nothing selected', { kind: 'none' }, single, null],
  ])('%s', (_name, selection, subject, ring) => {
    expect(highlightPosition(selection, subject)).toEqual(ring);
  });
});
