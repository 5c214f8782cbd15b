// Peak memory of decoding one cloud from each file format, with our decoders and
// with three.js's loaders, each decode in a fresh node process (peak resident set,
// the file's bytes included, as a page's worker holds them).
//
//   node bench/pointCloudMemory.mjs [--points N]      (default 1,000,000 points)
import { execFileSync } from 'node:child_process';
import { closeSync, fstatSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const budget = { targetPoints: 3_000_000, geometryBudgetMB: 100, chunkPoints: 200_000, chunkBatch: 2 };
const MB = 1024 * 1024;

// The file's bytes in one fresh buffer, as File.arrayBuffer() gives them.
function readWhole(path) {
  const fd = openSync(path, 'r');
  const bytes = new Uint8Array(fstatSync(fd).size);
  for (let at = 0; at < bytes.length; ) at += readSync(fd, bytes, at, bytes.length - at, at);
  closeSync(fd);
  return bytes;
}

// The process's own peak resident set (the rusage peak would carry the parent's over exec).
function peakResident() {
  return Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
}

async function child([bundle, decoder, path, name]) {
  let decode;
  if (decoder === 'ours') {
    const { decodePointCloud } = await import(bundle);
    decode = (bytes) => decodePointCloud(name, bytes, budget).metadata.pointCount;
  } else if (name.endsWith('.pcd')) {
    const { PCDLoader } = await import('three/examples/jsm/loaders/PCDLoader.js');
    decode = (bytes) => new PCDLoader().parse(bytes.buffer).geometry.getAttribute('position').count;
  } else {
    const { PLYLoader } = await import('three/examples/jsm/loaders/PLYLoader.js');
    decode = (bytes) => new PLYLoader().parse(bytes.buffer).getAttribute('position').count;
  }
  const bytes = readWhole(path);
  globalThis.gc();
  const before = process.memoryUsage().rss;
  const points = decode(bytes);
  const peak = peakResident();
  process.stdout.write(JSON.stringify({ before, peak, points }));
}

async function parent(argv) {
  const points = argv[0] === '--points' ? Number(argv[1]) : 1_000_000;
  const scratch = mkdtempSync(join(tmpdir(), 'cloud-memory-'));
  try {
    const entry = join(scratch, 'entry.ts');
    writeFileSync(
      entry,
      `export { decodePointCloud } from ${JSON.stringify(resolve(here, '../src/pointCloud/decode.ts'))};\n` +
        `export { benchClouds } from ${JSON.stringify(resolve(here, 'clouds.ts'))};\n`,
    );
    const { rolldown } = await import('rolldown');
    const bundle = join(scratch, 'decoders.mjs');
    await (await rolldown({ input: entry, platform: 'node', logLevel: 'silent' })).write({ file: bundle, format: 'esm' });
    const { benchClouds, decodePointCloud } = await import(bundle);

    const files = benchClouds(points).map((file, index) => {
      const path = join(scratch, `${index}-${file.name}`);
      writeFileSync(path, file.bytes);
      return { ...file, path };
    });

    // The files must hold the same cloud, or their figures do not compare.
    const reference = decodePointCloud(files[1].name, files[1].bytes, budget);
    for (const file of files) {
      const cloud = decodePointCloud(file.name, file.bytes, budget);
      let difference = 0;
      cloud.chunks.forEach((chunk, c) => chunk.positions.forEach((v, i) => (difference = Math.max(difference, Math.abs(v - reference.chunks[c].positions[i])))));
      if (cloud.metadata.pointCount !== points || difference > 1e-4) {
        throw new Error(`${file.label} does not hold the same cloud (${cloud.metadata.pointCount} points, difference ${difference})`);
      }
    }

    const run = (decoder, file) =>
      JSON.parse(
        execFileSync(process.execPath, ['--expose-gc', fileURLToPath(import.meta.url), '--child', bundle, decoder, file.path, file.name], {
          encoding: 'utf8',
          maxBuffer: 1 << 20,
        }),
      );
    console.log(`${points.toLocaleString('en-US')} points; peak resident memory of one decode in a fresh node process, MB`);
    console.log('format                      file  ours  three.js  (ours above the process and file before decoding)');
    const peaks = {};
    for (const file of files) {
      const ours = run('ours', file);
      const three = run('three', file);
      peaks[file.label] = ours.peak;
      console.log(
        `${file.label.padEnd(24)} ${(file.bytes.length / MB).toFixed(0).padStart(5)} ${(ours.peak / MB).toFixed(0).padStart(5)} ${(three.peak / MB)
          .toFixed(0)
          .padStart(9)}  (${((ours.peak - ours.before) / MB).toFixed(0)})`,
      );
    }
    console.log(`ours, text over binary: PCD ${(peaks['PCD ascii'] / peaks['PCD binary']).toFixed(2)}x, PLY ${(peaks['PLY ascii'] / peaks['PLY binary_little_endian']).toFixed(2)}x`);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') await child(process.argv.slice(3));
else await parent(process.argv.slice(2));
