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

// The first `length` bytes read as text, one character per byte, so that indices
// in the text are byte offsets.
export function headerText(bytes: Uint8Array, length: number): string {
  let text = '';
  const step = 8192;
  for (let at = 0; at < length; at += step) {
    text += String.fromCharCode(...bytes.subarray(at, Math.min(length, at + step)));
  }
  return text;
}

// How far into the file its header is searched for.
export function headerSearchEnd(bytes: Uint8Array): number {
  return Math.min(bytes.length, HEADER_SEARCH_BYTES);
}

// Whether the bytes at `at`, before `end`, spell `word` (given in lower case) in
// ASCII, in any letter case.
export function spellsAt(bytes: Uint8Array, at: number, end: number, word: string): boolean {
  if (at + word.length > end) return false;
  for (let k = 0; k < word.length; k += 1) {
    const byte = bytes[at + k];
    const letter = word.charCodeAt(k);
    if (byte !== letter && !(letter >= 97 && letter <= 122 && byte === letter - 32)) return false;
  }
  return true;
}

export function findField(names: string[], ...candidates: string[]): number {
  for (const candidate of candidates) {
    const index = names.findIndex((name) => name.toLowerCase() === candidate);
    if (index >= 0) return index;
  }
  return -1;
}
