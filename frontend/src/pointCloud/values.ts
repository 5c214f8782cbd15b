import { HEADER_SEARCH_BYTES } from './limits';

export type ValueReader = (view: DataView, offset: number) => number;

// Shared functions rather than closures, so each read site stays monomorphic.
const LE: Record<string, ValueReader> = {
  i1: (v, o) => v.getInt8(o),
  u1: (v, o) => v.getUint8(o),
  i2: (v, o) => v.getInt16(o, true),
  u2: (v, o) => v.getUint16(o, true),
  i4: (v, o) => v.getInt32(o, true),
  u4: (v, o) => v.getUint32(o, true),
  f4: (v, o) => v.getFloat32(o, true),
  f8: (v, o) => v.getFloat64(o, true),
};

const BE: Record<string, ValueReader> = {
  i1: LE.i1,
  u1: LE.u1,
  i2: (v, o) => v.getInt16(o, false),
  u2: (v, o) => v.getUint16(o, false),
  i4: (v, o) => v.getInt32(o, false),
  u4: (v, o) => v.getUint32(o, false),
  f4: (v, o) => v.getFloat32(o, false),
  f8: (v, o) => v.getFloat64(o, false),
};

export const unreadable: ValueReader = () => Number.NaN;

// kind: "i" signed, "u" unsigned, "f" float; null when that size is not readable.
export function valueReader(kind: string, size: number, littleEndian: boolean): ValueReader | null {
  return (littleEndian ? LE : BE)[`${kind}${size}`] ?? null;
}

// The header window read as ASCII (one character per byte, so indices are byte offsets).
export function headerWindow(bytes: Uint8Array): string {
  const window = bytes.subarray(0, Math.min(bytes.length, HEADER_SEARCH_BYTES));
  let text = '';
  const step = 8192;
  for (let at = 0; at < window.length; at += step) {
    text += String.fromCharCode(...window.subarray(at, at + step));
  }
  return text;
}

// Lines of ASCII point data, with the blank ones removed.
export function dataLines(bytes: Uint8Array, start: number): string[] {
  const text = new TextDecoder().decode(bytes.subarray(start));
  return text.split(/\r?\n/).filter((line) => line.trim() !== '');
}

export function splitValues(line: string): string[] {
  return line.trim().split(/\s+/);
}

export function findField(names: string[], ...candidates: string[]): number {
  for (const candidate of candidates) {
    const index = names.findIndex((name) => name.toLowerCase() === candidate);
    if (index >= 0) return index;
  }
  return -1;
}
