import { describe, expect, it } from 'vitest';
import { makeTelemetry } from '../testing/snapshot';
import type { CommandLock } from './availability';
import { distanceToTarget, goToLock, reviewGoToFields, targetReview, type GoToGate, type GoToReview } from './goTo';

describe('go-to target review', () => {
  it.each<[string, [string, string, string], GoToReview]>([
    ['a target in the air', ['2', '1', '2'], { kind: 'target', target: { xM: 2, yM: 1, zM: 2 } }],
    ['on the ground plane', ['-3.5', '0', '0'], { kind: 'target', target: { xM: -3.5, yM: 0, zM: 0 } }],
    ['far away is still flyable', ['500', '-300', '10'], { kind: 'target', target: { xM: 500, yM: -300, zM: 10 } }],
    ['five metres below the ground', ['500', '-300', '-5'], { kind: 'below-ground' }],
    ['just below the ground', ['0', '0', '-0.01'], { kind: 'below-ground' }],
    ['an empty field', ['1', '', '1'], { kind: 'invalid' }],
    ['blanks only', ['1', '  ', '1'], { kind: 'invalid' }],
    ['not a number', ['1', '2', 'up'], { kind: 'invalid' }],
    ['infinite', ['Infinity', '0', '1'], { kind: 'invalid' }],
  ])('%s', (_name, [x, y, z], expected) => {
    expect(reviewGoToFields({ x, y, z })).toEqual(expected);
  });

  it('refuses a stored target the vehicle cannot fly', () => {
    expect(targetReview({ xM: 0, yM: 0, zM: -1 }).kind).toBe('below-ground');
    expect(targetReview({ xM: Number.NaN, yM: 0, zM: 1 }).kind).toBe('invalid');
  });

  it('measures the straight line from the vehicle to the target', () => {
    expect(distanceToTarget(makeTelemetry({ xM: 1, yM: 2, zM: 2 }), { xM: 4, yM: 6, zM: 2 })).toBe(5);
    expect(distanceToTarget(makeTelemetry({ xM: 0, yM: 0, zM: 0 }), { xM: 500, yM: -300, zM: 0 })).toBeCloseTo(583.1, 1);
  });
});

describe('go-to lock', () => {
  const open: GoToGate = {
    linked: true,
    peerReady: true,
    authorityState: 'CONTROLLER',
    telemetryFresh: true,
    telemetryArrived: true,
    busy: false,
  };

  it.each<[string, Partial<GoToGate>, CommandLock | null]>([
    ['open', {}, null],
    ['another entry than the linked one', { linked: false }, { kind: 'link-lost' }],
    ['no session', { peerReady: false }, { kind: 'link-lost' }],
    ['authority lost', { authorityState: 'LOST' }, { kind: 'authority-required' }],
    ['an operation of the page in flight', { busy: true }, { kind: 'monitor-busy' }],
    ['authority lost while an operation of the page runs', { authorityState: 'LOST', busy: true }, { kind: 'authority-required' }],
    ['telemetry stale', { telemetryFresh: false }, { kind: 'telemetry-stale' }],
    ['no telemetry yet', { telemetryFresh: false, telemetryArrived: false }, { kind: 'awaiting-telemetry' }],
  ])('%s', (_name, change, expected) => {
    expect(goToLock({ ...open, ...change })).toEqual(expected);
  });
});
