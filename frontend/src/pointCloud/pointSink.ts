import type { DecodedPoints } from './types';

export interface SinkLayout {
  color: 'none' | 'unit' | 'per-cloud';
  normals: boolean;
  intensity: boolean;
}

function finiteOrZero(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

// Collects accepted points into arrays sized once for the most points the file may
// yield. Separate r, g, b channels are kept raw and scaled once per cloud at the
// end, so a dark point cannot change the scale of its neighbours.
export class PointSink {
  count = 0;
  private readonly positions: Float32Array;
  private readonly colors: Float32Array | null;
  private readonly normals: Float32Array | null;
  private readonly intensity: Float32Array | null;
  private readonly layout: SinkLayout;
  private colorMax = 0;

  constructor(capacity: number, layout: SinkLayout) {
    this.layout = layout;
    this.positions = new Float32Array(capacity * 3);
    this.colors = layout.color === 'none' ? null : new Float32Array(capacity * 3);
    this.normals = layout.normals ? new Float32Array(capacity * 3) : null;
    this.intensity = layout.intensity ? new Float32Array(capacity) : null;
  }

  // Returns the slot of the point, or -1 when its position is not finite as stored:
  // a value beyond the range of a 32-bit float would be kept as an infinity.
  add(x: number, y: number, z: number): number {
    const fx = Math.fround(x);
    const fy = Math.fround(y);
    const fz = Math.fround(z);
    if (!Number.isFinite(fx) || !Number.isFinite(fy) || !Number.isFinite(fz)) return -1;
    const slot = this.count;
    const base = slot * 3;
    this.positions[base] = fx;
    this.positions[base + 1] = fy;
    this.positions[base + 2] = fz;
    this.count = slot + 1;
    return slot;
  }

  setColor(slot: number, r: number, g: number, b: number): void {
    const colors = this.colors as Float32Array;
    const base = slot * 3;
    const red = finiteOrZero(r);
    const green = finiteOrZero(g);
    const blue = finiteOrZero(b);
    colors[base] = red;
    colors[base + 1] = green;
    colors[base + 2] = blue;
    const max = red > green ? (red > blue ? red : blue) : green > blue ? green : blue;
    if (max > this.colorMax) this.colorMax = max;
  }

  setNormal(slot: number, x: number, y: number, z: number): void {
    const normals = this.normals as Float32Array;
    const base = slot * 3;
    normals[base] = finiteOrZero(x);
    normals[base + 1] = finiteOrZero(y);
    normals[base + 2] = finiteOrZero(z);
  }

  setIntensity(slot: number, value: number): void {
    (this.intensity as Float32Array)[slot] = finiteOrZero(value);
  }

  finish(): DecodedPoints {
    const count = this.count;
    const colors = this.colors ? this.colors.subarray(0, count * 3) : null;
    if (colors && this.layout.color === 'per-cloud') {
      const scale = this.colorMax <= 1 ? 1 : this.colorMax <= 255 ? 255 : 65535;
      for (let i = 0; i < colors.length; i += 1) {
        const value = colors[i] / scale;
        colors[i] = value < 0 ? 0 : value > 1 ? 1 : value;
      }
    }
    return {
      count,
      positions: this.positions.subarray(0, count * 3),
      colors,
      normals: this.normals ? this.normals.subarray(0, count * 3) : null,
      intensity: this.intensity ? this.intensity.subarray(0, count) : null,
    };
  }
}
