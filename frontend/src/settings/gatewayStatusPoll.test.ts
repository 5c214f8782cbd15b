import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GatewayStatus } from '../bridge/types';
import { createStatusPoller } from './gatewayStatusPoll';

const status = (allowLan: boolean): GatewayStatus => ({
  running: true,
  allowLan,
  bindAddress: '127.0.0.1',
  port: 5175,
  localUrl: 'http://127.0.0.1:5175',
  lanUrls: [],
  webRoot: '',
  lastError: null,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function poller(answers: Array<boolean | 'fail'>) {
  let requests = 0;
  const shown: boolean[] = [];
  const p = createStatusPoller({
    fetchStatus: () => {
      const answer = answers[Math.min(requests, answers.length - 1)];
      requests += 1;
      return answer === 'fail' ? Promise.reject(new Error('down')) : Promise.resolve(status(answer));
    },
    onStatus: (s) => shown.push(s.allowLan),
  });
  return { p, shown, requests: () => requests };
}

describe('LAN panel status poll', () => {
  it('stops at the first answer with the new flag', async () => {
    const { p, shown, requests } = poller([false, false, true]);
    p.follow(true);
    await vi.advanceTimersByTimeAsync(149);
    expect(requests()).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests()).toBe(3);
    expect(shown).toEqual([false, false, true]);
  });

  it('stops after ten requests, failures counted', async () => {
    const { p, shown, requests } = poller(['fail', false]);
    p.follow(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(requests()).toBe(10);
    expect(shown).toHaveLength(9);
  });

  it('a new toggle cancels the earlier series', async () => {
    const { p, requests } = poller([false]);
    p.follow(true);
    await vi.advanceTimersByTimeAsync(300);
    p.follow(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(requests()).toBe(3);
  });

  it('shows no answer older than the one shown, and a refresh resolves once answered', async () => {
    const held: Array<(s: GatewayStatus) => void> = [];
    const shown: boolean[] = [];
    const p = createStatusPoller({
      fetchStatus: () => new Promise((r) => held.push(r)),
      onStatus: (s) => shown.push(s.allowLan),
    });
    p.open();
    let refreshed = false;
    void p.refresh().then(() => (refreshed = true));
    held[1](status(true));
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshed).toBe(true);
    held[0](status(false));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([true]);
  });

  it('closing drops the waiting timer and late answers', async () => {
    const held: Array<(s: GatewayStatus) => void> = [];
    const shown: GatewayStatus[] = [];
    const p = createStatusPoller({
      fetchStatus: () => new Promise((r) => held.push(r)),
      onStatus: (s) => shown.push(s),
    });
    p.open();
    p.follow(true);
    await vi.advanceTimersByTimeAsync(150);
    expect(held).toHaveLength(2);
    p.close();
    held.forEach((answer) => answer(status(false)));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shown).toEqual([]);
    expect(held).toHaveLength(2);
  });
});
