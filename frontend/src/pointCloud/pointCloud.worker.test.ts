// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { XYZ, pcdBinary } from './test/fixtures';
import type { WorkerReply } from './types';

interface Posted {
  message: WorkerReply;
  transfer: Transferable[];
}

async function runWorker(file: File): Promise<Posted[]> {
  const posted: Posted[] = [];
  let finished: () => void = () => {};
  const done = new Promise<void>((resolve) => (finished = resolve));
  const scope: { onmessage: ((event: { data: unknown }) => void) | null; postMessage: (m: WorkerReply, t?: Transferable[]) => void } = {
    onmessage: null,
    postMessage: (message, transfer = []) => {
      posted.push({ message, transfer });
      if (message.type === 'done' || message.type === 'error') finished();
    },
  };
  vi.stubGlobal('self', scope);
  vi.resetModules();
  await import('./pointCloud.worker');
  scope.onmessage?.({ data: { type: 'load', file, options: { targetPoints: 3_000_000, geometryBudgetMB: 100, chunkPoints: 2, chunkBatch: 2 } } });
  await done;
  return posted;
}

afterEach(() => vi.unstubAllGlobals());

describe('point-cloud worker', () => {
  it('posts metadata, chunks with their buffers transferred, then done', async () => {
    const posted = await runWorker(new File([pcdBinary(XYZ, [[1, 1, 1], [2, 2, 2], [3, 3, 3]])], 'a.pcd'));
    expect(posted.map((p) => p.message.type)).toEqual(['metadata', 'chunk', 'chunk', 'done']);
    for (const { message, transfer } of posted) {
      if (message.type === 'chunk') expect(transfer).toEqual([message.chunk.positions.buffer]);
    }
  });

  it('posts the decoder message as its error', async () => {
    const posted = await runWorker(new File(['ply\n'], 'a.ply'));
    expect(posted.map((p) => p.message)).toEqual([{ type: 'error', error: 'Invalid PLY header (end_header not found).' }]);
  });
});
