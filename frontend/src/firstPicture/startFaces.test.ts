import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { START_FACES_WAIT_MS, drawWithStartFaces } from './startFaces';

const cuts = {
  'zh-CN': {
    family: 'Noto Sans SC',
    unicodeRange: 'U+20-7E,U+4E2D',
    faces: [
      { weight: 400, start: true, url: '/assets/start-400.woff2' },
      { weight: 500, start: false, url: '/assets/start-500.woff2' },
      { weight: 700, start: true, url: '/assets/start-700.woff2' },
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
  it('draws at once for a locale without cuts', () => {
    const draw = vi.fn();
    drawWithStartFaces('en-US', draw, fonts(), cuts);
    expect(draw).toHaveBeenCalledOnce();
    expect(added).toEqual([]);
  });

  it('adds every weight of the cut to the family, loads the start weights and draws once they are in', async () => {
    const draw = vi.fn();
    drawWithStartFaces('zh-CN', draw, fonts(), cuts);
    expect(added.map((face) => [face.family, face.source, face.descriptors])).toEqual(
      cuts['zh-CN'].faces.map((face) => [
        'Noto Sans SC',
        `url(${face.url}) format("woff2")`,
        { weight: String(face.weight), unicodeRange: 'U+20-7E,U+4E2D', display: 'swap' },
      ]),
    );
    expect(added.map((face) => face.loads)).toEqual([1, 0, 1]);

    added[0].settle(true);
    await flush();
    expect(draw).not.toHaveBeenCalled();
    // A face that cannot load leaves its characters to the stylesheet's faces.
    added[2].settle(false);
    await vi.waitFor(() => expect(draw).toHaveBeenCalledOnce());
  });

  it('draws with what the browser has when the faces are late', async () => {
    vi.useFakeTimers();
    const draw = vi.fn();
    drawWithStartFaces('zh-CN', draw, fonts(), cuts);
    await vi.advanceTimersByTimeAsync(START_FACES_WAIT_MS - 1);
    expect(draw).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(draw).toHaveBeenCalledOnce();
  });
});
