import { describe, expect, it } from 'vitest';
import { DrawBudget, FRAME_TARGET_MS, MIN_DRAW_POINTS, PIECE_POINTS, pieceRanges, strideFor, strideIndices } from './cloudDraw';

describe('pieces', () => {
  it.each([
    [0, []],
    [PIECE_POINTS, [{ start: 0, count: PIECE_POINTS }]],
    [PIECE_POINTS * 2 + 5, [{ start: 0, count: PIECE_POINTS }, { start: PIECE_POINTS, count: PIECE_POINTS }, { start: PIECE_POINTS * 2, count: 5 }]],
  ])('%i points make %j', (count, ranges) => expect(pieceRanges(count)).toEqual(ranges));
});

describe('strided subset', () => {
  it.each([
    [1_000_000, 2_000_000, 1],
    [1_000_000, 1_000_000, 1],
    [1_000_000, 999_999, 2],
    [1_000_000, 16_384, 64],
    [10, 0, 16],
  ])('%i points within a budget of %i take every %i-th', (available, budget, stride) => {
    expect(strideFor(available, budget)).toBe(stride);
    expect(Math.ceil(available / stride)).toBeLessThanOrEqual(Math.max(1, budget));
  });

  it.each([
    [10, 1, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [10, 4, [0, 4, 8]],
    [3, 8, [0]],
    [0, 2, []],
  ])('the first %i points at stride %i', (limit, stride, indices) => expect([...strideIndices(limit, stride)]).toEqual(indices));
});

describe('draw budget', () => {
  it('scales a slow frame down in proportion, never below the floor, and halves the upload', () => {
    const budget = new DrawBudget();
    budget.uploadPoints = PIECE_POINTS * 4;
    budget.points = 200_000;
    expect(budget.record(200_000, FRAME_TARGET_MS * 4, true)).toBe(false);
    expect(budget.points).toBe(50_000);
    expect(budget.uploadPoints).toBe(PIECE_POINTS * 2);
    budget.record(50_000, 10_000, true);
    expect(budget.points).toBe(MIN_DRAW_POINTS);
    expect(budget.uploadPoints).toBe(PIECE_POINTS);
  });

  it.each([
    ['a fast thinned frame doubles and asks for a finer one', FRAME_TARGET_MS / 4, true, true, MIN_DRAW_POINTS * 2],
    ['a fast frame of the whole cloud stays', FRAME_TARGET_MS / 4, false, false, MIN_DRAW_POINTS],
    ['a frame near its time stays', FRAME_TARGET_MS * 0.75, true, false, MIN_DRAW_POINTS],
  ])('%s', (_name, elapsed, thinned, finer, points) => {
    const budget = new DrawBudget();
    expect(budget.record(MIN_DRAW_POINTS, elapsed, thinned)).toBe(finer);
    expect(budget.points).toBe(points);
  });

  it('settles an idle view on the richest frame within its time', () => {
    // A renderer that needs 1 ms per 1,000 points, and a cloud of a million.
    const budget = new DrawBudget();
    const available = 1_000_000;
    let frames = 0;
    let finer = true;
    while (finer && frames < 50) {
      const drawn = Math.ceil(available / strideFor(available, budget.points));
      finer = budget.record(drawn, drawn / 1000, drawn < available);
      frames += 1;
    }
    expect(finer).toBe(false);
    const settled = Math.ceil(available / strideFor(available, budget.points));
    expect(settled / 1000).toBeLessThanOrEqual(FRAME_TARGET_MS);
    expect(settled * 2 / 1000).toBeGreaterThan(FRAME_TARGET_MS / 2);
  });
});
