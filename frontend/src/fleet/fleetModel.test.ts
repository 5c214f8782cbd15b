import { describe, expect, it } from 'vitest';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { applySnapshotToEntry, applySnapshotToFleet, flightRisk, inAirFromLandedState, initialFleet } from './fleetModel';

describe('snapshot application to entry 0', () => {
  const entry0 = initialFleet()[0];

  it('shows no data, an unknown phase and arm state and a lost link before any telemetry', () => {
    expect(entry0).toMatchObject({ id: 'UAV-01', title: 'UAV-01', hasLiveData: false, linkState: 'lost', armState: 'unknown', phase: 'unknown' });
    expect(entry0.telemetry.battery).toBeNaN();
  });

  // Only telemetry tells where the vehicle is and whether it is armed; a session alone does not.
  it.each([
    ['session up, no telemetry yet', { peerReady: true, telemetryFresh: false }, 'degraded'],
    ['session down, no telemetry', { peerReady: false }, 'lost'],
  ])('%s keeps phase and arm state unknown, link %s', (_name, fields, link) => {
    const applied = applySnapshotToEntry(entry0, makeSnapshot({ ...fields, vehicleTelemetry: null }));
    expect(applied).toMatchObject({ phase: 'unknown', armState: 'unknown', linkState: link, hasLiveData: false });
  });

  it.each([
    ['session up, fresh telemetry', { peerReady: true, telemetryFresh: true }, 'connected'],
    ['session up, stale telemetry', { peerReady: true, telemetryFresh: false }, 'degraded'],
    ['session down', { peerReady: false, telemetryFresh: true }, 'lost'],
  ])('%s gives link %s', (_name, fields, link) => {
    const applied = applySnapshotToEntry(entry0, makeSnapshot({ ...fields, vehicleTelemetry: makeTelemetry() }));
    expect(applied.linkState).toBe(link);
  });

  it('lowers the link of a live entry when the session goes away, keeping its last values', () => {
    const up = applySnapshotToEntry(entry0, makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 55 }) }));
    const down = applySnapshotToEntry(up, makeSnapshot({ peerReady: false }));
    expect(down).toMatchObject({ linkState: 'lost', hasLiveData: true });
    expect(down.telemetry.battery).toBe(55);
  });

  it.each([
    ['agent 7 armed, target valid', 7, makeTelemetry({ armed: true, flightMode: 'OFFBOARD', yawRad: Math.PI / 2, xM: 1, yM: 2, zM: 3, vxMps: 0.5, targetValid: true, targetXM: 4, targetYM: 5, targetZM: 6, batteryPercent: 70 }),
      { title: 'UAV-07', phase: 'mission-active', armState: 'armed', px4Mode: 'OFFBOARD', target: { x: 4, y: 5, z: 6 }, yaw: 90 }],
    ['agent 0 keeps the title; empty mode keeps the mode; invalid target is the position', 0, makeTelemetry({ flightMode: '', xM: 1, yM: 2, zM: 3 }),
      { title: 'UAV-01', phase: 'preflight', armState: 'standby', px4Mode: '', target: { x: 1, y: 2, z: 3 }, yaw: 0 }],
  ])('%s', (_name, agentId, telemetry, expected) => {
    const snapshot = makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: telemetry, config: { ...makeSnapshot().config, agentId } });
    const applied = applySnapshotToEntry(entry0, snapshot);
    expect(applied).toMatchObject({ id: 'UAV-01', title: expected.title, phase: expected.phase, armState: expected.armState, px4Mode: expected.px4Mode, hasLiveData: true });
    expect(applied.spatial.target).toEqual(expected.target);
    expect(applied.spatial.position).toEqual({ x: telemetry.xM, y: telemetry.yM, z: telemetry.zM });
    expect(applied.telemetry.yaw).toBeCloseTo(expected.yaw);
    expect(applied.telemetry.battery).toBe(telemetry.batteryPercent);
  });

  it('leaves the other entries untouched', () => {
    const fleet = initialFleet();
    const applied = applySnapshotToFleet(fleet, makeSnapshot({ peerReady: true, vehicleTelemetry: makeTelemetry() }));
    expect(applied[1]).toBe(fleet[1]);
    expect(applied[2]).toBe(fleet[2]);
  });
});

describe('off the ground', () => {
  it.each([
    [1, true, false],
    [2, false, true],
    [3, false, true],
    [4, false, true],
    [0, true, true],
    [0, false, false],
    [9, true, true],
  ])('landed state %i after %s gives %s', (landedState, previous, inAir) => {
    expect(inAirFromLandedState(landedState, previous)).toBe(inAir);
  });

  it('keeps the last report when the link goes', () => {
    const flying = applySnapshotToEntry(
      initialFleet()[0],
      makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ armed: true, landedState: 2, zM: 2.5 }) }),
    );
    const lost = applySnapshotToEntry(flying, makeSnapshot({ peerReady: false, vehicleTelemetry: null }));
    expect(lost).toMatchObject({ linkState: 'lost', armState: 'armed', inAir: true });
    expect(lost.spatial.position.z).toBe(2.5);
  });

  it.each([
    ['never reported', { hasLiveData: false, inAir: true, armState: 'armed' }, null],
    ['in the air', { hasLiveData: true, inAir: true, armState: 'standby' }, 'airborne'],
    ['armed on the ground', { hasLiveData: true, inAir: false, armState: 'armed' }, 'armed'],
    ['landed and disarmed', { hasLiveData: true, inAir: false, armState: 'standby' }, null],
  ] as const)('flight risk: %s', (_name, vehicle, risk) => {
    expect(flightRisk(vehicle)).toBe(risk);
  });

  it('marks every entry but the linked one as a placeholder', () => {
    expect(initialFleet().map((v) => v.sample)).toEqual([false, true, true]);
  });
});
