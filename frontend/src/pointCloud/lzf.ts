import { LZF_MAX_EXPANSION } from './limits';

// Decompresses LZF data into exactly `outputLength` bytes. Every read and write is
// checked, so a damaged stream ends in an error, never in an out-of-range access.
export function decompressLzf(input: Uint8Array, outputLength: number): Uint8Array {
  if (outputLength > input.length * LZF_MAX_EXPANSION) {
    throw new Error('LZF data declares more output than it can hold.');
  }
  const output = new Uint8Array(outputLength);
  let inAt = 0;
  let outAt = 0;
  while (inAt < input.length) {
    const control = input[inAt++];
    if (control < 32) {
      const length = control + 1;
      if (inAt + length > input.length) throw new Error('Truncated LZF data.');
      if (outAt + length > outputLength) throw new Error('LZF data exceeds its declared size.');
      // At most 32 bytes: a plain loop beats making a view to copy from.
      for (const end = inAt + length; inAt < end; inAt += 1, outAt += 1) output[outAt] = input[inAt];
      continue;
    }
    let length = control >> 5;
    if (length === 7) {
      if (inAt >= input.length) throw new Error('Truncated LZF data.');
      length += input[inAt++];
    }
    length += 2;
    if (inAt >= input.length) throw new Error('Truncated LZF data.');
    let from = outAt - ((control & 31) << 8) - input[inAt++] - 1;
    if (from < 0) throw new Error('Invalid LZF back-reference.');
    if (outAt + length > outputLength) throw new Error('LZF data exceeds its declared size.');
    // Byte by byte: a back-reference may overlap the bytes it produces.
    for (let end = outAt + length; outAt < end; outAt += 1, from += 1) output[outAt] = output[from];
  }
  if (outAt !== outputLength) throw new Error('LZF data is shorter than its declared size.');
  return output;
}
