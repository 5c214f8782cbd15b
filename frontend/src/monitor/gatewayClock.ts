// The gateway's wall clock as this page can tell it: each snapshot carries the
// gateway's time when it was made, somewhere between asking and answering, as
// this page's own running time tells them. The answer with the shortest round
// trip pins it closest. Only recent answers count, and an answer that cannot
// agree with the earlier ones (the gateway's clock was set since) ends them.

// Answers kept: about ten seconds of polling.
export const CLOCK_SAMPLES = 16;
// An answer this much older than the newest no longer counts.
export const CLOCK_SAMPLE_LIFE_MS = 10_000;
// What two answers of one unchanged clock may disagree by: the gateway's whole
// milliseconds, and the drift of two clocks over a sample's life.
const AGREEMENT_MS = 2;

export interface ClockSample {
  // This page's running time when the request went and when its answer came.
  askedAtMs: number;
  answeredAtMs: number;
  // The gateway's clock in the answer.
  gatewayNowMs: number;
}

export interface GatewayClock {
  note(sample: ClockSample): void;
  // The gateway's clock at this page's running time `pageNowMs`, or null before any answer told it.
  gatewayNow(pageNowMs: number): number | null;
  // The earliest and the latest the gateway's clock can read at `pageNowMs`, or null before any answer told it.
  gatewayNowAtLeast(pageNowMs: number): number | null;
  gatewayNowAtMost(pageNowMs: number): number | null;
  // This page's running time when the gateway's clock read `gatewayMs`, or null before any answer told it.
  pageTimeOf(gatewayMs: number): number | null;
}

// The gateway's clock minus this page's, as far as one answer bounds it.
const offsetLow = (s: ClockSample) => s.gatewayNowMs - s.answeredAtMs;
const offsetHigh = (s: ClockSample) => s.gatewayNowMs - s.askedAtMs;
const agree = (a: ClockSample, b: ClockSample) =>
  offsetLow(a) <= offsetHigh(b) + AGREEMENT_MS && offsetLow(b) <= offsetHigh(a) + AGREEMENT_MS;

export function createGatewayClock(): GatewayClock {
  let samples: ClockSample[] = [];
  const best = () =>
    samples.reduce<ClockSample | null>(
      (pick, s) => (pick === null || s.answeredAtMs - s.askedAtMs < pick.answeredAtMs - pick.askedAtMs ? s : pick),
      null,
    );
  return {
    note(sample) {
      if (!Number.isFinite(sample.gatewayNowMs) || !(sample.answeredAtMs >= sample.askedAtMs)) return;
      samples = [...samples.filter((s) => s.answeredAtMs >= sample.answeredAtMs - CLOCK_SAMPLE_LIFE_MS && agree(s, sample)), sample].slice(
        -CLOCK_SAMPLES,
      );
    },
    gatewayNow(pageNowMs) {
      const pick = best();
      if (pick === null) return null;
      return Math.round(pageNowMs + (offsetLow(pick) + offsetHigh(pick)) / 2);
    },
    gatewayNowAtLeast(pageNowMs) {
      const pick = best();
      return pick === null ? null : Math.floor(pageNowMs + offsetLow(pick));
    },
    gatewayNowAtMost(pageNowMs) {
      const pick = best();
      return pick === null ? null : Math.ceil(pageNowMs + offsetHigh(pick));
    },
    pageTimeOf(gatewayMs) {
      const pick = best();
      return pick === null ? null : gatewayMs - (offsetLow(pick) + offsetHigh(pick)) / 2;
    },
  };
}
