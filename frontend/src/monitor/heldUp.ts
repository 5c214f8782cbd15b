// Time in which this page itself could not run (its own long work, a machine
// that starves it, a tab the browser hid or froze). Answers that came meanwhile
// waited to be taken, so that time is not the gateway's silence. Nor can the
// page tell how the link stands after it: whatever it held, or was on its way
// to it, tells the state from before. The page finds a hold-up as its own
// lateness whenever it runs, or is told of it by the browser.

// How often what the page shows is aged between answers: well inside the stale limit.
export const AGING_TICK_MS = 200;
// A gap this long since the page last ran means it was held up.
export const HELD_UP_MS = 1_000;
// A hold-up this long, with the half second an answer is old when it comes,
// leaves nothing the page holds within the stale limit: after it, nothing is
// live until the page asks again. Shorter ones, common on a loaded machine,
// only age what it holds.
export const OUT_OF_DATE_AFTER_MS = 2_000;

export interface HeldUpClock {
  // The page's aging tick runs at `nowMs`; from its first run on it is due
  // every AGING_TICK_MS, so a longer gap between two runs of the page was a
  // hold-up. Gives whether one of OUT_OF_DATE_AFTER_MS or more ended just now.
  beat(nowMs: number): boolean;
  // The page runs at `nowMs` for anything else (an answer taken, a request
  // asked): a hold-up since the tick last ran ends now, as `beat` gives.
  ran(nowMs: number): boolean;
  // The browser says the page runs again at `nowMs` after it was hidden or frozen.
  resumed(nowMs: number): void;
  // All held-up time up to `nowMs`, a hold-up only now ending included.
  total(nowMs: number): number;
  // When the page last ran again after a hold-up of OUT_OF_DATE_AFTER_MS or
  // more, or the browser said it did; null before any.
  resumedAtMs(): number | null;
}

export function createHeldUpClock(): HeldUpClock {
  let total = 0;
  let resumedAt: number | null = null;
  // Null before the first beat: without one, nothing is found held up.
  let lastBeat: number | null = null;
  const gap = (nowMs: number) => (lastBeat === null ? 0 : nowMs - lastBeat);
  const ongoing = (nowMs: number) => (gap(nowMs) > HELD_UP_MS ? gap(nowMs) - AGING_TICK_MS : 0);
  const beat = (nowMs: number) => {
    const held = gap(nowMs) >= OUT_OF_DATE_AFTER_MS;
    total += ongoing(nowMs);
    lastBeat = nowMs;
    if (held) resumedAt = nowMs;
    return held;
  };
  return {
    beat,
    // Before the tick runs nothing is due, so no gap is a hold-up.
    ran: (nowMs) => lastBeat !== null && beat(nowMs),
    resumed(nowMs) {
      resumedAt = nowMs;
    },
    total: (nowMs) => total + ongoing(nowMs),
    resumedAtMs: () => resumedAt,
  };
}
