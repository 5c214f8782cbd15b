import { PointSink } from './pointSink';
import { Sampler } from './sampling';
import type { DecodedPoints } from './types';
import { TextRows, textRowTotal } from './textRows';
import { findField, headerSearchEnd, headerText, spellsAt, unreadable, valueReader, type ValueReader } from './values';

type PlyFormat = 'ascii' | 'binary_little_endian' | 'binary_big_endian';

const TYPES: Record<string, { kind: string; size: number }> = {
  char: { kind: 'i', size: 1 },
  int8: { kind: 'i', size: 1 },
  uchar: { kind: 'u', size: 1 },
  uint8: { kind: 'u', size: 1 },
  short: { kind: 'i', size: 2 },
  int16: { kind: 'i', size: 2 },
  ushort: { kind: 'u', size: 2 },
  uint16: { kind: 'u', size: 2 },
  int: { kind: 'i', size: 4 },
  int32: { kind: 'i', size: 4 },
  uint: { kind: 'u', size: 4 },
  uint32: { kind: 'u', size: 4 },
  float: { kind: 'f', size: 4 },
  float32: { kind: 'f', size: 4 },
  double: { kind: 'f', size: 8 },
  float64: { kind: 'f', size: 8 },
};

type PlyProperty =
  | { form: 'scalar'; name: string; kind: string; size: number }
  | { form: 'list'; countKind: string; countSize: number; itemSize: number }
  // A property of another element with a type we cannot size.
  | { form: 'unknown' };

interface PlyElement {
  name: string;
  count: number;
  properties: PlyProperty[];
}

interface PlyHeader {
  format: PlyFormat;
  elements: PlyElement[];
  vertex: PlyElement;
  dataStart: number;
}

// The first "end_header" in the header window, in any letter case, followed by
// spaces and a line break (as /end_header *\r?\n/i finds it in the window's text),
// read on the bytes: the window is never made text.
export function findEndHeader(bytes: Uint8Array): { at: number; dataStart: number } | null {
  const end = headerSearchEnd(bytes);
  for (let at = 0; at < end; at += 1) {
    if (!spellsAt(bytes, at, end, 'end_header')) continue;
    let i = at + 10;
    while (i < end && bytes[i] === 32) i += 1;
    if (i < end && bytes[i] === 13) i += 1;
    if (i < end && bytes[i] === 10) return { at, dataStart: i + 1 };
  }
  return null;
}

function parseHeader(bytes: Uint8Array): PlyHeader {
  const end = findEndHeader(bytes);
  if (!end) throw new Error('Invalid PLY header (end_header not found).');
  let format = '';
  const elements: PlyElement[] = [];
  for (const raw of headerText(bytes, end.at).split(/\r?\n/)) {
    const line = raw.trim();
    const words = line.split(/\s+/);
    if (words[0] === 'format') {
      format = words[1] ?? '';
    } else if (words[0] === 'element') {
      const count = /^\d+$/.test(words[2] ?? '') ? Number(words[2]) : Number.NaN;
      if (!words[1] || !Number.isSafeInteger(count)) throw new Error(`Unsupported PLY element: ${line}`);
      elements.push({ name: words[1], count, properties: [] });
    } else if (words[0] === 'property') {
      const element = elements.at(-1);
      if (!element) continue;
      const isVertex = element.name === 'vertex';
      if (words[1] === 'list') {
        if (isVertex) throw new Error('PLY vertex list properties are not supported.');
        const count = TYPES[words[2]];
        const item = TYPES[words[3]];
        element.properties.push(
          count && item && count.kind !== 'f'
            ? { form: 'list', countKind: count.kind, countSize: count.size, itemSize: item.size }
            : { form: 'unknown' },
        );
        continue;
      }
      const type = TYPES[words[1]];
      if (type && words[2]) {
        element.properties.push({ form: 'scalar', name: words[2], kind: type.kind, size: type.size });
      } else if (isVertex) {
        throw new Error(`Unsupported PLY property: ${line}`);
      } else {
        element.properties.push({ form: 'unknown' });
      }
    }
  }
  if (format !== 'ascii' && format !== 'binary_little_endian' && format !== 'binary_big_endian') {
    throw new Error(`Unsupported PLY format: ${format}`);
  }
  const vertex = elements.find((element) => element.name === 'vertex');
  if (!vertex || vertex.count === 0) throw new Error('PLY missing vertex element.');
  return { format, elements, vertex, dataStart: end.dataStart };
}

interface Channels {
  position: number[];
  normal: number[] | null;
  intensity: number;
  color: number[] | null;
}

function findChannels(vertex: PlyElement): Channels {
  const names = vertex.properties.map((property) => (property.form === 'scalar' ? property.name : ''));
  const position = [findField(names, 'x'), findField(names, 'y'), findField(names, 'z')];
  if (position.some((index) => index < 0)) throw new Error('PLY missing x/y/z properties.');
  const normal = [findField(names, 'nx', 'normal_x'), findField(names, 'ny', 'normal_y'), findField(names, 'nz', 'normal_z')];
  const color = [
    findField(names, 'red', 'r', 'diffuse_red'),
    findField(names, 'green', 'g', 'diffuse_green'),
    findField(names, 'blue', 'b', 'diffuse_blue'),
  ];
  return {
    position,
    normal: normal.every((index) => index >= 0) ? normal : null,
    intensity: findField(names, 'intensity'),
    color: color.every((index) => index >= 0) ? color : null,
  };
}

