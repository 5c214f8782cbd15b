import { describe, expect, it } from 'vitest';
import type { CorvexMonitorSnapshot } from '../bridge/types';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { agedSnapshot, gatewaySilent, linkWords, STALE_LIMIT_MS, telemetryAgeNow, type LinkWords } from './feedAge';

const HOST = 1_700_000_000_000;
// Fresh telemetry received by the gateway at HOST, in a snapshot it made 300 ms later.
const live = makeSnapshot({
  peerReady: true,
  authorityState: 'CONTROLLER',
  vehicleTelemetry: makeTelemetry({ receivedAtMs: HOST }),
  telemetryFresh: true,
  telemetryAgeMs: 300,
  nowMs: HOST + 300,
});
const { nowMs: _withoutClock, ...liveWithoutClock } = live;

describe('the gateway goes silent', () => {
  it.each<[string, number | null, number, number, boolean]>([
    ['before any answer', null, 10_000, 0, false],
    ['just made and answered', 1_000, 1_000, 0, false],
    ['at the stale limit', 1_000, 1_000 + STALE_LIMIT_MS, 0, false],
    ['past the stale limit', 1_000, 1_001 + STALE_LIMIT_MS, 0, true],
    // The page itself could not take the answers that came meanwhile.
    ['past it, but for 2 s the page was held up', 1_000, 1_001 + STALE_LIMIT_MS, 2_000, false],
    ['past it by the page\'s own running time', 1_000, 2_001 + STALE_LIMIT_MS, 1_000, true],
  ])('%s', (_name, madeAtMs, nowMs, excusedMs, silent) => {
    expect(gatewaySilent(madeAtMs === null ? null : { nowMs, madeAtMs, heldUpSinceAskedMs: excusedMs, gatewayNowMs: null })).toBe(silent);
  });
});

// The page's clock is far from the gateway's; only the time between counts.
describe('what the page shows ages between answers', () => {
  const PAGE = 5_000;
  type Held = { heldUpMs: number; sinceAsked: boolean };
  const notHeld: Held = { heldUpMs: 0, sinceAsked: false };
  it.each<[string, CorvexMonitorSnapshot, number, number | null, number, boolean, Held?]>([
    ['by the gateway\'s clock, just answered', live, PAGE, HOST + 300, 300, true],
    ['by the gateway\'s clock, 2.2 s later', live, PAGE + 2_200, HOST + 2_500, 2_500, true],
    ['by the gateway\'s clock, past the limit', live, PAGE + 2_201, HOST + 2_501, 2_501, false],
    // An answer that took long on its way: the gateway's clock tells its true age.
    ['by the gateway\'s clock, an answer that came late', live, PAGE, HOST + 2_600, 2_600, false],
    ['without the gateway\'s clock, by its age in the answer', liveWithoutClock, PAGE + 2_200, null, 2_500, true],
    ['without the gateway\'s clock, past the limit', liveWithoutClock, PAGE + 2_201, null, 2_501, false],
    ['the gateway silent, whatever the age', live, PAGE + STALE_LIMIT_MS + 1, HOST + 1_000, 1_000, false],
    // The vehicle flew on while the page was held up: that time is age, though no silence of the gateway.
    ['by the gateway\'s clock, the page held up for 2 s of 4', live, PAGE + 4_000, HOST + 4_300, 4_300, false, { heldUpMs: 2_000, sinceAsked: true }],
    ['by its age in the answer, the page held up for 2 s of 4', liveWithoutClock, PAGE + 4_000, null, 4_300, false, { heldUpMs: 2_000, sinceAsked: true }],
    // Asked for before a hold-up, it tells the state from before it, however young it reads.
    ['young, but asked for before the page was held up', live, PAGE + 100, HOST + 400, 400, false, { heldUpMs: 0, sinceAsked: true }],
  ])('%s', (_name, snapshot, nowMs, gatewayNowMs, age, fresh, held = notHeld) => {
    const clock = { nowMs, madeAtMs: PAGE, heldUpSinceAskedMs: held.heldUpMs, heldUpSinceAsked: held.sinceAsked, gatewayNowMs };
    expect(telemetryAgeNow(snapshot, clock)).toBe(age);
    expect(agedSnapshot(snapshot, clock).telemetryFresh).toBe(fresh);
  });

  it('gives back the same snapshot while nothing changes, and never turns stale telemetry fresh', () => {
    const clock = { nowMs: 1, madeAtMs: 1, gatewayNowMs: HOST + 300 };
    expect(agedSnapshot(live, clock)).toBe(live);
    const stale = { ...live, telemetryFresh: false };
    expect(agedSnapshot(stale, clock)).toBe(stale);
  });
});

// The tags never call live what the session word calls disconnected, and while
// the gateway is silent none of them is green.
describe('the link\'s words', () => {
  const telemetry = makeTelemetry();
  it.each<[string, Parameters<typeof linkWords>[0], boolean, LinkWords]>([
    ['no snapshot', null, false, { session: 'disconnected', authority: 'missing', telemetry: 'waiting' }],
    ['session up, no telemetry yet', makeSnapshot({ peerReady: true }), false, { session: 'connected', authority: 'missing', telemetry: 'waiting' }],
    ['session up with control, fresh telemetry', live, false, { session: 'connected', authority: 'confirmed', telemetry: 'live' }],
    ['requesting control', makeSnapshot({ peerReady: true, authorityState: 'REQUESTING' }), false,
      { session: 'connected', authority: 'requesting', telemetry: 'waiting' }],
    ['session up, telemetry past the fresh window', makeSnapshot({ peerReady: true, vehicleTelemetry: telemetry, telemetryFresh: false }), false,
      { session: 'connected', authority: 'missing', telemetry: 'stale' }],
    ['link just lost, last state still within the fresh window', makeSnapshot({ peerReady: false, vehicleTelemetry: telemetry, telemetryFresh: true }), false,
      { session: 'disconnected', authority: 'missing', telemetry: 'stale' }],
    ['the gateway silent: nothing it said holds', live, true, { session: 'silent', authority: 'unconfirmed', telemetry: 'stale' }],
    ['the gateway silent without control', makeSnapshot({ peerReady: true }), true, { session: 'silent', authority: 'missing', telemetry: 'waiting' }],
  ])('%s', (_name, snapshot, silent, words) => {
    expect(linkWords(snapshot, silent)).toEqual(words);
  });
});
