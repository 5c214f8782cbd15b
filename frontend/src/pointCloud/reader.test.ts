// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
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

describe('worker reader', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('hands out no chunk that was queued before the abort, and ends the worker', async () => {
    const metadata = { sourceName: 'q.pcd', format: 'pcd', pointCount: 3 };
    const chunk = (i: number) => ({ id: `chunk-${i}`, count: 1 });
    let terminated = 0;
    // A worker that answers the whole file at once, so every reply is queued.
    class EagerWorker {
      onmessage: ((event: { data: unknown }) => void) | null = null;
      onerror = null;
      onmessageerror = null;
      postMessage() {
        const chunks = [0, 1, 2].map((i) => ({ type: 'chunk', chunk: chunk(i) }));
        for (const data of [{ type: 'metadata', fingerprint: 'f', metadata }, ...chunks, { type: 'done' }]) this.onmessage!({ data });
      }
      terminate() {
        terminated += 1;
      }
    }
    vi.stubGlobal('Worker', EagerWorker);
    const abort = new AbortController();
    const read = await readPointCloud(file, { budget, signal: abort.signal });
    const iterator = read.chunks[Symbol.asyncIterator]();
    expect((await iterator.next()).value).toMatchObject({ id: 'chunk-0' });
    abort.abort();
    await expect(iterator.next()).rejects.toMatchObject({ name: 'AbortError', message: IMPORT_ABORTED });
    expect(terminated).toBeGreaterThan(0);
  });
});
