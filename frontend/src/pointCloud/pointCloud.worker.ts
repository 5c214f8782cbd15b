import { chunkBuffers } from './chunkTransfer';
import { decodePointCloudFile } from './decode';
import type { WorkerReply, WorkerRequest } from './types';

interface WorkerScope {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: WorkerReply, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = async (event) => {
  const request = event.data;
  if (request?.type !== 'load') return;
  try {
    const bytes = new Uint8Array(await request.file.arrayBuffer());
    const cloud = await decodePointCloudFile(request.file.name, bytes, request.options);
    scope.postMessage({ type: 'metadata', fingerprint: cloud.fingerprint, metadata: cloud.metadata });
    for (const chunk of cloud.chunks) scope.postMessage({ type: 'chunk', chunk }, chunkBuffers(chunk));
    scope.postMessage({ type: 'done' });
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : 'Failed to decode point cloud.';
    scope.postMessage({ type: 'error', error: message });
  }
};
