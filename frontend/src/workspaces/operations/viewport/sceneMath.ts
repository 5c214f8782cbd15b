import type * as THREE from 'three';
import type { PointCloudChunk, Vec3 } from '../../../pointCloud/types';
import type { CameraPreset, PointCloudColorMode } from '../../../store/slices/sceneSlice';

export interface CameraPose {
  position: [number, number, number];
  up: [number, number, number];
  zoom: number;
}

export function cameraPose(preset: CameraPreset, at: Vec3, d: number): CameraPose {
  const zoom = Math.max(18, 180 / Math.max(d, 1));
  if (preset === 'top') return { position: [at.x, at.y, at.z + d], up: [0, 1, 0], zoom };
  if (preset === 'front') return { position: [at.x, at.y - d, at.z], up: [0, 0, 1], zoom };
  return { position: [at.x + d, at.y - 0.85 * d, at.z + 0.6 * d], up: [0, 0, 1], zoom };
}

// A press that moved further than this (in pixels) turned the view: releasing it
// over a vehicle or a point is not a click on it.
export const CLICK_SLOP_PX = 2;
export const endsDrag = (event: { delta: number }) => event.delta > CLICK_SLOP_PX;

// How far a click may land from a drawn point and still pick it, in world units at
// `depth` in front of the camera: the sprite's radius and a little slop, in pixels.
export const PICK_SLOP_PX = 3;
// Reads the camera's own kind flag rather than its class, so this module (used by
// the page's first chunk) needs no three.js at run time.
export function pickThreshold(camera: THREE.Camera, depth: number, heightPx: number, spritePx: number): number {
  const ortho = camera as THREE.OrthographicCamera;
  const worldPerPixel = ortho.isOrthographicCamera
    ? (ortho.top - ortho.bottom) / ortho.zoom / heightPx
    : (2 * depth * Math.tan(((camera as THREE.PerspectiveCamera).fov * Math.PI) / 360)) / heightPx;
  return worldPerPixel * (spritePx / 2 + PICK_SLOP_PX);
}

export function gridSize(distance: number): { size: number; divisions: number } {
  const size = Math.max(120, 30 * Math.ceil((distance * 6) / 30));
  return { size, divisions: Math.max(60, Math.round(size / 2)) };
}

// Each grid line is drawn as this many short pieces. A line that passes behind
// the camera is then lost only near the camera: some WebGL renderers (line
// emulation in ANGLE's Vulkan backend, SwiftShader) drop a whole segment that
// has an end behind the eye, which left the near half of the floor undrawn.
export const GRID_PIECES_PER_LINE = 60;

export type GridPlane = 'xy' | 'xz';

// The reference grid as line segments centred on the origin, in the ground
// plane (x-y, z up) or, for the front view, the upright x-z plane. Centre lines
// are flagged, as they take the coarse colour.
export function gridSegments(size: number, divisions: number, plane: GridPlane): { positions: Float32Array; centre: Uint8Array } {
  const half = size / 2;
  const step = size / divisions;
  const piece = size / GRID_PIECES_PER_LINE;
  const lines = divisions + 1;
  const segments = lines * 2 * GRID_PIECES_PER_LINE;
  const positions = new Float32Array(segments * 6);
  const centre = new Uint8Array(segments);
  // (u, v) in the plane: x and y on the ground, x and z upright.
  const put = (segment: number, end: number, u: number, v: number) => {
    const at = segment * 6 + end * 3;
    positions[at] = u;
    positions[at + (plane === 'xy' ? 1 : 2)] = v;
  };
  let segment = 0;
  for (let line = 0; line < lines; line += 1) {
    const offset = -half + line * step;
    const isCentre = Math.abs(offset) < step / 2;
    for (let k = 0; k < GRID_PIECES_PER_LINE; k += 1) {
      const from = -half + k * piece;
      const to = k === GRID_PIECES_PER_LINE - 1 ? half : from + piece;
      for (const along of ['u', 'v'] as const) {
        if (along === 'u') {
          put(segment, 0, from, offset);
          put(segment, 1, to, offset);
        } else {
          put(segment, 0, offset, from);
          put(segment, 1, offset, to);
        }
        centre[segment] = isCentre ? 1 : 0;
        segment += 1;
      }
    }
  }
  return { positions, centre };
}

// How many points of each chunk are drawn, in order, until the target is reached.
export function drawCounts(chunks: PointCloudChunk[], targetPoints: number): number[] {
  let left = Math.max(0, targetPoints);
  return chunks.map((chunk) => {
    const count = Math.min(chunk.count, left);
    left -= count;
    return count;
  });
}

const HEIGHT_LOW = [0.32, 0.4, 0.47];
const HEIGHT_HIGH = [0.89, 0.71, 0.44];
export const MONO = [0.353, 0.4, 0.431];

// The colours of `count` points of a chunk from `start`, as bytes for the GPU; a
// mode whose data is missing falls back to the point colour, else to mono.
export function chunkColors(
  chunk: PointCloudChunk,
  mode: PointCloudColorMode,
  zRange: { min: number; max: number },
  start = 0,
  count = chunk.count - start,
): Uint8Array {
  const effective =
    (mode === 'rgb' && !chunk.colors) || (mode === 'intensity' && !chunk.intensity)
      ? chunk.colors
        ? 'rgb'
        : 'mono'
      : mode;
  const out = new Uint8Array(count * 3);
  const byte = (value: number) => Math.round(value * 255);
  const span = Math.max(zRange.max - zRange.min, 0.001);
  for (let i = 0; i < count; i += 1) {
    const p = start + i;
    let r = MONO[0];
    let g = MONO[1];
    let b = MONO[2];
    if (effective === 'rgb') {
      const colors = chunk.colors as Float32Array;
      r = colors[p * 3];
      g = colors[p * 3 + 1];
      b = colors[p * 3 + 2];
    } else if (effective === 'height') {
      const t = Math.min(1, Math.max(0, (chunk.positions[p * 3 + 2] - zRange.min) / span));
      r = HEIGHT_LOW[0] + (HEIGHT_HIGH[0] - HEIGHT_LOW[0]) * t;
      g = HEIGHT_LOW[1] + (HEIGHT_HIGH[1] - HEIGHT_LOW[1]) * t;
      b = HEIGHT_LOW[2] + (HEIGHT_HIGH[2] - HEIGHT_LOW[2]) * t;
    } else if (effective === 'intensity') {
      const grey = 0.28 + (0.96 - 0.28) * Math.min(1, Math.max(0, (chunk.intensity as Float32Array)[p]));
      r = grey;
      g = grey;
      b = grey;
    }
    out[i * 3] = byte(r);
    out[i * 3 + 1] = byte(g);
    out[i * 3 + 2] = byte(b);
  }
  return out;
}

export function speedArrow(velocity: Vec3, yawDeg: number): { lengthRem: number; angleDeg: number } {
  const speed = Math.hypot(velocity.x, velocity.y, velocity.z);
  const r = Math.min(speed / 5, 1);
  return { lengthRem: 0.75 + 2 * r, angleDeg: (((-yawDeg % 360) + 360) % 360) };
}
