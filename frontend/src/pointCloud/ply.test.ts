// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodePly } from './ply';
import { concat, ply, plyHeader, text, vertices, type PlyFormat } from './test/fixtures';

const ALL = 1_000_000;
const FORMATS: PlyFormat[] = ['ascii', 'binary_little_endian', 'binary_big_endian'];
const FULL = [
  'float x', 'float y', 'double z',
  'float nx', 'float ny', 'float nz',
  'uchar red', 'uchar green', 'uchar blue',
  'float intensity',
];
const fullRows = [
  [1, 2, 3, 0, 0, 1, 255, 0, 51, 0.5],
  [-1.5, 4, 0.25, 1, 0, 0, 0, 255, 0, 0.25],
];
const faces = (rows: number[][]) => ({ name: 'face', properties: ['list uchar int vertex_indices'], rows });

describe('PLY formats', () => {
  it.each(FORMATS)('%s reads positions, normals, colours and intensity', (format) => {
    const points = decodePly(ply(format, [vertices(FULL, fullRows)]), ALL);
    expect(points.count).toBe(2);
    expect(Array.from(points.positions)).toEqual([1, 2, 3, -1.5, 4, 0.25]);
    expect(Array.from(points.normals ?? [])).toEqual([0, 0, 1, 1, 0, 0]);
    expect(Array.from(points.colors ?? [])).toEqual([1, 0, 0.2, 0, 1, 0].map(Math.fround));
    expect(Array.from(points.intensity ?? [])).toEqual([0.5, 0.25]);
  });

  it.each(FORMATS)('%s reads the vertex element when other elements come first', (format) => {
    const file = ply(format, [
      faces([[3, 0, 1, 2], [0], [4, 1, 2, 3, 0]]),
      { name: 'camera', properties: ['float px', 'short id'], rows: [[1, 2]] },
      vertices(['float x', 'float y', 'float z'], [[1, 2, 3], [4, 5, 6]]),
      faces([[3, 0, 1, 1]]),
    ]);
    expect(Array.from(decodePly(file, ALL).positions)).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it('finds alternative property names in any letter case', () => {
    const file = ply('binary_little_endian', [
      vertices(
        ['float X', 'float Y', 'float Z', 'float normal_x', 'float normal_y', 'float normal_z', 'ushort diffuse_red', 'ushort G', 'ushort b'],
        [[0, 0, 0, 1, 0, 0, 65535, 0, 1000]],
      ),
    ]);
    const points = decodePly(file, ALL);
    expect(Array.from(points.normals ?? [])).toEqual([1, 0, 0]);
    expect(Array.from(points.colors ?? [])).toEqual([1, 0, 1000 / 65535].map(Math.fround));
  });

  it('scales colours per cloud, not per point', () => {
    const file = ply('ascii', [
      vertices(['float x', 'float y', 'float z', 'uchar r', 'uchar g', 'uchar b'], [[0, 0, 0, 0, 0, 1], [0, 0, 0, 255, 255, 255]]),
    ]);
    expect(decodePly(file, ALL).colors?.[2]).toBeCloseTo(1 / 255, 6);
  });

  it.each(FORMATS)('%s skips points whose position is not finite', (format) => {
    const file = ply(format, [vertices(['float x', 'float y', 'float z'], [[Number.NaN, 0, 0], [1, Infinity, 0], [5, 5, 5]])]);
    expect(Array.from(decodePly(file, ALL).positions)).toEqual([5, 5, 5]);
  });

  it('skips short ascii lines without counting them', () => {
    const file = text(plyHeader('ascii', [vertices(['float x', 'float y', 'float z'], [[], []])]) + '1 1\n2 2 2\n3 3 3\n');
    expect(Array.from(decodePly(file, ALL).positions)).toEqual([2, 2, 2, 3, 3, 3]);
  });

  it('samples evenly', () => {
    const file = ply('binary_little_endian', [vertices(['float x', 'float y', 'float z'], Array.from({ length: 10 }, (_, i) => [i, 0, 0]))]);
    expect(Array.from(decodePly(file, 4).positions.filter((_, i) => i % 3 === 0))).toEqual([2, 4, 7, 9]);
  });
});

const xyz = ['float x', 'float y', 'float z'];

describe('PLY refusals', () => {
  it.each([
    ['no end_header', text('ply\nformat ascii 1.0\nelement vertex 1\n'), 'Invalid PLY header (end_header not found).'],
    ['an unknown format', text('ply\nformat binary_middle_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n'), 'Unsupported PLY format: binary_middle_endian'],
    ['a vertex list property', text(plyHeader('ascii', [vertices([...xyz, 'list uchar int ids'], [[]])])), 'PLY vertex list properties are not supported.'],
    ['an unknown vertex type', text(plyHeader('ascii', [vertices(['int128 x', 'float y', 'float z'], [[]])])), 'Unsupported PLY property: property int128 x'],
    ['a vertex property without a name', text(plyHeader('ascii', [vertices(['float', 'float y', 'float z'], [[]])])), 'Unsupported PLY property: property float'],
    ['no vertex element', text(plyHeader('ascii', [faces([[0]])])), 'PLY missing vertex element.'],
    ['a vertex count of 0', text(plyHeader('ascii', [vertices(xyz, [])])), 'PLY missing vertex element.'],
    ['an element count that is not a number', text('ply\nformat ascii 1.0\nelement vertex many\nend_header\n'), 'Unsupported PLY element: element vertex many'],
    ['a missing z', text(plyHeader('ascii', [vertices(['float x', 'float y'], [[]])])), 'PLY missing x/y/z properties.'],
    ['vertex data cut short', ply('binary_little_endian', [vertices(xyz, [[1, 2, 3], [4, 5, 6]])]).subarray(0, -1), 'PLY data is truncated.'],
    ['a huge vertex count', text(plyHeader('binary_big_endian', [vertices(xyz, [[]])]).replace('vertex 1', 'vertex 900000000000')), 'PLY data is truncated.'],
    [
      'an earlier element cut short',
      concat(text(plyHeader('binary_little_endian', [faces([[3, 0, 1, 2]]), vertices(xyz, [[1, 2, 3]])])), Uint8Array.of(3, 0, 0)),
      'PLY data is truncated.',
    ],
    [
      'an earlier element of a huge count',
      concat(text(plyHeader('binary_little_endian', [faces([[0]]), vertices(xyz, [[1, 2, 3]])]).replace('face 1', 'face 900000000000')), new Uint8Array(13)),
      'PLY data is truncated.',
    ],
    [
      'an earlier element that cannot be sized',
      text(plyHeader('binary_little_endian', [{ name: 'extra', properties: ['quad q'], rows: [[0]] }, vertices(xyz, [[1, 2, 3]])])),
      'PLY element extra before the vertex element cannot be skipped.',
    ],
  ])('refuses %s', (_name, file, message) => {
    expect(() => decodePly(file, ALL)).toThrow(new Error(message));
  });

  it('ignores list properties and unknown types of elements after the vertices', () => {
    const file = concat(
      text(plyHeader('binary_little_endian', [vertices(xyz, [[1, 2, 3]]), { name: 'extra', properties: ['quad q', 'list uchar int ids'], rows: [[]] }])),
      new Uint8Array(new Float32Array([1, 2, 3]).buffer),
    );
    expect(Array.from(decodePly(file, ALL).positions)).toEqual([1, 2, 3]);
  });
});
