import { describe, expect, it } from 'vitest';
import { CLOCK_SAMPLE_LIFE_MS, CLOCK_SAMPLES, createGatewayClock, type ClockSample } from './gatewayClock';

// The gateway's clock runs 1,000,000 ms ahead of the page's running time.
const AHEAD = 1_000_000;
const sample = (askedAtMs: number, roundTripMs: number, madeAfterMs = roundTripMs / 2, ahead = AHEAD): ClockSample => ({
  askedAtMs,
  answeredAtMs: askedAtMs + roundTripMs,
  gatewayNowMs: askedAtMs + madeAfterMs + ahead,
});
const TEN_MINUTES = 600_000;

describe('the gateway\'s clock', () => {
  it.each<[string, ClockSample[], number | null]>([
    ['no answer yet', [], null],
    ['one answer', [sample(100, 20)], 5_000 + AHEAD],
    // A slow answer made early in its round trip would put the gateway 400 ms behind.
    ['the shortest round trip wins', [sample(100, 800, 0), sample(2_000, 10), sample(3_000, 600, 600)], 5_000 + AHEAD],
    ['an answer without a clock', [{ askedAtMs: 1, answeredAtMs: 2, gatewayNowMs: Number.NaN }], null],
    // The fast answer is older than the newest by more than its life: the newer, slower ones pin the clock.
    ['a fast answer ages out by time', [sample(0, 2, 0), sample(CLOCK_SAMPLE_LIFE_MS + 100, 40, 40)], 5_000 + AHEAD + 20],
    // The gateway's clock was set since the fast answer: the next answer cannot agree with it, and ends it.
    ...[TEN_MINUTES, -TEN_MINUTES, 50].map((step): [string, ClockSample[], number] => [
      `the gateway's clock set by ${step} ms`,
      [sample(100, 2), sample(1_000, 30, 15, AHEAD + step)],
      5_000 + AHEAD + step,
    ]),
  ])('%s', (_name, samples, gatewayNow) => {
    const clock = createGatewayClock();
    for (const s of samples) clock.note(s);
    expect(clock.gatewayNow(5_000)).toBe(gatewayNow);
  });

  it('keeps only its last answers', () => {
    const clock = createGatewayClock();
    clock.note(sample(0, 2, 1, AHEAD - 1));
    for (let i = 1; i <= CLOCK_SAMPLES; i += 1) clock.note(sample(i * 100, 50));
    expect(clock.gatewayNow(5_000)).toBe(5_000 + AHEAD);
  });

  it('bounds the gateway\'s clock by when the fastest answer was asked and came, and tells back the page\'s time of a gateway time', () => {
    const clock = createGatewayClock();
    expect(clock.gatewayNowAtLeast(5_000)).toBeNull();
    expect(clock.gatewayNowAtMost(5_000)).toBeNull();
    // Made 5 ms into a 40 ms round trip: the page can only tell it came within those 40 ms.
    clock.note(sample(100, 40, 5));
    expect(clock.gatewayNowAtLeast(5_000)).toBe(5_000 + AHEAD + 5 - 40);
    expect(clock.gatewayNowAtMost(5_000)).toBe(5_000 + AHEAD + 5);
    expect(clock.gatewayNow(5_000)).toBe(5_000 + AHEAD + 5 - 20);
    expect(clock.pageTimeOf(5_000 + AHEAD + 5 - 20)).toBe(5_000);
  });
});
