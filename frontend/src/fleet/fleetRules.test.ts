import { describe, expect, it } from 'vitest';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { applySnapshotToFleet, initialFleet, initialGroups } from './fleetModel';
import { groupCommandLock, groupMembers, vehicleHealth, videoTiles } from './fleetRules';

const linked = (battery: number) =>
  applySnapshotToFleet(initialFleet(), makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: battery }) }));

describe('group command lock', () => {
  const group = initialGroups()[0];
  it.each([
    ['entry 0 without a link', initialFleet(), { reason: 'linkRisk', droneId: 'UAV-01' }],
    ['linked with a healthy battery', linked(82), null],
    ['entry 0 at 25 %', linked(25), { reason: 'lowBattery', droneId: 'UAV-01' }],
  ])('%s', (_name, fleet, lock) => {
    expect(groupCommandLock(groupMembers(group, fleet))).toEqual(lock);
  });
});

describe('diagnostics health', () => {
  it.each([
    ['UGV-01', { state: 'attention', next: 'restoreLink' }],
    ['UAV-02', { state: 'ready', next: 'watch' }],
    ['UAV-01', { state: 'critical', next: 'restoreLink' }],
  ])('%s', (id, health) => {
    expect(vehicleHealth(initialFleet().find((v) => v.id === id)!)).toEqual(health);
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
