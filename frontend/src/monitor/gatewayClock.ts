// The gateway's wall clock as this page can tell it: each snapshot carries the
// gateway's time when it was made, somewhere between asking and answering. The
// answer with the shortest round trip pins it closest; only recent answers
// count, so a gateway clock set since is followed.

// Answers kept: about ten seconds of polling.
export const CLOCK_SAMPLES = 16;

export interface ClockSample {
  // This page's clock when the request went and when its answer came.
  askedAtMs: number;
  answeredAtMs: number;
  // The gateway's clock in the answer.
  gatewayNowMs: number;
}

export interface GatewayClock {
  note(sample: ClockSample): void;
  // The gateway's clock at this page's `pageNowMs`, or null before any answer told it.
  gatewayNow(pageNowMs: number): number | null;
}

export function createGatewayClock(): GatewayClock {
  let samples: ClockSample[] = [];
  return {
    note(sample) {
      if (!Number.isFinite(sample.gatewayNowMs) || sample.answeredAtMs < sample.askedAtMs) return;
      samples = [...samples, sample].slice(-CLOCK_SAMPLES);
    },
    gatewayNow(pageNowMs) {
      const best = samples.reduce<ClockSample | null>(
        (pick, s) => (pick === null || s.answeredAtMs - s.askedAtMs < pick.answeredAtMs - pick.askedAtMs ? s : pick),
        null,
      );
      if (best === null) return null;
      const offset = best.gatewayNowMs - (best.askedAtMs + best.answeredAtMs) / 2;
      return Math.round(pageNowMs + offset);
    },
  };
}
