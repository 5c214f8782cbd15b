import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from '../bridge/types';
import { appStore } from '../store/appStore';
import { setCurrentBridge } from '../store/bridgeSlot';
import { render, type Rendered } from '../testing/render';
import { makeSnapshot } from '../testing/snapshot';
import { useRuntimeAutoStart } from './useMonitorRuntime';

function Probe() {
  useRuntimeAutoStart();
  return null;
}

const initial = appStore.getState();
let view: Rendered | null = null;
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  appStore.setState(initial, true);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

describe('runtime auto-start', () => {
  it('retries a failing start only after a growing pause', async () => {
    const start = vi.fn(async () => Promise.reject(new Error('bind failed')));
    setCurrentBridge({ startCorvexMonitor: start } as unknown as Bridge);
    view = await render(<Probe />);
    await advance(0);
    expect(start).toHaveBeenCalledTimes(1);
    await advance(999);
    expect(start).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(start).toHaveBeenCalledTimes(2);
    await advance(1999);
    expect(start).toHaveBeenCalledTimes(2);
    await advance(1);
    expect(start).toHaveBeenCalledTimes(3);
    expect(appStore.getState().corvexMonitor.error).toBe('bind failed');
  });

  it('does not start the runtime again after the operator stopped it', async () => {
    const start = vi.fn(async () => makeSnapshot());
    const stop = vi.fn(async () => makeSnapshot({ runtimeStarted: false }));
    setCurrentBridge({ startCorvexMonitor: start, stopCorvexMonitor: stop } as unknown as Bridge);
    view = await render(<Probe />);
    await advance(0);
    expect(start).toHaveBeenCalledTimes(1);
    await act(() => appStore.getState().stopCorvexMonitor('operator'));
    await advance(60_000);
    expect(stop).toHaveBeenCalledTimes(1);
    expect(start).toHaveBeenCalledTimes(1);
    await act(() => appStore.getState().startCorvexMonitor());
    expect(appStore.getState().corvexMonitor.stoppedByOperator).toBe(false);
  });
});
