import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FramePacer, GIVE_UP_MS, timeFrame } from './frameTime';

// A context whose fence is finished after `finishMs`, or never; `lost` from the start.
function fakeContext(finishMs: number | null, lost = false) {
  const created = performance.now();
  const gl = {
    SYNC_GPU_COMMANDS_COMPLETE: 0x9117 as const,
    SYNC_STATUS: 0x9114 as const,
    SIGNALED: 0x9119 as const,
    fences: 0,
    deleted: 0,
    isContextLost: () => lost,
    fenceSync: () => {
      gl.fences += 1;
      return {} as WebGLSync;
    },
    flush: () => {},
    getSyncParameter: () => (finishMs !== null && performance.now() - created >= finishMs ? gl.SIGNALED : 0),
    deleteSync: () => {
      gl.deleted += 1;
    },
  };
  return gl;
}

describe('frame time', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  it.each([
    ['a frame the GPU finishes after 40 ms', 40, false, 40, 1],
    ['a frame the GPU never finishes is given up', null, false, GIVE_UP_MS, 1],
    ['a lost context times the task alone', 40, true, 0, 0],
  ])('%s', async (_name, finishMs, lost, expected, fences) => {
    const gl = fakeContext(finishMs, lost);
    const done = vi.fn();
    timeFrame(gl, performance.now(), done);
    await vi.advanceTimersByTimeAsync(GIVE_UP_MS * 2);
    expect(done).toHaveBeenCalledTimes(1);
    expect(done.mock.calls[0][0]).toBeGreaterThanOrEqual(expected);
    expect(done.mock.calls[0][0]).toBeLessThan(expected + 10);
    expect(gl.fences).toBe(fences);
    expect(gl.deleted).toBe(fences);
  });
});

describe('frame pacer', () => {
  // A pacer whose timings finish when the test says, counting the frames it asks for.
  function pacer() {
    const pending: ((elapsed: number) => void)[] = [];
    const redraws = { count: 0 };
    const p = new FramePacer((done) => pending.push(done), () => (redraws.count += 1));
    return { p, pending, redraws };
  }

  it.each([
    ['a frame with nothing left and no finer frame due ends the loop', false, false, 0],
    ['a frame that left pieces asks for the next', true, false, 1],
    ['a frame the budget would refine asks for the next', false, true, 1],
  ])('%s', (_name, workLeft, finer, redraws) => {
    const t = pacer();
    t.p.drawn(workLeft, () => finer);
    expect(t.redraws.count).toBe(0);
    t.pending[0](10);
    expect(t.redraws.count).toBe(redraws);
  });

  it('times one frame at a time and still follows up a frame drawn meanwhile that left work', () => {
    const t = pacer();
    const verdicts: number[] = [];
    t.p.drawn(false, (elapsed) => (verdicts.push(elapsed), false));
    // A new chunk arrives while the first frame is still being timed.
    t.p.drawn(true, () => true);
    expect(t.pending).toHaveLength(1);
    t.pending[0](30);
    expect(verdicts).toEqual([30]);
    expect(t.redraws.count).toBe(1);
    // The follow-up is timed again.
    t.p.drawn(false, () => false);
    expect(t.pending).toHaveLength(2);
  });
});
