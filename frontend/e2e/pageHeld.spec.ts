import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import { AnswerRelay } from './answerRelay';
import { errorsBesideRefusals, flyInSingleUav, gatewaySnapshot, openPageIn, startFleetRig, tidyScreens, vehicleCommands, waitFor } from './harness';

// The page's own thread held (a long task, a starved laptop) or its tab frozen
// by the browser while the vehicle flies: once it runs again nothing it shows
// reads as live until an answer it asked for after the hold has come, so a
// position the vehicle left seconds ago is never called live telemetry, not
// even by an answer that was on its way during the hold.

const expectTidy = tidyScreens('page-held');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

const words = enUS.shell.objectPanel.liveStatus;
const LIVE = [words.session.connected, words.authority.confirmed, words.telemetry.live].join('|');
// Each hold, and how the snapshot requests travel meanwhile: a hold past the
// page's deadline for a snapshot with slow answers, so its words after the hold
// show for a while; and a shorter one with requests slow on their way, so one
// asked before the hold is made in it and comes, fresh, just after it.
const ROUNDS = [
  { holdMs: 8_000, requestDelayMs: 0, answerDelayMs: 700 },
  { holdMs: 3_000, requestDelayMs: 2_000, answerDelayMs: 0 },
];
// What a live position may lag behind the vehicle.
const LIVE_LAG_M = 1.5;

const bay = (page: Page) => page.locator('.gcs-bay');
const bayTags = (page: Page) => page.locator('.gcs-live-status__tags .cds--tag').allTextContents();

// What the live status showed at each change of it (`change`) and at each
// frame (`frame`), and when each snapshot request went out and was answered,
// all on the page's own running time.
interface Shown {
  atMs: number;
  by: 'change' | 'frame';
  telemetry: string;
  xM: number;
}
interface Asked {
  askedAtMs: number;
  answeredAtMs: number;
}
type Watched = Window & { liveStatusShown: Shown[] };

