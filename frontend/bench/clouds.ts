// One cloud written in every file format the decoders read, for the benchmarks:
// a position per point and a colour, as scanners write them.

import { compressedBlock, concat } from '../src/pointCloud/test/fixtures';

export interface BenchFile {
  label: string;
  name: string;
  bytes: Uint8Array<ArrayBuffer>;
}

const encoder = new TextEncoder();

function point(i: number): [number, number, number, number, number, number] {
  return [
    Math.fround(Math.sin(i) * 50),
    Math.fround(Math.cos(i) * 50),
    Math.fround((i % 1000) / 100),
    i & 255,
    (i >> 8) & 255,
    (i >> 16) & 255,
  ];
}

const withHeader = (header: string[], body: Uint8Array) => concat(encoder.encode(header.join('\n') + '\n'), body);

// Text rows built in pieces, so a large cloud never needs one huge string.
function textBody(points: number, row: (i: number) => string): Uint8Array {
  const parts: Uint8Array[] = [];
  for (let start = 0; start < points; start += 100_000) {
    const rows: string[] = [];
    for (let i = start; i < Math.min(points, start + 100_000); i += 1) rows.push(row(i));
    parts.push(encoder.encode(rows.join('\n') + '\n'));
  }
  return concat(...parts);
}

function pcdHeader(points: number, type: string, data: string): string[] {
  return [
    'VERSION 0.7', 'FIELDS x y z rgb', 'SIZE 4 4 4 4', `TYPE F F F ${type}`, 'COUNT 1 1 1 1',
    `WIDTH ${points}`, 'HEIGHT 1', 'VIEWPOINT 0 0 0 1 0 0 0', `POINTS ${points}`, `DATA ${data}`,
  ];
}

const packed = (r: number, g: number, b: number) => (r << 16) | (g << 8) | b;

// x y z as floats, the colour as PCL's packed rgb float; one record per point.
function pcdRecords(points: number): Uint8Array {
  const body = new Uint8Array(points * 16);
  const view = new DataView(body.buffer);
  for (let i = 0; i < points; i += 1) {
    const [x, y, z, r, g, b] = point(i);
    view.setFloat32(i * 16, x, true);
    view.setFloat32(i * 16 + 4, y, true);
    view.setFloat32(i * 16 + 8, z, true);
    view.setUint32(i * 16 + 12, packed(r, g, b), true);
  }
  return body;
}

// The same values one field after another, as compressed PCD data stores them.
function pcdColumns(points: number): Uint8Array {
  const records = new DataView(pcdRecords(points).buffer);
  const body = new Uint8Array(points * 16);
  const view = new DataView(body.buffer);
  for (let field = 0; field < 4; field += 1) {
    for (let i = 0; i < points; i += 1) view.setUint32((field * points + i) * 4, records.getUint32(i * 16 + field * 4, true), true);
  }
  return body;
}

// A plain LZF compressor (hash of three bytes, greedy matches), enough to give the
// decoder real back-references to follow.
function lzf(input: Uint8Array): Uint8Array {
  const out = new Uint8Array(input.length + Math.ceil(input.length / 32) + 16);
  const table = new Int32Array(1 << 16).fill(-1);
  let inAt = 0;
  let outAt = 1;
  let literals = 0;
  const closeLiterals = () => {
    if (literals > 0) out[outAt - literals - 1] = literals - 1;
    else outAt -= 1;
    literals = 0;
  };
  const literal = () => {
    out[outAt++] = input[inAt++];
    literals += 1;
    if (literals === 32) {
      out[outAt - 33] = 31;
      literals = 0;
      outAt += 1;
    }
  };
  while (inAt + 2 < input.length) {
    const hash = (Math.imul((input[inAt] << 16) | (input[inAt + 1] << 8) | input[inAt + 2], 2654435761) >>> 16) & 0xffff;
    const ref = table[hash];
    table[hash] = inAt;
    const distance = inAt - ref - 1;
    if (ref >= 0 && distance < 8192 && input[ref] === input[inAt] && input[ref + 1] === input[inAt + 1] && input[ref + 2] === input[inAt + 2]) {
      let length = 3;
      const most = Math.min(264, input.length - inAt);
      while (length < most && input[ref + length] === input[inAt + length]) length += 1;
      closeLiterals();
      const field = length - 2;
      if (field < 7) {
        out[outAt++] = (field << 5) | (distance >> 8);
      } else {
        out[outAt++] = (7 << 5) | (distance >> 8);
        out[outAt++] = field - 7;
      }
      out[outAt++] = distance & 255;
      outAt += 1;
      inAt += length;
    } else {
      literal();
    }
  }
  while (inAt < input.length) literal();
  closeLiterals();
  return out.slice(0, outAt);
}

const lzfBlock = (columns: Uint8Array) => compressedBlock(lzf(columns), columns.length);

function plyHeader(points: number, format: string): string[] {
  return [
    'ply', `format ${format} 1.0`, `element vertex ${points}`,
    'property float x', 'property float y', 'property float z',
    'property uchar red', 'property uchar green', 'property uchar blue', 'end_header',
  ];
}

function plyRecords(points: number, littleEndian: boolean): Uint8Array {
  const body = new Uint8Array(points * 15);
  const view = new DataView(body.buffer);
  for (let i = 0; i < points; i += 1) {
    const [x, y, z, r, g, b] = point(i);
    view.setFloat32(i * 15, x, littleEndian);
    view.setFloat32(i * 15 + 4, y, littleEndian);
    view.setFloat32(i * 15 + 8, z, littleEndian);
    view.setUint8(i * 15 + 12, r);
    view.setUint8(i * 15 + 13, g);
    view.setUint8(i * 15 + 14, b);
  }
  return body;
}

const fixed = (value: number) => value.toFixed(6);

export function benchClouds(points: number): BenchFile[] {
  return [
    {
      label: 'PCD ascii',
      name: 'cloud.pcd',
      bytes: withHeader(
        pcdHeader(points, 'U', 'ascii'),
        textBody(points, (i) => {
          const [x, y, z, r, g, b] = point(i);
          return `${fixed(x)} ${fixed(y)} ${fixed(z)} ${packed(r, g, b)}`;
        }),
      ),
    },
    { label: 'PCD binary', name: 'cloud.pcd', bytes: withHeader(pcdHeader(points, 'F', 'binary'), pcdRecords(points)) },
    {
      label: 'PCD binary_compressed',
      name: 'cloud.pcd',
      bytes: withHeader(pcdHeader(points, 'F', 'binary_compressed'), lzfBlock(pcdColumns(points))),
    },
    {
      label: 'PLY ascii',
      name: 'cloud.ply',
      bytes: withHeader(
        plyHeader(points, 'ascii'),
        textBody(points, (i) => {
          const [x, y, z, r, g, b] = point(i);
          return `${fixed(x)} ${fixed(y)} ${fixed(z)} ${r} ${g} ${b}`;
        }),
      ),
    },
    { label: 'PLY binary_little_endian', name: 'cloud.ply', bytes: withHeader(plyHeader(points, 'binary_little_endian'), plyRecords(points, true)) },
    { label: 'PLY binary_big_endian', name: 'cloud.ply', bytes: withHeader(plyHeader(points, 'binary_big_endian'), plyRecords(points, false)) },
  ];
}
