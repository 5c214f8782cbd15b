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
    ['UGV-01, a placeholder', initialFleet()[2], { state: 'critical', next: 'restoreLink' }],
    ['UAV-02, a placeholder', initialFleet()[1], { state: 'critical', next: 'restoreLink' }],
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
