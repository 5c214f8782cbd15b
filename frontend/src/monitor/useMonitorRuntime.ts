import { useEffect, useRef } from 'react';
import { useAppStore } from '../store/appStore';
import { AGING_TICK_MS, OUT_OF_DATE_AFTER_MS } from './heldUp';
import { pageNowMs } from './pageClock';
import { startRetryDelayMs } from './monitorRules';

// Starts the runtime while a view that needs it is shown, unless the operator
// stopped it; a failed start is tried again after a growing pause.
export function useRuntimeAutoStart(): void {
  const started = useAppStore((s) => s.corvexMonitor.snapshot?.runtimeStarted === true);
  const busy = useAppStore((s) => s.corvexMonitor.busy);
  const error = useAppStore((s) => s.corvexMonitor.error);
  const stopped = useAppStore((s) => s.corvexMonitor.stoppedByOperator);
  const start = useAppStore((s) => s.startCorvexMonitor);
  const failures = useRef(0);
  const attempted = useRef(false);

  useEffect(() => {
    if (started) failures.current = 0;
    if (started || busy || stopped) return;
    if (attempted.current && error !== null) failures.current += 1;
    attempted.current = true;
    const timer = setTimeout(() => void start(), startRetryDelayMs(failures.current));
    return () => clearTimeout(timer);
  }, [started, busy, stopped, error, start]);
}

// Starts discovery once the runtime runs and the listed devices are none
// (counting stale ones when countStale is set).
export function useDiscoveryStart(countStale: boolean): void {
  const started = useAppStore((s) => s.corvexMonitor.snapshot?.runtimeStarted === true);
  const busy = useAppStore((s) => s.corvexMonitor.busy);
  const count = useAppStore(
    (s) => s.corvexMonitor.snapshot?.discoveredDevices.filter((device) => countStale || !device.stale).length ?? 0,
  );
  const discover = useAppStore((s) => s.startCorvexDiscovery);
  useEffect(() => {
    if (started && count === 0 && !busy) void discover();
  }, [started, count, busy, discover]);
}

// Refreshes the snapshot every second while the runtime runs.
export function useSnapshotPolling(): void {
  const started = useAppStore((s) => s.corvexMonitor.snapshot?.runtimeStarted === true);
  const refresh = useAppStore((s) => s.refreshCorvexMonitorSnapshot);
  useEffect(() => {
    if (!started) return;
    const timer = setInterval(() => void refresh(), 1000);
    return () => clearInterval(timer);
  }, [started, refresh]);
}

// Gap between the frame's own refreshes.
const FRAME_REFRESH_GAP_MS = 1000;

// Every screen follows the gateway's record of the vehicles flying without this
// station, whatever else polls: another page or window may acknowledge one, and
// one may be left while no view polls. One refresh at once, then one a second
// after each answer, so these refreshes never overlap; a request the gateway
// leaves unanswered ends at its deadline, so the next one follows it.
export function useFrameRefresh(): void {
  const refresh = useAppStore((s) => s.refreshCorvexMonitorSnapshot);
  useEffect(() => {
    let stopped = false;
    let timer = setTimeout(function tick() {
      void refresh().then(() => {
        if (!stopped) timer = setTimeout(tick, FRAME_REFRESH_GAP_MS);
      });
    }, 0);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [refresh]);
}

// What the page shows ages between the gateway's answers, so a feed that
// stopped turns stale, and an absent gateway is said, within the stale limit.
// A page the browser froze, or hid for long enough to leave all it holds out
// of date, runs again with nothing it shows live.
export function useFeedAging(): void {
  const age = useAppStore((s) => s.ageCorvexMonitorView);
  const resumed = useAppStore((s) => s.notePageResumed);
  useEffect(() => {
    const timer = setInterval(age, AGING_TICK_MS);
    let hiddenAt: number | null = null;
    const visibility = () => {
      if (document.visibilityState !== 'visible') {
        hiddenAt ??= pageNowMs();
        return;
      }
      if (hiddenAt !== null && pageNowMs() - hiddenAt >= OUT_OF_DATE_AFTER_MS) resumed();
      hiddenAt = null;
    };
    const restored = (event: PageTransitionEvent) => {
      if (event.persisted) resumed();
    };
    document.addEventListener('visibilitychange', visibility);
    document.addEventListener('resume', resumed);
    window.addEventListener('pageshow', restored);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', visibility);
      document.removeEventListener('resume', resumed);
      window.removeEventListener('pageshow', restored);
    };
  }, [age, resumed]);
}
