// Builders for small point-cloud files, so each test shows the bytes it is about.

export type PcdType = 'F' | 'I' | 'U';
export interface PcdField {
  name: string;
  type: PcdType;
  size: number;
  count?: number;
}

const encoder = new TextEncoder();

function concat(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function writeValue(view: DataView, at: number, type: string, size: number, value: number, little: boolean): void {
  const key = `${type}${size}`;
  if (key === 'F4') view.setFloat32(at, value, little);
  else if (key === 'F8') view.setFloat64(at, value, little);
  else if (key === 'I1') view.setInt8(at, value);
  else if (key === 'U1') view.setUint8(at, value);
  else if (key === 'I2') view.setInt16(at, value, little);
  else if (key === 'U2') view.setUint16(at, value, little);
  else if (key === 'I4') view.setInt32(at, value, little);
  else if (key === 'U4') view.setUint32(at, value, little);
  else if (key === 'U8' || key === 'I8') view.setBigInt64(at, BigInt(value), little);
  else throw new Error(`fixture cannot write ${key}`);
}

export function pcdHeader(fields: PcdField[], points: number, data: string, extra = ''): string {
  return [
    '# .PCD v0.7 - Point Cloud Data file format',
    'VERSION 0.7',
    `FIELDS ${fields.map((f) => f.name).join(' ')}`,
    `SIZE ${fields.map((f) => f.size).join(' ')}`,
    `TYPE ${fields.map((f) => f.type).join(' ')}`,
    `COUNT ${fields.map((f) => f.count ?? 1).join(' ')}`,
    `WIDTH ${points}`,
    'HEIGHT 1',
    'VIEWPOINT 0 0 0 1 0 0 0',
    `POINTS ${points}`,
    extra,
    `DATA ${data}`,
    '',
  ]
    .filter((line, i, all) => line !== '' || i === all.length - 1)
    .join('\n');
}

export const XYZ: PcdField[] = [
  { name: 'x', type: 'F', size: 4 },
  { name: 'y', type: 'F', size: 4 },
  { name: 'z', type: 'F', size: 4 },
];

export function pcdAscii(fields: PcdField[], rows: Array<Array<number | string>>): Uint8Array<ArrayBuffer> {
  return encoder.encode(pcdHeader(fields, rows.length, 'ascii') + rows.map((row) => row.join(' ')).join('\n') + '\n');
}

function recordSize(fields: PcdField[]): number {
  return fields.reduce((sum, f) => sum + f.size * (f.count ?? 1), 0);
}

// Records field by field in FIELDS order, little-endian.
export function pcdRecords(fields: PcdField[], rows: number[][]): Uint8Array<ArrayBuffer> {
  const size = recordSize(fields);
  const body = new Uint8Array(size * rows.length);
  const view = new DataView(body.buffer);
  rows.forEach((row, i) => {
    let at = i * size;
    let value = 0;
    for (const field of fields) {
      for (let c = 0; c < (field.count ?? 1); c += 1) {
        writeValue(view, at, field.type, field.size, row[value++] ?? 0, true);
        at += field.size;
      }
    }
  });
  return body;
}

// The same values stored one field after another, as compressed PCD data is laid out.
export function pcdColumns(fields: PcdField[], rows: number[][]): Uint8Array<ArrayBuffer> {
  const body = new Uint8Array(recordSize(fields) * rows.length);
  const view = new DataView(body.buffer);
  let at = 0;
  let value = 0;
  for (const field of fields) {
    const count = field.count ?? 1;
    for (const row of rows) {
      for (let c = 0; c < count; c += 1) {
        writeValue(view, at, field.type, field.size, row[value + c] ?? 0, true);
        at += field.size;
      }
    }
    value += count;
  }
  return body;
}

export function pcdBinary(fields: PcdField[], rows: number[][]): Uint8Array<ArrayBuffer> {
  return concat(encoder.encode(pcdHeader(fields, rows.length, 'binary')), pcdRecords(fields, rows));
}

// Valid LZF made of literal runs only (control byte = run length - 1, at most 32).
export function lzfLiterals(data: Uint8Array): Uint8Array<ArrayBuffer> {
  const parts: number[] = [];
  for (let at = 0; at < data.length; at += 32) {
    const run = data.subarray(at, Math.min(data.length, at + 32));
    parts.push(run.length - 1, ...run);
  }
  return Uint8Array.from(parts);
}

export function compressedBlock(compressed: Uint8Array, uncompressedSize: number): Uint8Array<ArrayBuffer> {
  const sizes = new Uint8Array(8);
  const view = new DataView(sizes.buffer);
  view.setUint32(0, compressed.length, true);
  view.setUint32(4, uncompressedSize, true);
  return concat(sizes, compressed);
}

export function pcdCompressed(fields: PcdField[], rows: number[][]): Uint8Array<ArrayBuffer> {
  const columns = pcdColumns(fields, rows);
  return concat(
    encoder.encode(pcdHeader(fields, rows.length, 'binary_compressed')),
    compressedBlock(lzfLiterals(columns), columns.length),
  );
}

export interface PlyElementSpec {
  name: string;
  // "type name" or "list countType itemType name"
  properties: string[];
  rows: number[][];
}

export type PlyFormat = 'ascii' | 'binary_little_endian' | 'binary_big_endian';

const PLY_TYPES: Record<string, [string, number]> = {
  char: ['I', 1], int8: ['I', 1], uchar: ['U', 1], uint8: ['U', 1],
  short: ['I', 2], int16: ['I', 2], ushort: ['U', 2], uint16: ['U', 2],
  int: ['I', 4], int32: ['I', 4], uint: ['U', 4], uint32: ['U', 4],
  float: ['F', 4], float32: ['F', 4], double: ['F', 8], float64: ['F', 8],
};

export function plyHeader(format: string, elements: PlyElementSpec[]): string {
  const lines = ['ply', `format ${format} 1.0`, 'comment fixture'];
  for (const element of elements) {
    lines.push(`element ${element.name} ${element.rows.length}`);
    for (const property of element.properties) lines.push(`property ${property}`);
  }
  lines.push('end_header', '');
  return lines.join('\n');
}

function plyBinaryRows(element: PlyElementSpec, little: boolean): Uint8Array<ArrayBuffer> {
  const parts: Uint8Array[] = [];
  for (const row of element.rows) {
    let value = 0;
    for (const property of element.properties) {
      const words = property.split(' ');
      if (words[0] === 'list') {
        const [countType, countSize] = PLY_TYPES[words[1]];
        const [itemType, itemSize] = PLY_TYPES[words[2]];
        const items = row[value++];
        const part = new Uint8Array(countSize + items * itemSize);
        const view = new DataView(part.buffer);
        writeValue(view, 0, countType, countSize, items, little);
        for (let i = 0; i < items; i += 1) writeValue(view, countSize + i * itemSize, itemType, itemSize, row[value++], little);
        parts.push(part);
      } else {
        const [type, size] = PLY_TYPES[words[0]];
        const part = new Uint8Array(size);
        writeValue(new DataView(part.buffer), 0, type, size, row[value++], little);
        parts.push(part);
      }
    }
  }
  return concat(...parts);
}

export function ply(format: PlyFormat, elements: PlyElementSpec[]): Uint8Array<ArrayBuffer> {
  const header = encoder.encode(plyHeader(format, elements));
  if (format === 'ascii') {
    const body = elements.flatMap((element) => element.rows.map((row) => row.join(' '))).join('\n') + '\n';
    return concat(header, encoder.encode(body));
  }
  const little = format === 'binary_little_endian';
  return concat(header, ...elements.map((element) => plyBinaryRows(element, little)));
}

export function vertices(properties: string[], rows: number[][]): PlyElementSpec {
  return { name: 'vertex', properties, rows };
}

export function text(value: string): Uint8Array<ArrayBuffer> {
  return encoder.encode(value);
}

export { concat };
