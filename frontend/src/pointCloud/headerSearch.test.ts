// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { HEADER_SEARCH_BYTES } from './limits';
import { findDataLine } from './pcd';
import { findEndHeader } from './ply';

// The header ends as these expressions find them in the header window's text;
// the decoders search the bytes without making that text.
const DATA_LINE = /[\r\n]DATA[ \t]+(binary_compressed|binary|ascii)[^\n]*(\n|$)/i;
const END_HEADER = /end_header *\r?\n/i;

const latin1 = (bytes: Uint8Array) => Array.from(bytes.subarray(0, HEADER_SEARCH_BYTES), (byte) => String.fromCharCode(byte)).join('');
const encode = (text: string) => Uint8Array.from(text, (char) => char.charCodeAt(0));

function expectedDataLine(bytes: Uint8Array) {
  const match = DATA_LINE.exec(latin1(bytes));
  return match && { at: match.index, kind: match[1].toLowerCase(), dataStart: match.index + match[0].length };
}

function expectedEndHeader(bytes: Uint8Array) {
  const match = END_HEADER.exec(latin1(bytes));
  return match && { at: match.index, dataStart: match.index + match[0].length };
}

// Text made of the pieces the expressions look for, in a deterministic jumble.
function jumbles(pieces: string[], count: number): string[] {
  let state = 7;
  const next = (n: number) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % n;
  };
  return Array.from({ length: count }, () => Array.from({ length: 1 + next(12) }, () => pieces[next(pieces.length)]).join(''));
}

describe('the PCD header ends at its DATA line', () => {
  const pieces = ['\n', '\r', ' ', '\t', 'DATA', 'data', 'DaTa', 'ascii', 'ASCII', 'binary', 'Binary_Compressed', 'binary_compressed', '_', 'x', '1 2 3', '\u00ff', '\u00c4'];
  it.each([
    'FIELDS x y z\nDATA ascii\n1 2 3\n',
    'FIELDS x y z\r\nDATA binary\r\n',
    'FIELDS x\rdata\tAscii and more\n1\n',
    'DATA ascii\n',
    'x\nDATAascii\n',
    'x\nDATA binaryx\n',
    'x\nDATA binary_compressed\n',
    'x\nDATA   ascii',
    'x\nDATA\n ascii\n',
  ])('%j', (text) => {
    const bytes = encode(text);
    expect(findDataLine(bytes)).toEqual(expectedDataLine(bytes));
  });

  it('matches on jumbled text', () => {
    for (const text of jumbles(pieces, 5000)) {
      const bytes = encode(text);
      expect(findDataLine(bytes), JSON.stringify(text)).toEqual(expectedDataLine(bytes));
    }
  });

  it('is searched for in the first mebibyte only', () => {
    const padding = 'x'.repeat(HEADER_SEARCH_BYTES - 12);
    for (const tail of ['\nDATA ascii\n1 2 3\n', '\nDATA binary\n', '\nDATA asc\n']) {
      const bytes = encode(padding + tail);
      expect(findDataLine(bytes)).toEqual(expectedDataLine(bytes));
    }
  });
});

describe('the PLY header ends at end_header', () => {
  const pieces = ['\n', '\r', ' ', '\t', 'end_header', 'END_HEADER', 'End_Header', 'end_', 'header', 'x', '\u00ff'];
  it.each([
    'ply\nend_header\n',
    'ply\nEND_HEADER   \r\n',
    'ply\nend_header \r\r\nend_header\n',
    'ply\nend_headerx\n',
    'ply\nend_header',
  ])('%j', (text) => {
    const bytes = encode(text);
    expect(findEndHeader(bytes)).toEqual(expectedEndHeader(bytes));
  });

  it('matches on jumbled text', () => {
    for (const text of jumbles(pieces, 5000)) {
      const bytes = encode(text);
      expect(findEndHeader(bytes), JSON.stringify(text)).toEqual(expectedEndHeader(bytes));
    }
  });

  it('is searched for in the first mebibyte only', () => {
    const padding = 'x'.repeat(HEADER_SEARCH_BYTES - 12);
    for (const tail of ['end_header\n', 'end_header  \n', 'end_header \r\n']) {
      const bytes = encode(padding + tail);
      expect(findEndHeader(bytes)).toEqual(expectedEndHeader(bytes));
    }
  });
});
