import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import type { PointCloudChunk } from '../../../pointCloud/types';
import { GRID_PIECES_PER_LINE, MONO, PICK_SLOP_PX, cameraPose, chunkColors, drawCounts, gridSegments, gridSize, pickThreshold, speedArrow } from './sceneMath';

const chunk = (fields: Partial<PointCloudChunk>): PointCloudChunk => ({
  id: 'chunk-0',
  positions: Float32Array.of(0, 0, 0, 0, 0, 10),
  colors: null,
  normals: null,
  intensity: null,
  bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 10 } },
  count: 2,
  ...fields,
});

describe('camera', () => {
  const at = { x: 1, y: 2, z: 3 };
  it.each([
    ['top', [1, 2, 13], [0, 1, 0]],
    ['front', [1, -8, 3], [0, 0, 1]],
    ['iso', [11, 2 - 8.5, 9], [0, 0, 1]],
  ] as const)('%s preset', (preset, position, up) => {
    const pose = cameraPose(preset, at, 10);
    pose.position.forEach((value, i) => expect(value).toBeCloseTo(position[i], 9));
    expect(pose.up).toEqual(up);
  });

  it.each([
    [0.5, 180],
    [5, 36],
    [100, 18],
  ])('orthographic zoom at distance %f is %f', (distance, zoom) => expect(cameraPose('iso', at, distance).zoom).toBe(zoom));

  it.each([
    [18, 120, 60],
    [30, 180, 90],
  ])('grid for distance %i is %i m with %i divisions', (distance, size, divisions) => {
    expect(gridSize(distance)).toEqual({ size, divisions });
  });
});

describe('reference grid segments', () => {
  const segmentsOf = (positions: Float32Array) =>
    Array.from({ length: positions.length / 6 }, (_, i) => [...positions.subarray(i * 6, i * 6 + 6)]);

  it.each<[string, number, number, 'xy' | 'xz', number]>([
    ['the ground grid', 120, 60, 'xy', 2],
    ['the upright grid of the front view', 120, 60, 'xz', 1],
    ['a large ground grid', 1380, 690, 'xy', 2],
    ['an odd division count', 120, 61, 'xy', 2],
  ])('%s: %i m, %i divisions', (_name, size, divisions, plane, flat) => {
    const { positions, centre } = gridSegments(size, divisions, plane);
    const segments = segmentsOf(positions);
    expect(segments).toHaveLength((divisions + 1) * 2 * GRID_PIECES_PER_LINE);
    const length = (s: number[]) => Math.hypot(s[3] - s[0], s[4] - s[1], s[5] - s[2]);
    // Every end lies in the plane through the origin, inside the square.
    expect(segments.every((s) => s[flat] === 0 && s[flat + 3] === 0)).toBe(true);
    expect(positions.reduce((max, v) => Math.max(max, Math.abs(v)), 0)).toBeCloseTo(size / 2, 3);
    // Short pieces: a segment behind the camera never takes the near floor with it.
    expect(segments.reduce((max, s) => Math.max(max, length(s)), 0)).toBeCloseTo(size / GRID_PIECES_PER_LINE, 3);
    // The pieces of each line join into the whole line: their lengths add up.
    const total = segments.reduce((sum, s) => sum + length(s), 0);
    expect(total).toBeCloseTo((divisions + 1) * 2 * size, 0);
    // Two centre lines cross at the origin, unless no line runs through it.
    const centreCount = centre.reduce((sum, c) => sum + c, 0);
    expect(centreCount).toBe(divisions % 2 === 0 ? 2 * GRID_PIECES_PER_LINE : 0);
  });

  it('puts the centre lines on the axes through the origin', () => {
    const { positions, centre } = gridSegments(120, 60, 'xy');
    const centreSegments = segmentsOf(positions).filter((_, i) => centre[i] === 1);
    expect(centreSegments.every((s) => (s[1] === 0 && s[4] === 0) || (s[0] === 0 && s[3] === 0))).toBe(true);
  });
});

describe('cloud drawing', () => {
  it('draws chunks in order up to the target, the crossing chunk in part', () => {
    const chunks = [chunk({ count: 5 }), chunk({ count: 5 }), chunk({ count: 5 })];
    expect(drawCounts(chunks, 7)).toEqual([5, 2, 0]);
  });

  it.each([
    ['rgb without colours falls back to mono', 'rgb', {}, [...MONO, ...MONO]],
    ['rgb uses the point colour', 'rgb', { colors: Float32Array.of(1, 0, 0.5, 0, 1, 0) }, [1, 0, 0.5, 0, 1, 0]],
    ['intensity without intensities uses the point colour', 'intensity', { colors: Float32Array.of(1, 0, 0, 0, 1, 0) }, [1, 0, 0, 0, 1, 0]],
    ['height blends low to high', 'height', {}, [0.32, 0.4, 0.47, 0.89, 0.71, 0.44]],
    ['intensity greys, clamped', 'intensity', { intensity: Float32Array.of(-1, 2) }, [0.28, 0.28, 0.28, 0.96, 0.96, 0.96]],
  ] as const)('%s', (_name, mode, fields, expected) => {
    const colors = chunkColors(chunk(fields), mode, { min: 0, max: 10 });
    expect([...colors]).toEqual(expected.map((value) => Math.round(value * 255)));
  });

  it('colours a slice of a chunk from its start', () => {
    const colors = chunkColors(chunk({}), 'height', { min: 0, max: 10 }, 1, 1);
    expect([...colors]).toEqual([0.89, 0.71, 0.44].map((value) => Math.round(value * 255)));
  });

  it('keeps the height span at least 1 mm', () => {
    const colors = chunkColors(chunk({ positions: Float32Array.of(0, 0, 0, 0, 0, 0.0005) }), 'height', { min: 0, max: 0 });
    expect(colors[5]).toBe(Math.round((0.47 + (0.44 - 0.47) * 0.5) * 255));
  });
});

describe('velocity arrow', () => {
  it.each([
    [{ x: 0, y: 0, z: 0 }, 90, 0.75, 270],
    [{ x: 3, y: 4, z: 0 }, -45, 2.75, 45],
    [{ x: 30, y: 0, z: 0 }, 0, 2.75, 0],
  ])('%o at yaw %f', (velocity, yaw, length, angle) => {
    expect(speedArrow(velocity, yaw)).toEqual({ lengthRem: length, angleDeg: angle });
  });
});

describe('pick threshold', () => {
  // 90 degrees of view over 500 pixels at depth 250: one pixel is one metre.
  const perspective = new THREE.PerspectiveCamera(90);
  // 500 pixels of view at zoom 5: one pixel is a fifth of a metre, at any depth.
  const orthographic = new THREE.OrthographicCamera(-400, 400, 250, -250);
  orthographic.zoom = 5;
  it.each([
    ['perspective', perspective, 250, 1 + PICK_SLOP_PX],
    ['perspective, twice as far', perspective, 500, 2 * (1 + PICK_SLOP_PX)],
    ['orthographic', orthographic, 250, (1 + PICK_SLOP_PX) / 5],
    ['orthographic, twice as far', orthographic, 500, (1 + PICK_SLOP_PX) / 5],
  ] as const)('%s', (_name, camera, depth, metres) => {
    expect(pickThreshold(camera, depth, 500, 2)).toBeCloseTo(metres, 9);
  });
});
