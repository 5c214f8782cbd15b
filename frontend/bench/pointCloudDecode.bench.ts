// @vitest-environment node
// Decodes the same 1,000,000-point cloud from each file format with our decoders and
// with three.js's own loaders, in one run: `npx vitest bench --run bench/`.
// Peak memory of the same decodes: `node bench/pointCloudMemory.mjs`.
import { PCDLoader } from 'three/examples/jsm/loaders/PCDLoader.js';
import { PLYLoader } from 'three/examples/jsm/loaders/PLYLoader.js';
import { bench, describe } from 'vitest';
import { decodePointCloud } from '../src/pointCloud/decode';
import { benchClouds } from './clouds';

const budget = { targetPoints: 3_000_000, geometryBudgetMB: 100, chunkPoints: 200_000, chunkBatch: 2 };
const options = { time: 3000, iterations: 5 };

for (const file of benchClouds(1_000_000)) {
  describe(`1M-point ${file.label}`, () => {
    bench('ours', () => void decodePointCloud(file.name, file.bytes, budget), options);
    if (file.name.endsWith('.pcd')) {
      bench('three.js PCDLoader', () => void new PCDLoader().parse(file.bytes.buffer), options);
    } else {
      bench('three.js PLYLoader', () => void new PLYLoader().parse(file.bytes.buffer), options);
    }
  });
}
