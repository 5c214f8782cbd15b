// @vitest-environment node
// Decodes the same 1,000,000-point binary PCD and PLY files with our decoders and
// with three.js's own loaders, in one run: `npx vitest bench --run bench/`.
import { PCDLoader } from 'three/examples/jsm/loaders/PCDLoader.js';
import { PLYLoader } from 'three/examples/jsm/loaders/PLYLoader.js';
import { bench, describe } from 'vitest';
import { decodePointCloud } from '../src/pointCloud/decode';

const POINTS = 1_000_000;
const budget = { targetPoints: 3_000_000, geometryBudgetMB: 100, chunkPoints: 200_000, chunkBatch: 2 };

function header(lines: string[]): Uint8Array {
  return new TextEncoder().encode(lines.join('\n') + '\n');
}

function withBody(head: Uint8Array, recordSize: number, write: (view: DataView, at: number, i: number) => void): Uint8Array {
  const bytes = new Uint8Array(head.length + recordSize * POINTS);
  bytes.set(head);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < POINTS; i += 1) write(view, head.length + i * recordSize, i);
  return bytes;
}

// x y z as floats, colour as PCL's packed rgb float.
const pcd = withBody(
  header([
    'VERSION 0.7', 'FIELDS x y z rgb', 'SIZE 4 4 4 4', 'TYPE F F F F', 'COUNT 1 1 1 1',
    `WIDTH ${POINTS}`, 'HEIGHT 1', 'VIEWPOINT 0 0 0 1 0 0 0', `POINTS ${POINTS}`, 'DATA binary',
  ]),
  16,
  (view, at, i) => {
    view.setFloat32(at, Math.sin(i) * 50, true);
    view.setFloat32(at + 4, Math.cos(i) * 50, true);
    view.setFloat32(at + 8, (i % 1000) / 100, true);
    view.setUint32(at + 12, (i * 2654435761) & 0xffffff, true);
  },
);

// x y z as floats, red green blue as bytes.
const ply = withBody(
  header([
    'ply', 'format binary_little_endian 1.0', `element vertex ${POINTS}`,
    'property float x', 'property float y', 'property float z',
    'property uchar red', 'property uchar green', 'property uchar blue', 'end_header',
  ]),
  15,
  (view, at, i) => {
    view.setFloat32(at, Math.sin(i) * 50, true);
    view.setFloat32(at + 4, Math.cos(i) * 50, true);
    view.setFloat32(at + 8, (i % 1000) / 100, true);
    view.setUint8(at + 12, i & 255);
    view.setUint8(at + 13, (i >> 8) & 255);
    view.setUint8(at + 14, (i >> 16) & 255);
  },
);

const options = { time: 3000, iterations: 5 };

describe('1M-point binary PCD', () => {
  bench('ours', () => void decodePointCloud('bench.pcd', pcd, budget), options);
  bench('three.js PCDLoader', () => void new PCDLoader().parse(pcd.buffer as ArrayBuffer), options);
});

describe('1M-point binary PLY', () => {
  bench('ours', () => void decodePointCloud('bench.ply', ply, budget), options);
  bench('three.js PLYLoader', () => void new PLYLoader().parse(ply.buffer as ArrayBuffer), options);
});
