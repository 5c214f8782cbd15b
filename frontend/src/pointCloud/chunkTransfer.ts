import type { PointCloudChunk } from './types';

// The buffers a chunk owns, handed over with it instead of copied.
export function chunkBuffers(chunk: PointCloudChunk): ArrayBuffer[] {
  return [chunk.positions, chunk.colors, chunk.normals, chunk.intensity]
    .filter((array): array is Float32Array<ArrayBuffer> => array !== null)
    .map((array) => array.buffer);
}
