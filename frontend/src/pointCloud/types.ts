export type PointCloudFormat = 'pcd' | 'ply';

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export interface PointCloudBounds {
  min: Vec3;
  max: Vec3;
}

export interface PointCloudMetadata {
  sourceName: string;
  format: PointCloudFormat;
  pointCount: number;
  bounds: PointCloudBounds;
  center: Vec3;
  hasColor: boolean;
  hasNormals: boolean;
  hasIntensity: boolean;
  coordinateFrame: 'local-enu';
}

export interface PointCloudChunk {
  id: string;
  positions: Float32Array;
  colors: Float32Array | null;
  normals: Float32Array | null;
  intensity: Float32Array | null;
  bounds: PointCloudBounds;
  count: number;
}

export interface PointCloudRenderBudget {
  targetPoints: number;
  geometryBudgetMB: number;
  chunkPoints: number;
  chunkBatch: number;
}

// The points a decoder accepted, cut to their count.
export interface DecodedPoints {
  count: number;
  positions: Float32Array;
  colors: Float32Array | null;
  normals: Float32Array | null;
  intensity: Float32Array | null;
}

export interface DecodedCloud {
  fingerprint: string;
  metadata: PointCloudMetadata;
  chunks: PointCloudChunk[];
}

export type WorkerRequest = { type: 'load'; file: File; options: PointCloudRenderBudget };

export type WorkerReply =
  | { type: 'metadata'; fingerprint: string; metadata: PointCloudMetadata }
  | { type: 'chunk'; chunk: PointCloudChunk }
  | { type: 'done' }
  | { type: 'error'; error: string };
