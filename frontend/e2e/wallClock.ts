import type { Page } from 'playwright-core';

// Runs in the page before its own scripts: its wall clock (Date) can be set by
// `stepWallClock`, while its running time (performance.now) and timers go on
// as they were, as a time sync or a hand-set clock leaves them in a browser.
export function steppableWallClock(): void {
  const RealDate = Date;
  let stepMs = 0;
  const now = () => RealDate.now() + stepMs;
  function SteppedDate(this: unknown, ...args: unknown[]) {
    if (!new.target) return new RealDate(now()).toString();
    return args.length === 0 ? new RealDate(now()) : new (RealDate as unknown as new (...a: unknown[]) => Date)(...args);
  }
  SteppedDate.prototype = RealDate.prototype;
  SteppedDate.now = now;
  SteppedDate.parse = RealDate.parse;
  SteppedDate.UTC = RealDate.UTC;
  (window as unknown as { Date: unknown }).Date = SteppedDate;
  (window as unknown as { stepWallClock: (ms: number) => void }).stepWallClock = (ms) => {
    stepMs += ms;
  };
}

// Sets the wall clock of a page opened with `steppableWallClock` `ms` ahead (back when negative).
export async function stepWallClock(page: Page, ms: number): Promise<void> {
  await page.evaluate((step) => (window as unknown as { stepWallClock: (ms: number) => void }).stepWallClock(step), ms);
}
