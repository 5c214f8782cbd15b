import { decodePointCloudFile } from './decode';
import type { PointCloudChunk, PointCloudMetadata, PointCloudRenderBudget, WorkerReply } from './types';

export const IMPORT_ABORTED = 'Point cloud import aborted.';
export const WORKER_FAILED = 'Failed to decode point cloud in worker.';

export class PointCloudAbortError extends Error {
  constructor() {
    super(IMPORT_ABORTED);
    this.name = 'AbortError';
  }
}

export interface PointCloudRead {
  fingerprint: string;
  metadata: PointCloudMetadata;
  chunks: AsyncIterable<PointCloudChunk>;
}

export interface ReadOptions {
  budget: PointCloudRenderBudget;
  signal: AbortSignal;
  useWorker?: boolean;
}

// Replies in arrival order, awaited one at a time.
class ReplyQueue {
  private readonly replies: WorkerReply[] = [];
  private waiting: ((reply: WorkerReply) => void) | null = null;

  push(reply: WorkerReply): void {
    if (this.waiting) {
      const resolve = this.waiting;
      this.waiting = null;
      resolve(reply);
    } else {
      this.replies.push(reply);
    }
  }

  next(): Promise<WorkerReply> {
    const reply = this.replies.shift();
    return reply ? Promise.resolve(reply) : new Promise((resolve) => (this.waiting = resolve));
  }
}

async function readInWorker(file: File, options: ReadOptions): Promise<PointCloudRead> {
  const { signal } = options;
  if (signal.aborted) throw new PointCloudAbortError();
  const worker = new Worker(new URL('./pointCloud.worker.ts', import.meta.url), { type: 'module', name: 'pointCloud' });
  const queue = new ReplyQueue();
  let aborted = false;
  const onAbort = () => {
    aborted = true;
    worker.terminate();
    queue.push({ type: 'error', error: IMPORT_ABORTED });
  };
  const finish = () => {
    worker.terminate();
    signal.removeEventListener('abort', onAbort);
  };
  const failure = (message: string) => (aborted ? new PointCloudAbortError() : new Error(message));
  worker.onmessage = (event: MessageEvent<WorkerReply>) => queue.push(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    queue.push({ type: 'error', error: WORKER_FAILED });
  };
  worker.onmessageerror = () => queue.push({ type: 'error', error: WORKER_FAILED });
  signal.addEventListener('abort', onAbort);
  worker.postMessage({ type: 'load', file, options: options.budget });

  const first = await queue.next();
  if (first.type !== 'metadata') {
    finish();
    throw failure(first.type === 'error' ? first.error : WORKER_FAILED);
  }
  async function* chunks(): AsyncGenerator<PointCloudChunk> {
    try {
      for (;;) {
        const reply = await queue.next();
        // Chunks that were queued before the abort are not handed out.
        if (aborted) throw new PointCloudAbortError();
        if (reply.type === 'chunk') yield reply.chunk;
        else if (reply.type === 'done') return;
        else throw failure(reply.type === 'error' ? reply.error : WORKER_FAILED);
      }
    } finally {
      finish();
    }
  }
  return { fingerprint: first.fingerprint, metadata: first.metadata, chunks: chunks() };
}

async function readOnPage(file: File, options: ReadOptions): Promise<PointCloudRead> {
  const { signal } = options;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (signal.aborted) throw new PointCloudAbortError();
  const cloud = await decodePointCloudFile(file.name, bytes, options.budget);
  async function* chunks(): AsyncGenerator<PointCloudChunk> {
    for (const chunk of cloud.chunks) {
      if (signal.aborted) throw new PointCloudAbortError();
      yield chunk;
    }
  }
  return { fingerprint: cloud.fingerprint, metadata: cloud.metadata, chunks: chunks() };
}

// Decodes in the module worker when the page has workers; the caller yields between chunks.
export function readPointCloud(file: File, options: ReadOptions): Promise<PointCloudRead> {
  return options.useWorker !== false && typeof Worker !== 'undefined'
    ? readInWorker(file, options)
    : readOnPage(file, options);
}
