import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from '../bridge/types';
import { appStore } from '../store/appStore';
import { setCurrentBridge } from '../store/bridgeSlot';
import { render, type Rendered } from '../testing/render';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import { useFeedAging, useRuntimeAutoStart } from './useMonitorRuntime';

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
  vi.restoreAllMocks();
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

describe('what the page shows ages between answers', () => {
  function Aging() {
    useFeedAging();
    return null;
  }
  const live = makeSnapshot({ peerReady: true, authorityState: 'CONTROLLER', telemetryFresh: true, telemetryAgeMs: 0, vehicleTelemetry: makeTelemetry() });
  const shown = () => ({ silent: appStore.getState().corvexMonitor.gatewaySilent, fresh: appStore.getState().corvexMonitor.snapshot!.telemetryFresh });

  it('says the gateway silent once it has not answered for the stale limit of the page\'s own running time', async () => {
    view = await render(<Aging />);
    act(() => appStore.getState().applyCorvexMonitorSnapshot(live, false));
    await advance(2_000);
    expect(shown()).toEqual({ silent: false, fresh: true });
    // The page itself is held up for 3 s (its own work, a starved machine): that is no silence of the gateway.
    vi.setSystemTime(Date.now() + 3_000);
    await advance(200);
    expect(shown()).toEqual({ silent: false, fresh: true });
    await advance(200);
    expect(shown()).toEqual({ silent: false, fresh: true });
    await advance(200);
    expect(shown()).toEqual({ silent: true, fresh: false });
    act(() => appStore.getState().applyCorvexMonitorSnapshot(live, false));
    expect(shown()).toEqual({ silent: false, fresh: true });
  });

  // The browser runs the page again after it froze it, or hid it long enough
  // to leave all it holds out of date: the store hears of it, and of nothing else.
  it.each<[string, [DocumentVisibilityState, number][], EventTarget, Event, boolean]>([
    ['shown after 2 s hidden', [['hidden', 0], ['visible', 2_000]], document, new Event('visibilitychange'), true],
    ['shown after a moment hidden', [['hidden', 0], ['visible', 500]], document, new Event('visibilitychange'), false],
    ['hidden', [['hidden', 0]], document, new Event('visibilitychange'), false],
    ['thawed', [], document, new Event('resume'), true],
    ['restored from the back-forward cache', [], window, new PageTransitionEvent('pageshow', { persisted: true }), true],
    ['loaded', [], window, new PageTransitionEvent('pageshow', { persisted: false }), false],
  ])('%s', async (_name, visibility, target, event, resumed) => {
    const noted = vi.fn();
    appStore.setState({ notePageResumed: noted });
    const shownAs = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    view = await render(<Aging />);
    let at = 0;
    for (const [state, atMs] of visibility) {
      await advance(atMs - at);
      at = atMs;
      shownAs.mockReturnValue(state);
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
    }
    if (event.type !== 'visibilitychange') act(() => void target.dispatchEvent(event));
    expect(noted).toHaveBeenCalledTimes(resumed ? 1 : 0);
  });
});
