// Time in which this page itself could not run (its own long work, a machine
// that starves it): answers that came meanwhile waited to be taken, so that
// time is not the gateway's silence, nor the age of what the page shows. The
// page's aging tick finds it as its own lateness.

// How often what the page shows is aged between answers: well inside the stale limit.
export const AGING_TICK_MS = 200;
// A tick this late means the page itself was held up.
export const HELD_UP_MS = 1_000;

export interface HeldUpClock {
  // The aging tick ran at `nowMs`.
  beat(nowMs: number): void;
  // All held-up time up to `nowMs`, a hold-up only now ending included.
  total(nowMs: number): number;
}

export function createHeldUpClock(): HeldUpClock {
  let total = 0;
  // Null before the first tick: without one, nothing is found held up.
  let lastBeat: number | null = null;
  const ongoing = (nowMs: number) => (lastBeat !== null && nowMs - lastBeat > HELD_UP_MS ? nowMs - lastBeat - AGING_TICK_MS : 0);
  return {
    beat(nowMs) {
      total += ongoing(nowMs);
      lastBeat = nowMs;
    },
    total: (nowMs) => total + ongoing(nowMs),
  };
}
