// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { IMPORT_ABORTED, readPointCloud } from './reader';
import { XYZ, pcdBinary } from './test/fixtures';

const budget = { targetPoints: 3_000_000, geometryBudgetMB: 100, chunkPoints: 2, chunkBatch: 1 };
const file = new File([pcdBinary(XYZ, [[1, 1, 1], [2, 2, 2], [3, 3, 3]])], 'three.pcd');

describe('page reader', () => {
  it('gives metadata, then the chunks in order', async () => {
    const read = await readPointCloud(file, { budget, signal: new AbortController().signal, useWorker: false });
    expect(read.metadata.pointCount).toBe(3);
    expect(read.fingerprint).toMatch(/^three\.pcd:3:[0-9a-f]{16}$/);
    const ids: string[] = [];
    for await (const chunk of read.chunks) ids.push(chunk.id);
    expect(ids).toEqual(['chunk-0', 'chunk-1']);
  });

  it('stops before the next chunk once aborted', async () => {
    const abort = new AbortController();
    const read = await readPointCloud(file, { budget, signal: abort.signal, useWorker: false });
    const iterator = read.chunks[Symbol.asyncIterator]();
    await iterator.next();
    abort.abort();
    await expect(iterator.next()).rejects.toMatchObject({ name: 'AbortError', message: IMPORT_ABORTED });
  });

  it('rejects the read with the decoder message', async () => {
    const bad = new File(['FIELDS x\n'], 'bad.pcd');
    await expect(readPointCloud(bad, { budget, signal: new AbortController().signal, useWorker: false })).rejects.toThrow(
      'Invalid PCD header (DATA not found).',
    );
  });
});
