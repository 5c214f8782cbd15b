// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodePcd } from './pcd';
import {
  XYZ,
  compressedBlock,
  concat,
  lzfLiterals,
  pcdAscii,
  pcdBinary,
  pcdColumns,
  pcdCompressed,
  pcdHeader,
  text,
  type PcdField,
} from './test/fixtures';

const ALL = 1_000_000;
const RGB_PACKED: PcdField[] = [...XYZ, { name: 'rgb', type: 'F', size: 4 }];
const RGB_SEPARATE: PcdField[] = [
  ...XYZ,
  { name: 'r', type: 'U', size: 2 },
  { name: 'g', type: 'U', size: 2 },
  { name: 'b', type: 'U', size: 2 },
];

// 0xff8000 (orange) as the float whose bits it is, as PCL stores packed colour.
function packedFloat(rgb: number): number {
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, rgb, true);
  return view.getFloat32(0, true);
}

const rows = [
  [1, 2, 3],
  [-4.5, 0.25, 10],
  [7, -8, 0],
];

describe('PCD data kinds', () => {
  it.each([
    ['ascii', pcdAscii(XYZ, rows)],
    ['binary', pcdBinary(XYZ, rows)],
    ['binary_compressed', pcdCompressed(XYZ, rows)],
  ])('%s yields the same points', (_kind, file) => {
    const points = decodePcd(file, ALL);
    expect(points.count).toBe(3);
    expect(Array.from(points.positions)).toEqual(rows.flat());
    expect(points.colors).toBeNull();
    expect(points.normals).toBeNull();
    expect(points.intensity).toBeNull();
  });

  it.each([
    ['binary', pcdBinary(RGB_PACKED, [[1, 2, 3, packedFloat(0xff8000)]])],
    ['binary_compressed', pcdCompressed(RGB_PACKED, [[1, 2, 3, packedFloat(0xff8000)]])],
    ['ascii', pcdAscii([...XYZ, { name: 'rgb', type: 'U', size: 4 }], [[1, 2, 3, 0xff8000]])],
  ])('%s packed rgb is unpacked into red, green and blue', (_kind, file) => {
    const points = decodePcd(file, ALL);
    expect(Array.from(points.colors ?? [])).toEqual([1, 128 / 255, 0].map(Math.fround));
  });

  it('reads fields after one with several values per point', () => {
    const fields: PcdField[] = [{ name: 'normal', type: 'F', size: 4, count: 3 }, ...XYZ, { name: 'rgba', type: 'U', size: 4 }];
    const row = [9, 9, 9, 1, 2, 3, 0x0000ff];
    for (const file of [pcdBinary(fields, [row]), pcdCompressed(fields, [row]), pcdAscii(fields, [row])]) {
      const points = decodePcd(file, ALL);
      expect(Array.from(points.positions)).toEqual([1, 2, 3]);
      expect(Array.from(points.colors ?? [])).toEqual([0, 0, 1]);
    }
  });

  it('reads 8-byte float and small integer positions', () => {
    const fields: PcdField[] = [
      { name: 'x', type: 'F', size: 8 },
      { name: 'y', type: 'I', size: 2 },
      { name: 'z', type: 'U', size: 1 },
    ];
    expect(Array.from(decodePcd(pcdBinary(fields, [[0.5, -300, 200]]), ALL).positions)).toEqual([0.5, -300, 200]);
  });

  it('drops every point whose position type cannot be read', () => {
    const fields: PcdField[] = [{ name: 'x', type: 'U', size: 8 }, XYZ[1], XYZ[2]];
    expect(decodePcd(pcdBinary(fields, [[1, 2, 3]]), ALL).count).toBe(0);
  });

  it('reads field names in any letter case', () => {
    const fields: PcdField[] = [
      { name: 'X', type: 'F', size: 4 },
      { name: 'Y', type: 'F', size: 4 },
      { name: 'Z', type: 'F', size: 4 },
    ];
    expect(decodePcd(pcdBinary(fields, [[1, 2, 3]]), ALL).count).toBe(1);
  });
});

describe('PCD separate colour channels are scaled per cloud', () => {
  it.each([
    ['0..1 stays', [[0.5, 0, 1]], [0.5, 0, 1]],
    ['0..255 is divided by 255', [[255, 51, 0]], [1, 0.2, 0]],
    ['above 255 uses 65535', [[1000, 0, 65535]], [1000 / 65535, 0, 1]],
    // A dark point in a 0..255 cloud keeps the cloud's scale: 1 means 1/255, not full blue.
    ['a dark point follows its cloud', [[0, 0, 1], [255, 255, 255]], [0, 0, 1 / 255, 1, 1, 1]],
  ])('%s', (_name, colours, expected) => {
    const fields: PcdField[] = [
      ...XYZ,
      { name: 'r', type: 'F', size: 4 },
      { name: 'g', type: 'F', size: 4 },
      { name: 'b', type: 'F', size: 4 },
    ];
    const file = pcdBinary(fields, colours.map((c) => [0, 0, 0, ...c]));
    const got = Array.from(decodePcd(file, ALL).colors ?? []);
    expected.forEach((value, i) => expect(got[i]).toBeCloseTo(value, 6));
  });

  it('gives 0 for a non-finite channel and reads unsigned channels', () => {
    const fields: PcdField[] = [...XYZ, ...RGB_SEPARATE.slice(3)];
    expect(Array.from(decodePcd(pcdBinary(fields, [[0, 0, 0, 255, 0, 255]]), ALL).colors ?? [])).toEqual([1, 0, 1]);
    const ascii = pcdAscii([...XYZ, ...RGB_SEPARATE.slice(3)], [[0, 0, 0, 'nan', 255, 'inf']]);
    expect(Array.from(decodePcd(ascii, ALL).colors ?? [])).toEqual([0, 1, 0]);
  });
});