function sinkFor(capacity: number, channels: Channels): PointSink {
  return new PointSink(capacity, {
    color: channels.color ? 'per-cloud' : 'none',
    normals: channels.normal !== null,
    intensity: channels.intensity >= 0,
  });
}

const truncated = () => new Error('PLY data is truncated.');

// Byte offset of the vertex records: elements declared before the vertex element
// come first in the data and are skipped record by record where they hold lists.
function vertexOffset(bytes: Uint8Array, header: PlyHeader, littleEndian: boolean): number {
  let at = header.dataStart;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (const element of header.elements) {
    if (element === header.vertex) return at;
    let fixedSize = 0;
    let hasList = false;
    for (const property of element.properties) {
      if (property.form === 'unknown') {
        throw new Error(`PLY element ${element.name} before the vertex element cannot be skipped.`);
      }
      if (property.form === 'scalar') fixedSize += property.size;
      else hasList = true;
    }
    if (!hasList) {
      if (element.count * fixedSize > bytes.length - at) throw truncated();
      at += element.count * fixedSize;
      continue;
    }
    // Every record holds at least one list count, so this walk ends within the file.
    for (let record = 0; record < element.count; record += 1) {
      for (const property of element.properties) {
        if (property.form === 'scalar') {
          at += property.size;
        } else if (property.form === 'list') {
          if (at + property.countSize > bytes.length) throw truncated();
          const items = (valueReader(property.countKind, property.countSize, littleEndian) as ValueReader)(view, at);
          at += property.countSize + Math.max(0, items) * property.itemSize;
        }
      }
      if (at > bytes.length) throw truncated();
    }
  }
  return at;
}

// The vertex records in file order, one at a time.
interface VertexRows {
  // Moves to the next record, to be read when `take`; false when there is none.
  next(take: boolean): boolean;
  value(property: number): number;
}

class BinaryRows implements VertexRows {
  private offset: number;
  private readonly view: DataView;
  private readonly stride: number;
  private readonly offsets: number[];
  private readonly readers: ValueReader[];

  constructor(view: DataView, stride: number, offsets: number[], readers: ValueReader[]) {
    this.view = view;
    this.stride = stride;
    this.offsets = offsets;
    this.readers = readers;
    this.offset = -stride;
  }

  next(): boolean {
    this.offset += this.stride;
    return true;
  }

  value(property: number): number {
    return this.readers[property](this.view, this.offset + this.offsets[property]);
  }
}

function readVertices(sink: PointSink, channels: Channels, count: number, sampler: Sampler, rows: VertexRows): DecodedPoints {
  const [x, y, z] = channels.position;
  for (let i = 0; i < count; i += 1) {
    // Whether the next record is taken is known before it is read.
    const take = sampler.next();
    if (!rows.next(take)) break;
    if (!take) continue;
    const slot = sink.add(rows.value(x), rows.value(y), rows.value(z));
    if (slot < 0) continue;
    if (channels.color) sink.setColor(slot, rows.value(channels.color[0]), rows.value(channels.color[1]), rows.value(channels.color[2]));
    if (channels.normal) sink.setNormal(slot, rows.value(channels.normal[0]), rows.value(channels.normal[1]), rows.value(channels.normal[2]));
    if (channels.intensity >= 0) sink.setIntensity(slot, rows.value(channels.intensity));
  }
  return sink.finish();
}

function decodeAscii(bytes: Uint8Array, header: PlyHeader, channels: Channels, target: number): DecodedPoints {
  // Each record of an element declared before the vertex element is one line.
  let first = 0;
  for (const element of header.elements) {
    if (element === header.vertex) break;
    first += element.count;
  }
  const width = header.vertex.properties.length;
  const columns = [...channels.position, ...(channels.color ?? []), ...(channels.normal ?? [])];
  if (channels.intensity >= 0) columns.push(channels.intensity);
  const vertexRows = () => {
    const rows = new TextRows(bytes, header.dataStart, width, columns);
    rows.skipLines(first);
    return rows;
  };
  const total = textRowTotal(header.vertex.count, target, vertexRows);
  const sampler = new Sampler(total, target);
  return readVertices(sinkFor(sampler.effective, channels), channels, total, sampler, vertexRows());
}

function decodeBinary(bytes: Uint8Array, header: PlyHeader, channels: Channels, target: number): DecodedPoints {
  const littleEndian = header.format === 'binary_little_endian';
  const start = vertexOffset(bytes, header, littleEndian);
  const properties = header.vertex.properties as Array<PlyProperty & { form: 'scalar' }>;
  const offsets: number[] = [];
  let stride = 0;
  for (const property of properties) {
    offsets.push(stride);
    stride += property.size;
  }
  const count = header.vertex.count;
  if (count * stride > bytes.length - start) throw truncated();
  const view = new DataView(bytes.buffer, bytes.byteOffset + start, count * stride);
  const readers = properties.map((property) => valueReader(property.kind, property.size, littleEndian) ?? unreadable);
  const sampler = new Sampler(count, target);
  return readVertices(sinkFor(sampler.effective, channels), channels, count, sampler, new BinaryRows(view, stride, offsets, readers));
}

export function decodePly(bytes: Uint8Array, target: number): DecodedPoints {
  const header = parseHeader(bytes);
  const channels = findChannels(header.vertex);
  return header.format === 'ascii'
    ? decodeAscii(bytes, header, channels, target)
    : decodeBinary(bytes, header, channels, target);
}
