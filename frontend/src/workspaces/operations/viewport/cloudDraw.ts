// How a large cloud reaches the screen without stalling the page: its chunks are
// cut into pieces that are uploaded to the GPU one per frame, and each frame draws
// an evenly strided subset sized so that the frame stays within its time.

// Small enough that one piece's upload fits in a frame of a software renderer.
export const PIECE_POINTS = 16_384;

export interface PieceRange {
  start: number;
  count: number;
}

export function pieceRanges(count: number): PieceRange[] {
  const ranges: PieceRange[] = [];
  for (let start = 0; start < count; start += PIECE_POINTS) ranges.push({ start, count: Math.min(PIECE_POINTS, count - start) });
  return ranges;
}

// The smallest power-of-two stride that draws at most `budget` of `available` points.
// Powers of two keep the subsets nested, so a finer frame adds points to a coarser one.
export function strideFor(available: number, budget: number): number {
  let stride = 1;
  while (Math.ceil(available / stride) > Math.max(1, budget)) stride *= 2;
  return stride;
}

// Every `stride`-th point of the first `limit` points.
export function strideIndices(limit: number, stride: number): Uint32Array {
  const out = new Uint32Array(Math.ceil(limit / stride));
  for (let i = 0; i < out.length; i += 1) out[i] = i * stride;
  return out;
}

// The time a frame may take, well under the 50 ms a task may block the page.
export const FRAME_TARGET_MS = 25;
export const MIN_DRAW_POINTS = 8_192;

// How many points a frame may draw and upload, learned from the frames drawn so
// far. A frame that took too long scales the draw down in proportion and halves the
// upload; a frame well within its time doubles the upload and, when the budget
// thinned its subset, the draw too, asking for a finer frame at once, so an idle
// view settles on the richest frame that still fits.
export class DrawBudget {
  points = MIN_DRAW_POINTS;
  uploadPoints = PIECE_POINTS;

  // After a frame that drew `drawn` points in `elapsedMs`; `thinned` when it drew a
  // subset and could draw more. True when a finer frame should follow.
  record(drawn: number, elapsedMs: number, thinned: boolean): boolean {
    if (elapsedMs > FRAME_TARGET_MS) {
      this.uploadPoints = Math.max(PIECE_POINTS, this.uploadPoints / 2);
      if (drawn > 0) this.points = Math.max(MIN_DRAW_POINTS, Math.floor((drawn * FRAME_TARGET_MS) / elapsedMs));
      return false;
    }
    if (elapsedMs * 2 >= FRAME_TARGET_MS) return false;
    this.uploadPoints *= 2;
    if (!thinned) return false;
    this.points = Math.max(this.points, drawn) * 2;
    return true;
  }
}
