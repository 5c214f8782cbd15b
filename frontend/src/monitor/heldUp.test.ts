import { describe, expect, it } from 'vitest';
import { AGING_TICK_MS, createHeldUpClock, HELD_UP_MS } from './heldUp';

describe('time the page itself was held up', () => {
  it.each<[string, number[], number, number]>([
    ['no tick yet: nothing found held up', [], 10_000, 0],
    ['ticks on time', [0, 200, 400, 600], 800, 0],
    ['a late tick short of a hold-up', [0, 200, 200 + HELD_UP_MS], 200 + HELD_UP_MS + 200, 0],
    ['a 3 s hold-up, the tick after it', [0, 200, 3_400], 3_600, 3_000],
    ['a hold-up that is only now ending', [0, 200], 3_400, 3_000],
    ['two hold-ups add up', [0, 2_000, 2_200, 4_200], 4_400, 2 * (2_000 - AGING_TICK_MS)],
  ])('%s', (_name, beats, nowMs, total) => {
    const clock = createHeldUpClock();
    for (const at of beats) clock.beat(at);
    expect(clock.total(nowMs)).toBe(total);
  });
});
