import { decompressLzf } from './lzf';
import { PointSink } from './pointSink';
import { Sampler } from './sampling';
import type { DecodedPoints } from './types';
import { TextRows, textRowTotal } from './textRows';
import { findField, headerSearchEnd, headerText, spellsAt, unreadable, valueReader, type ValueReader } from './values';

type DataKind = 'ascii' | 'binary' | 'binary_compressed';

interface PcdField {
  name: string;
  size: number;
  type: string;
  count: number;
}

interface PcdHeader {
  fields: PcdField[];
  points: number;
  data: DataKind;
  dataStart: number;
}

const DATA_KINDS: DataKind[] = ['binary_compressed', 'binary', 'ascii'];

// The first line break in the header window followed by "DATA", blanks and a data
// kind, in any letter case (as /[\r\n]DATA[ \t]+(binary_compressed|binary|ascii)[^\n]*(\n|$)/i
// finds it in the window's text), read on the bytes: the window is never made text.
export function findDataLine(bytes: Uint8Array): { at: number; kind: DataKind; dataStart: number } | null {
  const end = headerSearchEnd(bytes);
  for (let at = 0; at < end; at += 1) {
    if (bytes[at] !== 10 && bytes[at] !== 13) continue;
    let i = at + 1;
    if (!spellsAt(bytes, i, end, 'data')) continue;
    i += 4;
    const blanks = i;
    while (i < end && (bytes[i] === 32 || bytes[i] === 9)) i += 1;
    if (i === blanks) continue;
    const kind = DATA_KINDS.find((word) => spellsAt(bytes, i, end, word));
    if (!kind) continue;
    const lineEnd = bytes.indexOf(10, i + kind.length);
    return { at, kind, dataStart: lineEnd >= 0 && lineEnd < end ? lineEnd + 1 : end };
  }
  return null;
}

function positiveInteger(text: string): number {
  return /^\d+$/.test(text) ? Number(text) : Number.NaN;
}

function parseHeader(bytes: Uint8Array): PcdHeader {
  const match = findDataLine(bytes);
  if (!match) throw new Error('Invalid PCD header (DATA not found).');
  const values = new Map<string, string>();
  for (const raw of headerText(bytes, match.at + 1).split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const gap = line.search(/\s/);
    if (gap < 0) continue;
    values.set(line.slice(0, gap).toUpperCase(), line.slice(gap + 1).trim());
  }
  const list = (key: string) => (values.get(key) ?? '').split(/\s+/).filter((item) => item !== '');
  const names = list('FIELDS');
  const sizes = list('SIZE').map(positiveInteger);
  const types = list('TYPE').map((type) => type.toUpperCase());
  const counts = values.has('COUNT') ? list('COUNT').map(positiveInteger) : names.map(() => 1);
  const valid =
    names.length > 0 &&
    sizes.length === names.length &&
    types.length === names.length &&
    counts.length === names.length &&
    // A zero or missing size or count would make records overlap or vanish.
    sizes.every((size) => size > 0) &&
    counts.every((count) => count > 0);
  if (!valid) throw new Error('PCD field descriptors are invalid.');

  const number = (key: string, fallback: number) => {
    const value = Number(values.get(key) ?? Number.NaN);
    return Number.isFinite(value) ? value : fallback;
  };
  const declared = number('POINTS', 0);
  const points = Math.max(0, Math.floor(declared > 0 ? declared : number('WIDTH', 0) * number('HEIGHT', 1)));
  return {
    fields: names.map((name, i) => ({ name, size: sizes[i], type: types[i], count: counts[i] })),
    points,
    data: match.kind,
    dataStart: match.dataStart,
  };
}

interface Channels {
  x: number;
  y: number;
  z: number;
  packed: number;
  r: number;
  g: number;
  b: number;
}

function findChannels(fields: PcdField[]): Channels {
  const names = fields.map((field) => field.name);
  const channels = {
    x: findField(names, 'x'),
    y: findField(names, 'y'),
    z: findField(names, 'z'),
    packed: findField(names, 'rgb', 'rgba'),
    r: findField(names, 'r'),
    g: findField(names, 'g'),
    b: findField(names, 'b'),
  };
  if (channels.x < 0 || channels.y < 0 || channels.z < 0) throw new Error('PCD missing x/y/z fields.');
  return channels;
}

function colorMode(channels: Channels): 'packed' | 'separate' | 'none' {
  if (channels.packed >= 0) return 'packed';
  return channels.r >= 0 && channels.g >= 0 && channels.b >= 0 ? 'separate' : 'none';
}

function packedToColor(sink: PointSink, slot: number, packed: number): void {
  sink.setColor(slot, ((packed >>> 16) & 255) / 255, ((packed >>> 8) & 255) / 255, (packed & 255) / 255);
}

