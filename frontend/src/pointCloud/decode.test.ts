// @vitest-environment node
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { decodePointCloud, fingerprintOf, fnv1a32, formatOf } from './decode';
import { Sampler, targetPointCount } from './sampling';
import { XYZ, pcdAscii, pcdBinary, pcdCompressed, pcdHeader, ply, plyHeader, text, vertices, type PcdField } from './test/fixtures';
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

describe('positions that a 32-bit float cannot hold', () => {
  const doubles: PcdField[] = XYZ.map((field) => ({ ...field, size: 8 }));
  const plyDoubles = ['double x', 'double y', 'double z'];
  const kept = [1, 2, 3];

  // Each file holds one point with the value in its position and one ordinary point.
  it.each([
    ['ascii PCD, 1e39', 'a.pcd', pcdAscii(XYZ, [[1e39, 0, 0], kept])],
    ['ascii PCD, -1e300', 'a.pcd', pcdAscii(XYZ, [[0, -1e300, 0], kept])],
    ['binary PCD of doubles, 1e39', 'a.pcd', pcdBinary(doubles, [[0, 0, 1e39], kept])],
    ['compressed PCD of doubles, -1e300', 'a.pcd', pcdCompressed(doubles, [[-1e300, 0, 0], kept])],
    ['ascii PLY, 1e39', 'a.ply', ply('ascii', [vertices(plyDoubles, [[0, 1e39, 0], kept])])],
    ['little-endian PLY of doubles, -1e300', 'a.ply', ply('binary_little_endian', [vertices(plyDoubles, [[0, 0, -1e300], kept])])],
    ['big-endian PLY of doubles, 1e39', 'a.ply', ply('binary_big_endian', [vertices(plyDoubles, [[1e39, 0, 0], kept])])],
  ])('%s: that point is skipped', (_name, fileName, file) => {
    const { metadata, chunks } = decodePointCloud(fileName, file, BUDGET);
    expect(metadata.pointCount).toBe(1);
    expect(metadata.bounds).toEqual({ min: { x: 1, y: 2, z: 3 }, max: { x: 1, y: 2, z: 3 } });
    expect(Array.from(chunks[0].positions)).toEqual(kept);
  });

  it('keeps the largest value a 32-bit float holds', () => {
    const { metadata } = decodePointCloud('a.ply', ply('binary_little_endian', [vertices(plyDoubles, [[3.4e38, 0, 0]])]), BUDGET);
    expect(metadata.bounds.max.x).toBe(Math.fround(3.4e38));
  });
});

describe('text files declaring more points than they hold', () => {
  const rows = Array.from({ length: 3300 }, (_, i) => `${i} 0 0`).join('\n') + '\n';
  const xyz = ['float x', 'float y', 'float z'];

  it.each([
    ['a.pcd', text(pcdHeader(XYZ, 100_000, 'ascii') + rows)],
    ['a.ply', text(plyHeader('ascii', [vertices(xyz, [[]])]).replace('vertex 1', 'vertex 100000') + rows)],
  ])('%s is sampled over the rows it holds', (fileName, file) => {
    const { metadata } = decodePointCloud(fileName, file, { ...BUDGET, targetPoints: 1000 });
    expect(metadata.pointCount).toBe(1000);
    // Spread over the whole file: the last row is among them.
    expect(metadata.bounds.max.x).toBe(3299);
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
