import { afterEach, describe, expect, it, vi } from 'vitest';
import { startPeriodicUpdateCheck, UPDATE_CHECK_INTERVAL_MS } from './periodicCheck';

afterEach(() => vi.useRealTimers());

describe('periodic update check', () => {
  it('runs every fifteen minutes, and a second start replaces the first timer', () => {
    vi.useFakeTimers();
    const first = vi.fn(async () => {});
    const second = vi.fn(async () => {});
    startPeriodicUpdateCheck(first);
    startPeriodicUpdateCheck(second);
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(second).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS);
    expect(UPDATE_CHECK_INTERVAL_MS).toBe(900_000);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(2);
  });
});
