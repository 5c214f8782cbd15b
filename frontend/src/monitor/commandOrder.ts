import type { CorvexCommandOrder } from '../bridge/types';

// Bytes of randomness in a page's id: two page loads never share one.
const PAGE_ID_BYTES = 16;

// A random id for this page load, in hexadecimal. Random bytes work in any
// page, also one served over plain HTTP on the local network.
export function newPageId(fill: (bytes: Uint8Array<ArrayBuffer>) => void = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = new Uint8Array(PAGE_ID_BYTES);
  fill(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The page's own order of its flight commands: each command gets the next
// number, in the order the page issues them.
export function createCommandOrder(page: string): { next(answerByMs: number | null): CorvexCommandOrder } {
  let seq = 0;
  return {
    next(answerByMs) {
      seq += 1;
      return answerByMs === null ? { page, seq } : { page, seq, answerByMs };
    },
  };
}
