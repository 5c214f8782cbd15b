// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TextRows, countRows, parseDecimal } from './textRows';

const bytes = (text: string) => new TextEncoder().encode(text);

// The rows as the page used to see them: UTF-8 text, lines split at "\n", blank
// ones dropped, values split at white space.
function splitRows(text: string, width: number): string[][] {
  return text
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '')
    .map((line) => line.trim().split(/\s+/))
    .filter((values) => values.length >= width);
}

const allColumns = (width: number) => Array.from({ length: width }, (_, column) => column);

// The rows' values, read as they are passed or when asked for.
function scannedRows(raw: Uint8Array, width: number, parse: boolean): number[][] {
  const rows = new TextRows(raw, 0, width, allColumns(width));
  const out: number[][] = [];
  while (rows.next(parse)) out.push(allColumns(width).map((column) => rows.value(column)));
  return out;
}

describe('a value reads as parseFloat reads its text', () => {
  it.each([
    '0', '-0', '+0', '1', '-12.5', '+.5', '.5', '5.', '.', '-', '+', '', '-.', '1e5', '1E-3', '2e+2', '1e', '1e+', '1e-',
    '1ee5', '1e5.5', '0x10', '1_000', '1,5', 'Infinity', '-Infinity', '+Infinityx', 'Infinit', 'infinity', 'inf', 'nan', 'NaN',
    '00012.5000', '0.000001', '0.1', '0.3', '123.456e-2', '4.9e-324', '2.2250738585072014e-308', '1.7976931348623157e308',
    '1e400', '-1e400', '1e-400', '0e999', '-0e-999', '9007199254740993', '12345678901234567890', '0.12345678901234567890',
    '123456789012345', '1234567890123456', '3.4028235e38', '1e22', '1e23', '1e-22', '1e-23', '999999999999999e22',
    '-12.345678', '4294967295', '106.667624957118988', '52.291785175313020', '1\u00e9', '\u0661',
  ])('%j', (text) => {
    expect(parseDecimal(bytes(`${text} 7`), 0)).toBe(parseFloat(text));
  });

  it('matches parseFloat on generated numbers', () => {
    let state = 12345;
    const next = (n: number) => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return (state >>> 8) % n;
    };
    const digits = (n: number) => Array.from({ length: n }, () => String(next(10))).join('');
    for (let round = 0; round < 20_000; round += 1) {
      const text =
        ['', '-', '+'][next(3)] +
        digits(next(20)) +
        (next(2) ? `.${digits(next(20))}` : '') +
        (next(3) === 0 ? `${['e', 'E'][next(2)]}${['', '-', '+'][next(3)]}${digits(next(4))}` : '');
      expect(parseDecimal(bytes(text), 0), text).toBe(parseFloat(text));
    }
  });
});

describe('rows split as trim and /\\s+/ split them', () => {
  it.each([
    ['plain rows', '1 2 3\n4 5 6\n', 3],
    ['no final line break', '1 2 3\n4 5 6', 3],
    ['CR LF, tabs, vertical tabs and form feeds', '1\t2\v3\r\n\f4 5  6 \r\n', 3],
    ['blank lines of white space', '\n \r\n1 2 3\n\t\n\u3000\n4 5 6\n', 3],
    ['short lines are skipped, longer ones kept', '1 2\n1 2 3 4\n5\n', 3],
    ['non-ASCII white space between values', '1\u00a02\u20003\n4\u202f5\u205f6\n7\u16808\ufeff9\n1\u20282\u20293\n', 3],
    ['a lone CR inside a line', '1\r2\r3\n', 3],
    ['characters that are not white space', '1\u00852 3\n1\u200b2 3 4\n', 3],
    ['broken UTF-8 next to values', '1\u00e2 2 3\n\u00c2 4 5\n', 3],
  ])('%s', (_name, text, width) => {
    const expected = splitRows(text, width).map((values) => values.slice(0, width).map((value) => parseFloat(value)));
    expect(scannedRows(bytes(text), width, true)).toEqual(expected);
    expect(scannedRows(bytes(text), width, false)).toEqual(expected);
  });

  it('reads bytes that are not valid UTF-8 as the decoded text would', () => {
    const raw = Uint8Array.of(0x31, 0xe2, 0x80, 0x20, 0x32, 0x20, 0xe2, 0x80, 0x80, 0x33, 0x0a, 0xc2, 0x34, 0x20, 0x35, 0x20, 0x36, 0x0a);
    const expected = splitRows(new TextDecoder().decode(raw), 3).map((values) => values.map((value) => parseFloat(value)));
    expect(scannedRows(raw, 3, true)).toEqual(expected);
    expect(scannedRows(raw, 3, false)).toEqual(expected);
  });

  it('counts the rows of full width, up to a limit, and skips lines', () => {
    const text = bytes('a b c\n\nd\n1 2 3\n4 5 6\n7 8 9\n');
    expect(countRows(new TextRows(text, 0, 3, [0]), 100)).toBe(4);
    expect(countRows(new TextRows(text, 0, 3, [0]), 2)).toBe(2);
    const rows = new TextRows(text, 0, 3, [0]);
    rows.skipLines(2);
    expect(rows.next(true) && rows.value(0)).toBe(1);
  });
});
