// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decompressLzf } from './lzf';

describe('LZF', () => {
  it.each([
    ['literal run', [2, 65, 66, 67], 'ABC'],
    // "AB" then a back-reference of length 4 at distance 2, overlapping its own output.
    ['overlapping back-reference', [1, 65, 66, 0x40, 1], 'ABABAB'],
    // Length field 7 takes an extra byte: 7 + 1 + 2 = 10 bytes at distance 1.
    ['extended length', [0, 90, 0xe0, 1, 0], 'Z'.repeat(11)],
  ])('decodes a %s', (_name, input, expected) => {
    const out = decompressLzf(Uint8Array.from(input), expected.length);
    expect(new TextDecoder().decode(out)).toBe(expected);
  });

  it.each([
    ['literal past the input', [5, 65], 3, 'Truncated LZF data.'],
    ['missing extended length', [0, 65, 0xe0], 3, 'Truncated LZF data.'],
    ['missing distance byte', [0, 65, 0x20], 3, 'Truncated LZF data.'],
    ['distance past the start', [0, 65, 0x20, 1], 4, 'Invalid LZF back-reference.'],
    ['literal past the declared size', [2, 65, 66, 67], 2, 'LZF data exceeds its declared size.'],
    ['copy past the declared size', [0, 65, 0x20, 0], 3, 'LZF data exceeds its declared size.'],
    ['output shorter than declared', [0, 65], 2, 'LZF data is shorter than its declared size.'],
  ])('refuses a %s', (_name, input, size, message) => {
    expect(() => decompressLzf(Uint8Array.from(input), size)).toThrow(new Error(message));
  });
});
