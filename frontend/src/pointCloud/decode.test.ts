// @vitest-environment node
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { decodePointCloud, fingerprintOf, fnv1a32, formatOf } from './decode';
import { Sampler, targetPointCount } from './sampling';
import { XYZ, pcdBinary, ply, vertices } from './test/fixtures';
import type { PointCloudRenderBudget } from './types';

const BUDGET: PointCloudRenderBudget = { targetPoints: 3_000_000, geometryBudgetMB: 100, chunkPoints: 200_000, chunkBatch: 2 };

describe('format by file name', () => {
  it.each([
    ['scan.PCD', 'pcd'],
    ['a.b.ply', 'ply'],
  ])('%s is %s', (name, format) => expect(formatOf(name)).toBe(format));

  it.each([
    ['field.las', 'Unsupported point cloud format: las'],
    ['field.LAZ', 'Unsupported point cloud format: laz'],
    ['notes.txt', 'Unsupported point cloud format: notes.txt'],
    ['noextension', 'Unsupported point cloud format: noextension'],
  ])('refuses %s', (name, message) => expect(() => formatOf(name)).toThrow(new Error(message)));
});

describe('point budget', () => {
  it.each([
    [{ targetPoints: 3_000_000, geometryBudgetMB: 100 }, 3_000_000],
    [{ targetPoints: 10_000_000, geometryBudgetMB: 100 }, 3_276_800],
    [{ targetPoints: 0, geometryBudgetMB: 100 }, 1],
    [{ targetPoints: Number.NaN, geometryBudgetMB: 100 }, 1],
  ])('%o gives %i points', (budget, expected) => expect(targetPointCount(budget)).toBe(expected));

  it.each([
    [10_000_000, 3_000_000],
    [10_000_000, 3_276_800],
    [7, 7],
    [5, 9],
  ])('of %i points exactly min(N, %i) are taken, the last one included', (total, target) => {
    const sampler = new Sampler(total, target);
    let taken = 0;
    let last = -1;
    for (let i = 0; i < total + 3; i += 1) {
      if (sampler.next()) {
        taken += 1;
        last = i;
      }
    }
    expect(taken).toBe(Math.min(total, target));
    expect(last).toBe(total - 1);
  });
});

describe('decoded cloud', () => {
  const rows = Array.from({ length: 5 }, (_, i) => [i, i - 4, i * 2]);

  it.each([
    ['scan.pcd', pcdBinary(XYZ, rows)],
    ['scan.ply', ply('binary_little_endian', [vertices(['float x', 'float y', 'float z'], rows)])],
  ])('%s is cut into chunks with their own bounds and buffers', (name, file) => {
    const { metadata, chunks } = decodePointCloud(name, file, { ...BUDGET, chunkPoints: 2 });
    expect(metadata).toMatchObject({
      sourceName: name,
      pointCount: 5,
      bounds: { min: { x: 0, y: -4, z: 0 }, max: { x: 4, y: 0, z: 8 } },
      center: { x: 2, y: -2, z: 4 },
      hasColor: false,
      coordinateFrame: 'local-enu',
    });
    expect(chunks.map((chunk) => [chunk.id, chunk.count])).toEqual([['chunk-0', 2], ['chunk-1', 2], ['chunk-2', 1]]);
    expect(chunks[2].bounds).toEqual({ min: { x: 4, y: 0, z: 8 }, max: { x: 4, y: 0, z: 8 } });
    expect(new Set(chunks.map((chunk) => chunk.positions.buffer)).size).toBe(3);
    expect(chunks[0].positions.buffer.byteLength).toBe(24);
  });

  it('gives zero bounds and no chunks for a cloud without readable points', () => {
    const { metadata, chunks } = decodePointCloud('empty.pcd', pcdBinary(XYZ, [[Number.NaN, 0, 0]]), BUDGET);
    expect(metadata.pointCount).toBe(0);
    expect(metadata.bounds).toEqual({ min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } });
    expect(chunks).toEqual([]);
  });
});

describe('fingerprint', () => {
  const bytes = new TextEncoder().encode('hello');

  it('joins name, count and the start of the SHA-256', async () => {
    const sha = createHash('sha256').update(bytes).digest('hex').slice(0, 16);
    expect(await fingerprintOf('a.pcd', bytes, 3)).toBe(`a.pcd:3:${sha}`);
  });

  it('has an FNV-1a fallback', () => {
    expect(fnv1a32(new Uint8Array())).toBe('811c9dc5');
    expect(fnv1a32(bytes)).toBe('4f9f2cab');
  });
});
