import { describe, expect, it } from 'vitest';
import { initialFleet, initialGroups, type Vec3 } from '../../../fleet/fleetModel';
import { highlightPosition, sceneSubject, type SceneFocus } from './vehicleView';

const focus = (change: Partial<SceneFocus>): SceneFocus => ({
  fleet: initialFleet(),
  group: null,
  focusedId: 'UAV-01',
  peerReady: true,
  hasTelemetry: true,
  targetValid: true,
  ...change,
});

describe('what the 3D view draws of the fleet', () => {
  it.each([
    ['no ready session', { peerReady: false }],
    ['no telemetry yet', { hasTelemetry: false }],
  ])('nothing without vehicle data: %s', (_name, change) => expect(sceneSubject(focus(change))).toBeNull());

  it.each([
    ['UAV-02', 'UAV-02'],
    ['nobody', 'UAV-01'],
  ])('a vehicle focus on %s draws %s alone, with its path', (focusedId, drawn) => {
    const subject = sceneSubject(focus({ focusedId }))!;
    const entry = initialFleet().find((v) => v.id === drawn)!;
    expect(subject.vehicles.map((v) => v.id)).toEqual([drawn]);
    expect(subject.group).toBeNull();
    expect(subject.anchor).toEqual(entry.spatial.position);
    expect(subject.target).toEqual(entry.spatial.target);
  });

  it('a group focus draws every member, from their centroid to the centroid of their targets', () => {
    const subject = sceneSubject(focus({ group: initialGroups()[0], focusedId: 'UAV-02' }))!;
    expect(subject.vehicles.map((v) => v.id)).toEqual(['UAV-01', 'UAV-02']);
    expect(subject.focused.id).toBe('UAV-02');
    expect(subject.group).toEqual({ title: 'Alpha 机群', formation: 'triangle', memberCount: 2, anomalies: 0 });
    const [a, b] = initialFleet();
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
    expect(sceneSubject(focus({ group, targetValid: false }))!.target).toBeNull();
  });
});

describe('highlight ring', () => {
  const moved = initialFleet().map((v) => (v.id === 'UAV-02' ? { ...v, spatial: { ...v.spatial, position: { x: 5, y: 6, z: 2 } } } : v));
  const single = sceneSubject(focus({ fleet: moved, focusedId: 'UAV-02' }));
  const group = sceneSubject(focus({ fleet: moved, group: initialGroups()[0] }));
  const picked = { x: -1.7, y: 0.8, z: 0.18 };
  it.each<[string, { kind: string; id?: string; position?: Vec3 | null }, ReturnType<typeof sceneSubject>, Vec3 | null]>([
    ['a drawn vehicle, where it is now', { kind: 'drone', id: 'UAV-02', position: picked }, single, { x: 5, y: 6, z: 2 }],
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
