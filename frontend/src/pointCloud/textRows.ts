// Rows of ASCII point data read straight from the file's bytes, with no string per
// line or per value: lines end at "\n"; values are separated by white space, the
// characters that String.prototype.trim and /\s/ take as such (in UTF-8); lines of
// white space alone are blank and skipped. A value reads as parseFloat reads it.

// Byte classes: 0 part of a value, 1 ASCII white space, 2 may start a wider one.
const SPACE = 1;
const WIDE = 2;
const BYTE_CLASS = new Uint8Array(256);
for (const byte of [9, 10, 11, 12, 13, 32]) BYTE_CLASS[byte] = SPACE;
for (const byte of [0xc2, 0xe1, 0xe2, 0xe3, 0xef]) BYTE_CLASS[byte] = WIDE;

// Length of the non-ASCII white space character at `at` (0 when there is none):
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
function wideSpace(bytes: Uint8Array, at: number, end: number): number {
  const first = bytes[at];
  if (first === 0xc2) return at + 1 < end && bytes[at + 1] === 0xa0 ? 2 : 0;
  if (at + 2 >= end) return 0;
  const second = bytes[at + 1];
  const third = bytes[at + 2];
  if (first === 0xe2) {
    if (second === 0x80) return third <= 0x8a || third === 0xa8 || third === 0xa9 || third === 0xaf ? 3 : 0;
    return second === 0x81 && third === 0x9f ? 3 : 0;
  }
  if (first === 0xe1) return second === 0x9a && third === 0x80 ? 3 : 0;
  if (first === 0xe3) return second === 0x80 && third === 0x80 ? 3 : 0;
  return second === 0xbb && third === 0xbf ? 3 : 0;
}

const POWERS_OF_TEN = Array.from({ length: 23 }, (_, exponent) => 10 ** exponent);
// Below this a mantissa takes one more digit and stays an exact integer (< 2^53).
const EXACT_MANTISSA = 9e14;
const INFINITY = [73, 110, 102, 105, 110, 105, 116, 121];
const asciiText = new TextDecoder();

// Where the last number read by parseDecimal ended.
let decimalEnd = 0;

// The number at the start of the bytes from `at`, as parseFloat gives it for the
// text there; sets decimalEnd. An exact integer mantissa and a power of ten within
// 22 give one correctly rounded multiplication or division; other forms go to
// parseFloat itself.
export function parseDecimal(bytes: Uint8Array, at: number): number {
  const end = bytes.length;
  let i = at;
  let negative = false;
  if (i < end && (bytes[i] === 45 || bytes[i] === 43)) {
    negative = bytes[i] === 45;
    i += 1;
  }
  if (i < end && bytes[i] === 73) {
    decimalEnd = at;
    for (let k = 0; k < INFINITY.length; k += 1) if (bytes[i + k] !== INFINITY[k]) return Number.NaN;
    decimalEnd = i + INFINITY.length;
    return negative ? -Infinity : Infinity;
  }
  let mantissa = 0;
  let scale = 0;
  let exact = true;
  const integerStart = i;
  while (i < end) {
    const digit = bytes[i] - 48;
    if (digit >>> 0 > 9) break;
    if (mantissa < EXACT_MANTISSA) mantissa = mantissa * 10 + digit;
    else exact = false;
    i += 1;
  }
  let seen = i > integerStart;
  if (i < end && bytes[i] === 46) {
    i += 1;
    const fractionStart = i;
    while (i < end) {
      const digit = bytes[i] - 48;
      if (digit >>> 0 > 9) break;
      if (mantissa < EXACT_MANTISSA) {
        mantissa = mantissa * 10 + digit;
        scale -= 1;
      } else {
        exact = false;
      }
      i += 1;
    }
    seen ||= i > fractionStart;
  }
  if (!seen) {
    decimalEnd = at;
    return Number.NaN;
  }
  if (i < end && (bytes[i] === 101 || bytes[i] === 69)) {
    let j = i + 1;
    let exponentNegative = false;
    if (j < end && (bytes[j] === 45 || bytes[j] === 43)) {
      exponentNegative = bytes[j] === 45;
      j += 1;
    }
    // Without a digit after it, the "e" is not part of the number.
    let exponent = 0;
    const exponentStart = j;
    while (j < end) {
      const digit = bytes[j] - 48;
      if (digit >>> 0 > 9) break;
      if (exponent < 1e6) exponent = exponent * 10 + digit;
      j += 1;
    }
    if (j > exponentStart) {
      scale += exponentNegative ? -exponent : exponent;
      i = j;
    }
  }
  decimalEnd = i;
  if (!exact || scale > 22 || scale < -22) {
    return mantissa === 0 && exact ? (negative ? -0 : 0) : parseFloat(asciiText.decode(bytes.subarray(at, i)));
  }
  const value = scale < 0 ? mantissa / POWERS_OF_TEN[-scale] : mantissa * POWERS_OF_TEN[scale];
  return negative ? -value : value;
}

