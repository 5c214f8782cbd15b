import { describe, expect, it } from 'vitest';
import { CLOCK_SAMPLES, createGatewayClock, type ClockSample } from './gatewayClock';

// The gateway's clock runs 1,000,000 ms ahead of the page's.
const AHEAD = 1_000_000;
const sample = (askedAtMs: number, roundTripMs: number, madeAfterMs = roundTripMs / 2): ClockSample => ({
  askedAtMs,
  answeredAtMs: askedAtMs + roundTripMs,
  gatewayNowMs: askedAtMs + madeAfterMs + AHEAD,
});

describe('the gateway\'s clock', () => {
  it.each<[string, ClockSample[], number | null]>([
    ['no answer yet', [], null],
    ['one answer', [sample(100, 20)], 5_000 + AHEAD],
    // A slow answer made early in its round trip would put the gateway 400 ms behind.
    ['the shortest round trip wins', [sample(100, 800, 0), sample(2_000, 10), sample(3_000, 600, 600)], 5_000 + AHEAD],
    ['an answer without a clock', [{ askedAtMs: 1, answeredAtMs: 2, gatewayNowMs: Number.NaN }], null],
  ])('%s', (_name, samples, gatewayNow) => {
    const clock = createGatewayClock();
    for (const s of samples) clock.note(s);
    expect(clock.gatewayNow(5_000)).toBe(gatewayNow);
  });

  it('follows a gateway clock set since: only recent answers count', () => {
    const clock = createGatewayClock();
    clock.note(sample(0, 2));
    for (let i = 1; i <= CLOCK_SAMPLES; i += 1) clock.note({ ...sample(i * 1000, 50), gatewayNowMs: sample(i * 1000, 50).gatewayNowMs + 60_000 });
    expect(clock.gatewayNow(100_000)).toBe(100_000 + AHEAD + 60_000);
  });
});
