import { describe, expect, it } from 'vitest';
import { AGING_TICK_MS, createHeldUpClock, HELD_UP_MS } from './heldUp';

// The page runs at these times: `t` its aging tick, `r` anything else, `e` the
// browser's word that it runs again after it was hidden or frozen.
type Run = [at: number, by: 't' | 'r' | 'e'];

describe('time the page itself was held up', () => {
  it.each<[string, Run[], number, number, number | null]>([
    ['no tick yet: nothing found held up', [], 10_000, 0, null],
    ['ticks on time', [[0, 't'], [200, 't'], [400, 't'], [600, 't']], 800, 0, null],
    ['a late tick short of a hold-up', [[0, 't'], [200, 't'], [200 + HELD_UP_MS, 't']], 200 + HELD_UP_MS + 200, 0, null],
    ['a 3 s hold-up, the tick after it', [[0, 't'], [200, 't'], [3_400, 't']], 3_600, 3_000, 3_400],
    ['a hold-up that is only now ending', [[0, 't'], [200, 't']], 3_400, 3_000, null],
    // Common on a loaded machine: no silence of the gateway, and what the page holds only ages.
    ['a 1.5 s hold-up, too short to leave all it holds out of date', [[0, 't'], [200, 't'], [1_700, 't']], 1_800, 1_300, null],
    ['two hold-ups add up', [[0, 't'], [2_000, 't'], [2_200, 't'], [4_200, 't']], 4_400, 2 * (2_000 - AGING_TICK_MS), 4_200],
    // Nothing was due before the tick first ran.
    ['answers far apart before any tick', [[0, 'r'], [5_000, 'r']], 5_000, 0, null],
    ['a hold-up an answer taken after it ends', [[0, 't'], [3_200, 'r'], [3_300, 't']], 3_400, 3_000, 3_200],
    ['the browser runs the page again', [[0, 't'], [200, 't'], [300, 'e'], [400, 't']], 500, 0, 300],
  ])('%s', (_name, runs, nowMs, total, resumedAt) => {
    const clock = createHeldUpClock();
    for (const [at, by] of runs) {
      if (by === 't') clock.beat(at);
      else if (by === 'r') clock.ran(at);
      else clock.resumed(at);
    }
    expect(clock.total(nowMs)).toBe(total);
    expect(clock.resumedAtMs()).toBe(resumedAt);
  });
});