function watchLiveStatus(telemetryWords: string[]): void {
  const shown: Shown[] = [];
  const read = (by: Shown['by']) => {
    const tags = [...document.querySelectorAll('.gcs-live-status__tags .cds--tag')].map((tag) => tag.textContent ?? '');
    const position = [...document.querySelectorAll('.gcs-live-status .gcs-facts dd')][3]?.textContent ?? '';
    shown.push({ atMs: performance.now(), by, telemetry: tags.find((tag) => telemetryWords.includes(tag)) ?? '', xM: Number.parseFloat(position) });
  };
  new MutationObserver(() => read('change')).observe(document.querySelector('.gcs-live-status')!, { subtree: true, childList: true, characterData: true });
  const frame = () => {
    read('frame');
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  performance.setResourceTimingBufferSize(100_000);
  performance.clearResourceTimings();
  (window as unknown as Watched).liveStatusShown = shown;
}

const seen = (page: Page): Promise<{ shown: Shown[]; asked: Asked[] }> =>
  page.evaluate(() => ({
    shown: (window as unknown as Watched).liveStatusShown,
    asked: performance
      .getEntriesByType('resource')
      .filter((entry) => entry.name.endsWith('/api/v1/corvex/snapshot'))
      .map((entry) => ({ askedAtMs: entry.startTime, answeredAtMs: (entry as PerformanceResourceTiming).responseEnd })),
  }));

// Holds the page's thread with a long task of its own.
const holdThread = async (page: Page, holdMs: number) => {
  await page.evaluate((ms) => {
    const from = performance.now();
    while (performance.now() < from + ms) {
      // The page's thread is held.
    }
  }, holdMs);
};

// Holds the page where it stands, as a debugger does, for the length of the hold.
async function pauseInDebugger(page: Page, holdMs: number): Promise<void> {
  const session = await page.context().newCDPSession(page);
  await session.send('Debugger.enable');
  const paused = new Promise((done) => session.once('Debugger.paused', done));
  await session.send('Debugger.pause');
  await paused;
  await new Promise((holdEnds) => setTimeout(holdEnds, holdMs));
  await session.send('Debugger.resume');
  await session.detach();
}

// The page's running time in the hold: its frames stop there, the longest gap between two of them.
function holdIn(shown: Shown[]): { from: number; until: number } {
  let gap = { from: 0, until: 0 };
  for (let i = 1; i < shown.length; i += 1) {
    if (shown[i].atMs - shown[i - 1].atMs > gap.until - gap.from) gap = { from: shown[i - 1].atMs, until: shown[i].atMs };
  }
  return gap;
}

type Flying = { vehicleTelemetry: { xM: number } | null };

describe('the page held while the vehicle flies', () => {
  it.each([
    ['its thread held by a long task', 'long-task', holdThread],
    ['paused in a debugger', 'debugger', pauseInDebugger],
  ])('%s: nothing reads live after it until an answer asked after it has come, then live again where the vehicle is', async (_name, shot, hold) => {
    const fleet = await startFleetRig([1]);
    stops.push(() => fleet.stop());
    const relay = await AnswerRelay.start(fleet.gateway.origin);
    stops.push(() => relay.close());
    const { page, errors } = await openPageIn({ gateway: { ...fleet.gateway, origin: relay.origin }, browser: fleet.browser }, 'en-US', undefined, true);
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);

    // A go-to far off: the vehicle flies steadily the whole time the page is held.
    for (const [axis, value] of [['x', '60'], ['y', '0'], ['z', '1.5']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    await bay(page).getByRole('button', { name: 'Confirm go to' }).click();
    await waitFor(async () => ((await gatewaySnapshot<Flying>(fleet.gateway)).vehicleTelemetry?.xM ?? 0) > 2, 'the vehicle on its way', 20_000);
    await page.evaluate(watchLiveStatus, Object.values(words.telemetry));

    for (const [round, { holdMs, requestDelayMs, answerDelayMs }] of ROUNDS.entries()) {
      // Snapshot requests take a while: one is on its way whenever the hold begins.
      const snapshot = relay.arrivalsAt('/corvex/snapshot').length;
      relay.requestDelayMs = (arrival) => (arrival.path.endsWith('/corvex/snapshot') ? requestDelayMs : 0);
      relay.answerDelayMs = (arrival) => (arrival.path.endsWith('/corvex/snapshot') ? answerDelayMs : 0);
      await waitFor(() => relay.arrivalsAt('/corvex/snapshot').length > snapshot + 3, 'requests on the way as they now travel');
      await waitFor(async () => (await bayTags(page)).join('|') === LIVE, 'the page live in flight');
      const before = (await seen(page)).shown.length;
      await hold(page, holdMs);
      const xAfter = (await gatewaySnapshot<Flying>(fleet.gateway)).vehicleTelemetry!.xM;
      if (round === 0) await expectTidy(page, `${shot}-not-live`);
      const liveAgain = async () => {
        const { shown } = await seen(page);
        const { until } = holdIn(shown.slice(Math.max(0, before - 1)));
        return shown.some((s) => s.atMs >= until && s.by === 'change' && s.telemetry === words.telemetry.live);
      };
      await waitFor(liveAgain, 'live again', 15_000);
      const { shown, asked } = await seen(page);
      const held = holdIn(shown.slice(Math.max(0, before - 1)));
      expect(held.until - held.from).toBeGreaterThan(holdMs - 1_000);
      const after = shown.filter((s) => s.atMs >= held.until);
      // Until its first change after the hold the page shows the frame the hold left.
      const reacted = after.find((s) => s.by === 'change')!.atMs;
      // Nothing runs in the hold: an answer asked after its start was asked after it.
      const firstFresh = Math.min(...asked.filter((a) => a.askedAtMs > held.from && a.answeredAtMs > 0).map((a) => a.answeredAtMs));
      // What the page drew from its first change after the hold until the fresh
      // answer came (nothing, when a starved page first draws after it).
      const waiting = after.filter((s) => s.atMs >= reacted && s.atMs < firstFresh);
      expect(waiting.filter((s) => s.telemetry === words.telemetry.live), `round ${round}: live before a fresh answer`).toEqual([]);
      const live = after.find((s) => s.atMs >= reacted && s.telemetry === words.telemetry.live)!;
      // Where the vehicle was when the page ran again, or later.
      expect(live.xM, `round ${round}: the first live position`).toBeGreaterThan(xAfter - LIVE_LAG_M);
    }
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'goto']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});
