import { describe, expect, it } from 'vitest';
import { percentText } from './valueText';

describe('percent text', () => {
  it.each([
    [42.4, '42%'],
    [42.5, '43%'],
    [0, '0%'],
    [100, '100%'],
    [Number.NaN, '-'],
    [Number.POSITIVE_INFINITY, '-'],
  ])('%s shows as %s', (value, text) => {
    expect(percentText(value)).toBe(text);
  });
});
