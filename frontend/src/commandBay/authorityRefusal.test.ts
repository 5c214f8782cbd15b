import { describe, expect, it } from 'vitest';
import { authorityRefusal, type AuthorityRefusal } from './authorityRefusal';

describe('why control was not granted', () => {
  it.each<[string, AuthorityRefusal]>([
    ['control authority REJECTED: authority-held (reason=3)', 'held'],
    ['control authority REVOKED: authority-held (reason=3)', 'held'],
    ['control authority was not confirmed', 'unconfirmed'],
    ['control authority REJECTED: lease-too-long (reason=4)', 'refused'],
    ['control authority state: RELEASED', 'refused'],
    ['session not active', 'failed'],
    ['Failed to fetch', 'failed'],
    ['', 'failed'],
  ])('%s', (error, expected) => {
    expect(authorityRefusal(error)).toBe(expected);
  });
});
