import { describe, expect, it } from 'vitest';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { applySnapshotToFleet, initialFleet, initialGroups } from './fleetModel';
import { groupCommandLock, groupMembers, selectionIsSample, vehicleHealth, vehicleSelection, videoTiles } from './fleetRules';

const linked = (battery: number) =>
  applySnapshotToFleet(initialFleet(), makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: battery }) }));

describe('group command lock', () => {
  const group = initialGroups()[0];
  it.each([
    ['entry 0 without a link', initialFleet(), { reason: 'linkRisk', droneId: 'UAV-01' }],
    // The placeholder member has no link to this station, whatever its sample says.
    ['linked with a healthy battery, beside a placeholder', linked(82), { reason: 'linkRisk', droneId: 'UAV-02' }],
    ['entry 0 at 25 %, beside a placeholder', linked(25), { reason: 'linkRisk', droneId: 'UAV-02' }],
    ['entry 0 at 25 %, beside a real member', linked(25).map((v) => ({ ...v, sample: false })), { reason: 'lowBattery', droneId: 'UAV-01' }],
  ])('%s', (_name, fleet, lock) => {
    expect(groupCommandLock(groupMembers(group, fleet))).toEqual(lock);
  });
});

describe('diagnostics health', () => {
  it.each([
    // A placeholder's link is unknown: it needs attention, it is not blocked.
    ['UGV-01, a placeholder (2 alerts)', initialFleet()[2], { state: 'attention', next: 'restoreLink' }],
    ['UAV-02, a placeholder', initialFleet()[1], { state: 'attention', next: 'restoreLink' }],
    ['a placeholder without nodes', { ...initialFleet()[1], diagnostics: { ...initialFleet()[1].diagnostics, onlineNodes: [] } }, { state: 'critical', next: 'restoreLink' }],
    ['UAV-01 linked, then lost', { ...linked(82)[0], linkState: 'lost' as const }, { state: 'critical', next: 'restoreLink' }],
    ['UAV-01 before its link', initialFleet()[0], { state: 'critical', next: 'restoreLink' }],
    ['UAV-01 linked', linked(82)[0], { state: 'ready', next: 'watch' }],
    ['UAV-01 with stale telemetry', { ...linked(82)[0], linkState: 'degraded' as const }, { state: 'attention', next: 'restoreLink' }],
  ])('%s', (_name, vehicle, health) => {
    expect(vehicleHealth(vehicle)).toEqual(health);
  });
});

describe('video tiles', () => {
  it('lists all member channels in member order under group focus', () => {
    const fleet = initialFleet();
    const tiles = videoTiles(groupMembers(initialGroups()[0], fleet), fleet[0]);
    expect(tiles).toHaveLength(12);
    expect(tiles[6].title).toBe('UAV-02 / 视频1');
    expect(videoTiles(null, fleet[1]).map((tile) => tile.channel.id)[0]).toBe('UAV-02-video-1');
  });
});

describe('vehicle selection', () => {
  const flying = applySnapshotToFleet(
    initialFleet(),
    makeSnapshot({ peerReady: true, vehicleTelemetry: makeTelemetry({ flightMode: 'OFFBOARD', xM: 3, yM: -2, zM: 1.5 }) }),
  );
  it.each([
    ['entry 0 before telemetry', initialFleet()[0], { x: 0, y: 0, z: 0 }, 'UAV · '],
    ['entry 0 in flight', flying[0], { x: 3, y: -2, z: 1.5 }, 'UAV · OFFBOARD'],
    ['UAV-02', initialFleet()[1], { x: -1.7, y: 0.8, z: 0.18 }, 'UAV · POSCTL'],
    ['UGV-01', initialFleet()[2], { x: 1.2, y: 0.8, z: 0 }, 'UGV · GROUND_AUTO'],
  ])('%s is picked at its position with its kind and autopilot mode', (_name, vehicle, position, detail) => {
    expect(vehicleSelection({ ...vehicle, position: vehicle.spatial.position })).toEqual({
      kind: 'drone',
      id: vehicle.id,
      title: vehicle.title,
      position,
      detail,
    });
  });
});

// Only the linked entry's position and mode come from a vehicle; a placeholder's are marked.
describe('a picked vehicle as a sample', () => {
  const fleet = initialFleet();
  it.each([
    ['a placeholder UAV', { kind: 'drone', id: 'UAV-02' }, true],
    ['a placeholder UGV', { kind: 'drone', id: 'UGV-01' }, true],
    ['the linked entry', { kind: 'drone', id: 'UAV-01' }, false],
    ['an id the fleet does not hold', { kind: 'drone', id: 'UAV-09' }, false],
    ['a point of the cloud', { kind: 'point-cloud-point', id: 'chunk-0:1' }, false],
    ['nothing', { kind: 'none' }, false],
  ])('%s', (_name, selection, sample) => {
    expect(selectionIsSample(selection, fleet)).toBe(sample);
  });
});
