// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodePointCloud } from './decode';
import { XYZ, pcdAscii, pcdBinary, pcdCompressed, ply, vertices, type PcdField } from './test/fixtures';

// Small deterministic generator, so a failing case can be replayed from its seed.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const COLOURED: PcdField[] = [...XYZ, { name: 'rgb', type: 'F', size: 4 }];
const rows = Array.from({ length: 12 }, (_, i) => [i, i * 0.5, -i, i * 1000]);
const PLY_PROPS = ['float x', 'float y', 'float z', 'uchar red', 'uchar green', 'uchar blue'];
const plyRows = rows.map(([x, y, z]) => [x, y, z, x * 20, 3, 200]);
const faces = { name: 'face', properties: ['list uchar int vertex_indices'], rows: [[3, 0, 1, 2], [1, 5]] };

const SEEDS: Array<[string, Uint8Array]> = [
  ['a.pcd', pcdAscii(COLOURED, rows)],
  ['b.pcd', pcdBinary(COLOURED, rows)],
  ['c.pcd', pcdCompressed(COLOURED, rows)],
  ['d.ply', ply('ascii', [faces, vertices(PLY_PROPS, plyRows)])],
  ['e.ply', ply('binary_little_endian', [faces, vertices(PLY_PROPS, plyRows)])],
  ['f.ply', ply('binary_big_endian', [vertices(PLY_PROPS, plyRows), faces])],
];

const NUMBERS = ['0', '-1', '4294967295', '1e308', 'nan', '99999999999999', '3.5', ''];

function mutate(source: Uint8Array, next: () => number): Uint8Array {
  let bytes = source.slice();
  const pick = (n: number) => Math.floor(next() * n);
  for (let edits = 1 + pick(4); edits > 0; edits -= 1) {
    const at = pick(bytes.length + 1);
    switch (pick(5)) {
      case 0: // flip a byte
        if (bytes.length > 0) bytes[Math.min(at, bytes.length - 1)] ^= 1 << pick(8);
        break;
      case 1: // cut the file
        bytes = bytes.slice(0, at);
        break;
      case 2: {
        // replace the digits at a spot with a hostile number
        const text = new TextEncoder().encode(NUMBERS[pick(NUMBERS.length)]);
        let end = at;
        while (end < bytes.length && bytes[end] >= 0x30 && bytes[end] <= 0x39) end += 1;
        const out = new Uint8Array(at + text.length + bytes.length - end);
        out.set(bytes.subarray(0, at));
        out.set(text, at);
        out.set(bytes.subarray(end), at + text.length);
        bytes = out;
        break;
      }
      case 3: {
        // insert random bytes
        const extra = Uint8Array.from({ length: 1 + pick(16) }, () => pick(256));
        const out = new Uint8Array(bytes.length + extra.length);
        out.set(bytes.subarray(0, at));
        out.set(extra, at);
        out.set(bytes.subarray(at), at + extra.length);
        bytes = out;
        break;
      }
      default: // overwrite a random span with a run of one byte
        bytes.fill(pick(256), at, at + pick(24));
    }
  }
  return bytes;
}

describe('mutated files', () => {
  it.each(SEEDS)('%s: every mutation ends in points or a clear error', (name, seed) => {
    const next = random(name.charCodeAt(0));
    const budget = { targetPoints: 1000, geometryBudgetMB: 100, chunkPoints: 5, chunkBatch: 1 };
    for (let round = 0; round < 1500; round += 1) {
      const bytes = mutate(seed, next);
      try {
        const { metadata, chunks } = decodePointCloud(name, bytes, budget);
        expect(metadata.pointCount).toBeLessThanOrEqual(1000);
        expect(chunks.reduce((sum, chunk) => sum + chunk.count, 0)).toBe(metadata.pointCount);
        for (const chunk of chunks) {
          expect(chunk.positions.every(Number.isFinite)).toBe(true);
          expect(chunk.colors?.every((value) => value >= 0 && value <= 1) ?? true).toBe(true);
        }
      } catch (error) {
        expect(error, `round ${round}`).toBeInstanceOf(Error);
        expect((error as Error).message.length).toBeGreaterThan(0);
        expect(error).not.toBeInstanceOf(RangeError);
      }
    }
  });
});