export class TextRows {
  private readonly bytes: Uint8Array;
  private readonly width: number;
  // Of the current line's first values, as many as are read: where each starts,
  // whether it is read, and its number once read.
  private readonly starts: Float64Array;
  private readonly wanted: Uint8Array;
  private readonly values: Float64Array;
  private parsed = false;
  private at: number;

  // `width` values make a row; `columns` are the columns read.
  constructor(bytes: Uint8Array, start: number, width: number, columns: number[]) {
    this.bytes = bytes;
    this.width = Math.max(1, width);
    // A line holds at most half its bytes in values, so a declared width beyond that
    // (a damaged header) sizes nothing: no line can reach it.
    const most = Math.floor((bytes.length - start + 1) / 2);
    const kept = Math.max(1, Math.min(Math.max(...columns) + 1, this.width, most));
    this.starts = new Float64Array(kept);
    this.values = new Float64Array(kept);
    this.wanted = new Uint8Array(kept);
    for (const column of columns) if (column < kept) this.wanted[column] = 1;
    this.at = start;
  }

  // Moves to the next line that is not blank and gives how many values it holds,
  // counted up to the row width, or -1 at the end of the data. With `parse`, the
  // values read are read as they are passed.
  private nextLine(parse: boolean): number {
    const bytes = this.bytes;
    const end = bytes.length;
    const width = this.width;
    const { starts, wanted, values } = this;
    const kept = starts.length;
    let at = this.at;
    while (at < end) {
      let lineEnd = bytes.indexOf(10, at);
      if (lineEnd < 0) lineEnd = end;
      let count = 0;
      let i = at;
      while (i < lineEnd && count < width) {
        const kind = BYTE_CLASS[bytes[i]];
        if (kind === SPACE) {
          i += 1;
          continue;
        }
        if (kind === WIDE) {
          const skip = wideSpace(bytes, i, lineEnd);
          if (skip > 0) {
            i += skip;
            continue;
          }
        }
        if (count < kept) {
          starts[count] = i;
          if (parse && wanted[count] === 1) {
            values[count] = parseDecimal(bytes, i);
            i = decimalEnd;
          }
        }
        count += 1;
        for (; i < lineEnd; i += 1) {
          const next = BYTE_CLASS[bytes[i]];
          if (next === SPACE || (next === WIDE && wideSpace(bytes, i, lineEnd) > 0)) break;
        }
      }
      at = lineEnd + 1;
      if (count > 0) {
        this.at = at;
        return count;
      }
    }
    this.at = end;
    return -1;
  }

  // Moves to the next line with at least the row width of values; false at the end.
  // With `parse` its values are read at once, else when asked for.
  next(parse = false): boolean {
    let count: number;
    do count = this.nextLine(parse);
    while (count >= 0 && count < this.width);
    this.parsed = parse;
    return count >= 0;
  }

  // The current row's value at one of the columns read.
  value(column: number): number {
    return this.parsed ? this.values[column] : parseDecimal(this.bytes, this.starts[column]);
  }

  // Passes over lines that are not blank, whatever they hold.
  skipLines(lines: number): void {
    for (let skipped = 0; skipped < lines && this.nextLine(false) >= 0; skipped += 1);
  }

  // The most rows the bytes left can hold: a row is its values, each of a byte at
  // least, a separator after each but the last, and a line end unless it is last.
  mostRowsLeft(): number {
    return Math.floor((this.bytes.length - this.at + 1) / (2 * this.width));
  }
}

// How many of the rows ahead hold the full row width, counting at most `limit`.
export function countRows(rows: TextRows, limit: number): number {
  let count = 0;
  while (count < limit && rows.next()) count += 1;
  return count;
}

// The row count to sample over, for a file declaring `declared` rows: the rows it
// really holds, which may be fewer. When its bytes cannot hold more rows than the
// target, every row is taken and that bound sizes the arrays, with no pass over
// the rows first; else the rows are counted.
export function textRowTotal(declared: number, target: number, rows: () => TextRows): number {
  const bound = Math.min(declared, rows().mostRowsLeft());
  return bound <= target ? bound : countRows(rows(), declared);
}
