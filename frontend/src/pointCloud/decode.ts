import { decodePcd } from './pcd';
import { decodePly } from './ply';
import { targetPointCount } from './sampling';
import type {
  DecodedCloud,
  DecodedPoints,
  PointCloudBounds,
  PointCloudChunk,
  PointCloudFormat,
  PointCloudMetadata,
  PointCloudRenderBudget,
} from './types';

export function formatOf(fileName: string): PointCloudFormat {
  const dot = fileName.lastIndexOf('.');
  const extension = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : '';
  if (extension === 'pcd' || extension === 'ply') return extension;
  if (extension === 'las' || extension === 'laz') throw new Error(`Unsupported point cloud format: ${extension}`);
  throw new Error(`Unsupported point cloud format: ${fileName}`);
}

function boundsOf(positions: Float32Array, count: number): PointCloudBounds {
  if (count === 0) return { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } };
  let [minX, minY, minZ] = [Infinity, Infinity, Infinity];
  let [maxX, maxY, maxZ] = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < count * 3; i += 3) {
    const x = positions[i];
    const y = positions[i + 1];
    const z = positions[i + 2];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
  }
  return { min: { x: minX, y: minY, z: minZ }, max: { x: maxX, y: maxY, z: maxZ } };
}

// The cloud's bounds from its chunks' (all zero without a chunk).
function unionOf(parts: PointCloudBounds[]): PointCloudBounds {
  if (parts.length === 0) return { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } };
  const min = { ...parts[0].min };
  const max = { ...parts[0].max };
  for (const part of parts) {
    if (part.min.x < min.x) min.x = part.min.x;
    if (part.min.y < min.y) min.y = part.min.y;
    if (part.min.z < min.z) min.z = part.min.z;
    if (part.max.x > max.x) max.x = part.max.x;
    if (part.max.y > max.y) max.y = part.max.y;
    if (part.max.z > max.z) max.z = part.max.z;
  }
  return { min, max };
}

// Each chunk owns copies of its slice, so its buffers can be handed over on their own.
function chunksOf(points: DecodedPoints, chunkPoints: number): PointCloudChunk[] {
  const size = Math.max(1, Math.floor(chunkPoints) || 1);
  const chunks: PointCloudChunk[] = [];
  for (let start = 0, index = 0; start < points.count; start += size, index += 1) {
    const end = Math.min(points.count, start + size);
    const positions = points.positions.slice(start * 3, end * 3);
    chunks.push({
      id: `chunk-${index}`,
      positions,
      colors: points.colors ? points.colors.slice(start * 3, end * 3) : null,
      normals: points.normals ? points.normals.slice(start * 3, end * 3) : null,
      intensity: points.intensity ? points.intensity.slice(start, end) : null,
      bounds: boundsOf(positions, end - start),
      count: end - start,
    });
  }
  return chunks;
}

export function decodePointCloud(
  fileName: string,
  bytes: Uint8Array,
  budget: PointCloudRenderBudget,
): Omit<DecodedCloud, 'fingerprint'> {
  const format = formatOf(fileName);
  const target = targetPointCount(budget);
  const points = format === 'pcd' ? decodePcd(bytes, target) : decodePly(bytes, target);
  const chunks = chunksOf(points, budget.chunkPoints);
  const bounds = unionOf(chunks.map((chunk) => chunk.bounds));
  const metadata: PointCloudMetadata = {
    sourceName: fileName,
    format,
    pointCount: points.count,
    bounds,
    center: {
      x: (bounds.min.x + bounds.max.x) / 2,
      y: (bounds.min.y + bounds.max.y) / 2,
      z: (bounds.min.z + bounds.max.z) / 2,
    },
    hasColor: points.colors !== null,
    hasNormals: points.normals !== null,
    hasIntensity: points.intensity !== null,
    coordinateFrame: 'local-enu',
  };
  return { metadata, chunks };
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function fnv1a32(bytes: Uint8Array): string {
  let hash = 2166136261;
  for (let i = 0; i < bytes.length; i += 1) {
    hash ^= bytes[i];
    hash = Math.imul(hash, 16777619);
  }
  return (hash >>> 0).toString(16).padStart(8, '0');
}

// SHA-256 exists only in secure contexts; a page reached over plain LAN HTTP falls back.
export async function fingerprintOf(fileName: string, bytes: Uint8Array<ArrayBuffer>, count: number): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  const digest = subtle ? hex(new Uint8Array(await subtle.digest('SHA-256', bytes))).slice(0, 16) : fnv1a32(bytes);
  return `${fileName}:${count}:${digest}`;
}

export async function decodePointCloudFile(
  fileName: string,
  bytes: Uint8Array<ArrayBuffer>,
  budget: PointCloudRenderBudget,
): Promise<DecodedCloud> {
  const cloud = decodePointCloud(fileName, bytes, budget);
  return { ...cloud, fingerprint: await fingerprintOf(fileName, bytes, cloud.metadata.pointCount) };
}