describe('PCD point count and sampling', () => {
  it('takes WIDTH x HEIGHT when POINTS is 0', () => {
    const body = new Uint8Array(new Float32Array(640 * 480 * 3).fill(1).buffer);
    const header = pcdHeader(XYZ, 0, 'binary').replace('WIDTH 0', 'WIDTH 640').replace('HEIGHT 1', 'HEIGHT 480');
    expect(decodePcd(concat(text(header), body), 10_000_000).count).toBe(307_200);
  });

  it('samples evenly across the whole file', () => {
    const file = pcdBinary(XYZ, Array.from({ length: 10 }, (_, i) => [i, 0, 0]));
    const points = decodePcd(file, 4);
    expect(Array.from(points.positions.filter((_, i) => i % 3 === 0))).toEqual([2, 4, 7, 9]);
  });

  it('drops an ascii line with a non-finite x but keeps its sampling slot', () => {
    const file = pcdAscii(XYZ, [
      [0, 0, 0],
      ['nan', 1, 1],
      [2, 2, 2],
      [3, 3, 3],
    ]);
    // Of 4 lines, 2 are taken: indices 1 and 3; index 1 is dropped.
    expect(Array.from(decodePcd(file, 2).positions)).toEqual([3, 3, 3]);
  });

  it('skips blank and short ascii lines without counting them', () => {
    const file = text(pcdHeader(XYZ, 3, 'ascii') + '1 1 1\n\n2 2\n3 3 3\n4 4 4\n');
    expect(Array.from(decodePcd(file, ALL).positions)).toEqual([1, 1, 1, 3, 3, 3, 4, 4, 4]);
  });

  it('drops binary points whose position is not finite', () => {
    const file = pcdBinary(XYZ, [
      [Number.NaN, 0, 0],
      [1, Number.POSITIVE_INFINITY, 0],
      [2, 2, 2],
    ]);
    expect(Array.from(decodePcd(file, ALL).positions)).toEqual([2, 2, 2]);
  });

  it('sizes its arrays by the ascii lines present, not by a declared count', () => {
    const file = text(pcdHeader(XYZ, 2_000_000_000, 'ascii') + '1 2 3\n');
    expect(decodePcd(file, 3_000_000).positions.buffer.byteLength).toBe(12);
  });
});

const header = (fields: PcdField[], points: number, data: string) => text(pcdHeader(fields, points, data));

describe('PCD refusals', () => {
  const columns = pcdColumns(XYZ, rows);
  it.each([
    ['DATA on the very first line', text('DATA ascii\n1 2 3\n'), 'Invalid PCD header (DATA not found).'],
    ['no DATA line', text('FIELDS x y z\nSIZE 4 4 4\n'), 'Invalid PCD header (DATA not found).'],
    ['unknown DATA kind', text('FIELDS x\nDATA zip\n'), 'Invalid PCD header (DATA not found).'],
    ['no FIELDS', text('VERSION 0.7\nDATA ascii\n'), 'PCD field descriptors are invalid.'],
    ['lists of different length', text('FIELDS x y z\nSIZE 4 4\nTYPE F F F\nDATA ascii\n'), 'PCD field descriptors are invalid.'],
    ['SIZE 0', header([XYZ[0], XYZ[1], { name: 'z', type: 'F', size: 0 }], 1, 'binary'), 'PCD field descriptors are invalid.'],
    ['COUNT 0', header([...XYZ, { name: 'rgb', type: 'F', size: 4, count: 0 }], 1, 'binary'), 'PCD field descriptors are invalid.'],
    ['SIZE not a number', text('FIELDS x y z\nSIZE 4 4 four\nTYPE F F F\nDATA ascii\n'), 'PCD field descriptors are invalid.'],
    ['no z field', header(XYZ.slice(0, 2), 1, 'ascii'), 'PCD missing x/y/z fields.'],
    ['binary shorter than its points', pcdBinary(XYZ, rows).subarray(0, -1), 'PCD binary data is truncated.'],
    ['a huge declared count', header(XYZ, 4_000_000_000_000, 'binary'), 'PCD binary data is truncated.'],
    ['compressed sizes cut off', concat(header(XYZ, 3, 'binary_compressed'), new Uint8Array(5)), 'PCD compressed data is truncated.'],
    [
      'compressed size past the end',
      concat(header(XYZ, 3, 'binary_compressed'), compressedBlock(lzfLiterals(columns), columns.length)).subarray(0, -2),
      'PCD compressed data is truncated.',
    ],
    [
      'uncompressed size not matching the points',
      concat(header(XYZ, 3, 'binary_compressed'), compressedBlock(lzfLiterals(columns), columns.length + 12)),
      'PCD compressed data size does not match its points.',
    ],
    [
      'an expansion no LZF stream can reach',
      concat(header(XYZ, 100_000_000, 'binary_compressed'), compressedBlock(new Uint8Array([0, 0]), 1_200_000_000)),
      'LZF data declares more output than it can hold.',
    ],
    [
      'a back-reference before the output',
      concat(header(XYZ, 1, 'binary_compressed'), compressedBlock(new Uint8Array([0, 7, 0xe0, 0, 5]), 12)),
      'Invalid LZF back-reference.',
    ],
  ])('refuses %s', (_name, file, message) => {
    expect(() => decodePcd(file, ALL)).toThrow(new Error(message));
  });
});