function decodeAscii(bytes: Uint8Array, header: PcdHeader, channels: Channels, target: number): DecodedPoints {
  // Index of each field's first value on a line.
  const column: number[] = [];
  let width = 0;
  for (const field of header.fields) {
    column.push(width);
    width += field.count;
  }
  const mode = colorMode(channels);
  const read = [channels.x, channels.y, channels.z];
  if (mode === 'packed') read.push(channels.packed);
  if (mode === 'separate') read.push(channels.r, channels.g, channels.b);
  const columns = read.map((field) => column[field]);
  const [x, y, z, c1, c2, c3] = columns;
  const total = textRowTotal(header.points, target, () => new TextRows(bytes, header.dataStart, width, columns));
  const sampler = new Sampler(total, target);
  const sink = new PointSink(sampler.effective, {
    color: mode === 'none' ? 'none' : mode === 'packed' ? 'unit' : 'per-cloud',
    normals: false,
    intensity: false,
  });
  const rows = new TextRows(bytes, header.dataStart, width, columns);
  for (let row = 0; row < total; row += 1) {
    // Whether the next row is taken is known before it is read, so only taken rows are parsed.
    const take = sampler.next();
    if (!rows.next(take)) break;
    if (!take) continue;
    const slot = sink.add(rows.value(x), rows.value(y), rows.value(z));
    if (slot < 0) continue;
    if (mode === 'packed') {
      const value = rows.value(c1);
      packedToColor(sink, slot, Number.isFinite(value) ? value >>> 0 : 0);
    } else if (mode === 'separate') {
      sink.setColor(slot, rows.value(c1), rows.value(c2), rows.value(c3));
    }
  }
  return sink.finish();
}

function fieldReader(field: PcdField): ValueReader | null {
  const kind = field.type === 'F' ? 'f' : field.type === 'I' ? 'i' : field.type === 'U' ? 'u' : '';
  if (kind === 'f' && field.size !== 4 && field.size !== 8) return null;
  if (kind !== 'f' && field.size > 4) return null;
  return valueReader(kind, field.size, true);
}

// A packed colour is 32 bits: the bits of a 4-byte float, or the field's unsigned value.
function packedReader(field: PcdField): ValueReader {
  if (field.size === 4) return valueReader('u', 4, true) as ValueReader;
  const reader = fieldReader(field);
  return reader ? (view, offset) => reader(view, offset) >>> 0 : () => 0;
}

function decodeBinary(bytes: Uint8Array, header: PcdHeader, channels: Channels, target: number): DecodedPoints {
  const { fields, points } = header;
  const recordSize = fields.reduce((sum, field) => sum + field.size * field.count, 0);
  let data: Uint8Array;
  // Binary data interleaves whole records; compressed data stores one column per field.
  let offsets: number[];
  let stride: number;
  if (header.data === 'binary') {
    data = bytes.subarray(header.dataStart);
    if (points * recordSize > data.length) throw new Error('PCD binary data is truncated.');
    offsets = [];
    let at = 0;
    for (const field of fields) {
      offsets.push(at);
      at += field.size * field.count;
    }
    stride = recordSize;
  } else {
    const start = header.dataStart;
    if (start + 8 > bytes.length) throw new Error('PCD compressed data is truncated.');
    const sizes = new DataView(bytes.buffer, bytes.byteOffset + start, 8);
    const compressed = sizes.getUint32(0, true);
    const uncompressed = sizes.getUint32(4, true);
    if (start + 8 + compressed > bytes.length) throw new Error('PCD compressed data is truncated.');
    if (uncompressed !== points * recordSize) {
      throw new Error('PCD compressed data size does not match its points.');
    }
    data = decompressLzf(bytes.subarray(start + 8, start + 8 + compressed), uncompressed);
    offsets = [];
    let at = 0;
    for (const field of fields) {
      offsets.push(at);
      at += field.size * field.count * points;
    }
    stride = 0;
  }
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const step = (field: number) => (stride > 0 ? stride : fields[field].size * fields[field].count);
  const readers = fields.map((field) => fieldReader(field));
  const position = [channels.x, channels.y, channels.z];
  const sampler = new Sampler(points, target);
  const mode = colorMode(channels);
  const sink = new PointSink(sampler.effective, {
    color: mode === 'none' ? 'none' : mode === 'packed' ? 'unit' : 'per-cloud',
    normals: false,
    intensity: false,
  });
  // A point whose position has an unreadable type is dropped, so none is accepted.
  if (position.some((field) => readers[field] === null)) return sink.finish();
  const readX = readers[channels.x] as ValueReader;
  const readY = readers[channels.y] as ValueReader;
  const readZ = readers[channels.z] as ValueReader;
  const [xAt, yAt, zAt, xStep, yStep, zStep] = [...position.map((f) => offsets[f]), ...position.map(step)];
  const packedRead = mode === 'packed' ? packedReader(fields[channels.packed]) : unreadable;
  const [rRead, gRead, bRead] = [channels.r, channels.g, channels.b].map((f) => (f >= 0 ? readers[f] ?? unreadable : unreadable));
  const colorAt = mode === 'packed' ? [channels.packed] : mode === 'separate' ? [channels.r, channels.g, channels.b] : [];
  const colorOffsets = colorAt.map((f) => offsets[f]);
  const colorSteps = colorAt.map(step);
  for (let i = 0; i < points; i += 1) {
    if (!sampler.next()) continue;
    const slot = sink.add(readX(view, xAt + i * xStep), readY(view, yAt + i * yStep), readZ(view, zAt + i * zStep));
    if (slot < 0) continue;
    if (mode === 'packed') {
      packedToColor(sink, slot, packedRead(view, colorOffsets[0] + i * colorSteps[0]));
    } else if (mode === 'separate') {
      sink.setColor(
        slot,
        rRead(view, colorOffsets[0] + i * colorSteps[0]),
        gRead(view, colorOffsets[1] + i * colorSteps[1]),
        bRead(view, colorOffsets[2] + i * colorSteps[2]),
      );
    }
  }
  return sink.finish();
}

export function decodePcd(bytes: Uint8Array, target: number): DecodedPoints {
  const header = parseHeader(bytes);
  const channels = findChannels(header.fields);
  return header.data === 'ascii'
    ? decodeAscii(bytes, header, channels, target)
    : decodeBinary(bytes, header, channels, target);
}
