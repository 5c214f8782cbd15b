import { describe, expect, it } from 'vitest';
import { createCommandOrder, newPageId } from './commandOrder';

describe('the page\'s order of its commands', () => {
  it('numbers each command from 1, with the answer window when the page can name it', () => {
    const order = createCommandOrder('page-a');
    expect([order.next(null), order.next(9_000), order.next(null)]).toEqual([
      { page: 'page-a', seq: 1 },
      { page: 'page-a', seq: 2, answerByMs: 9_000 },
      { page: 'page-a', seq: 3 },
    ]);
  });

  it('gives each page load an id of its own, 32 hexadecimal digits', () => {
    expect(newPageId((bytes) => bytes.fill(0xab))).toBe('ab'.repeat(16));
    const ids = new Set(Array.from({ length: 50 }, () => newPageId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{32}$/);
  });
});
