import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { START_FACES_WAIT_MS, drawWithStartFaces } from './startFaces';

const own = {
  'zh-CN': {
    family: 'Noto Sans SC',
    faces: [
      { weight: 400, start: true, unicodeRange: 'U+20-7E,U+4E2D', url: '/assets/start-400.woff2' },
      { weight: 500, start: false, unicodeRange: 'U+20-7E,U+4E2D', url: '/assets/start-500.woff2' },
      { weight: 700, start: true, unicodeRange: 'U+20-7E,U+4E2D', url: '/assets/start-700.woff2' },
    ],
  },
};

// A face whose load the test settles by hand.
class HeldFace {
  static made: HeldFace[] = [];
  loads = 0;
  settle!: (ok: boolean) => void;
  constructor(
    readonly family: string,
    readonly source: string,
    readonly descriptors: FontFaceDescriptors,
  ) {
    HeldFace.made.push(this);
  }
  load(): Promise<this> {
    this.loads += 1;
    return new Promise((resolve, reject) => {
      this.settle = (ok) => (ok ? resolve(this) : reject(new Error('refused')));
    });
  }
}

let added: HeldFace[];
const fonts = () => ({ add: (face: HeldFace) => added.push(face) }) as unknown as FontFaceSet;

beforeEach(() => {
  HeldFace.made = [];
  added = [];
  vi.stubGlobal('FontFace', HeldFace);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the start screen drawn in its own faces', () => {
  it("draws at once, in the page's families, for a locale without faces of its own", () => {
    const draw = vi.fn();
    drawWithStartFaces('en-US', draw, fonts(), own);
    expect(draw).toHaveBeenCalledExactlyOnceWith(undefined);
    expect(added).toEqual([]);
  });

  it("adds every face to a family of its own and to the page's, loads the start weights and draws once its own are in", async () => {
    const draw = vi.fn();
    drawWithStartFaces('zh-CN', draw, fonts(), own);
    const faces = own['zh-CN'].faces.map((face) => [
      `url(${face.url}) format("woff2")`,
      { weight: String(face.weight), unicodeRange: 'U+20-7E,U+4E2D', display: 'swap' },
    ]);
    expect(added.map((face) => [face.family, face.source, face.descriptors])).toEqual([
      ...faces.map((face) => ['Noto Sans SC Start', ...face]),
      ...faces.map((face) => ['Noto Sans SC', ...face]),
    ]);
    expect(added.map((face) => face.loads)).toEqual([1, 0, 1, 1, 0, 1]);

    added[0].settle(true);
    await flush();
    expect(draw).not.toHaveBeenCalled();
    // A face that cannot load leaves its characters to the fonts after it; the
    // page's copies, still on their way, hold nothing up.
    added[2].settle(false);
    await vi.waitFor(() => expect(draw).toHaveBeenCalledExactlyOnceWith({ name: 'Noto Sans SC Start', before: 'Noto Sans SC' }));
  });

  it('draws with what the browser has when the faces are late', async () => {
    vi.useFakeTimers();
    const draw = vi.fn();
    drawWithStartFaces('zh-CN', draw, fonts(), own);
    await vi.advanceTimersByTimeAsync(START_FACES_WAIT_MS - 1);
    expect(draw).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(draw).toHaveBeenCalledExactlyOnceWith({ name: 'Noto Sans SC Start', before: 'Noto Sans SC' });
  });
});
