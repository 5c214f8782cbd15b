import type { Browser, Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import { errorsBesideRefusals, flyInSingleUav, startFleetRig, vehicleCommands, waitFor } from './harness';
import { OperationLog, type Operation } from './operatorDay/operations';
import { PageRelay } from './operatorDay/pageRelay';

// A request lost on the page's way to the gateway (never answered, its
// connection left open, as a stuck connection on a LAN does) costs the page
// that one answer: its other requests for the same address go out at once,
// and the feed stays live while the lost one waits for its deadline.

const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

const words = enUS.shell.objectPanel.liveStatus;
const LIVE = [words.session.connected, words.authority.confirmed, words.telemetry.live];

// The bay's link tags as the operator reads them.
const bayTags = (page: Page) => page.locator('.gcs-live-status__tags .cds--tag').allTextContents();

// The page as a browser opens it. Intercepting its requests, as the other page
// tests do, turns the browser's cache off and with it what it does to them.
async function openAsBrowser(browser: Browser, origin: string): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(() => localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ locale: 'en-US', themeMode: 'dark' })));
  await page.goto(`${origin}/`);
  return { page, errors };
}

describe('a snapshot request swallowed on the page\'s path', () => {
  it('leaves the feed live: the next requests for the snapshot reach the gateway while it stays open', async () => {
    const fleet = await startFleetRig([1]);
    stops.push(() => fleet.stop());
    const log = new OperationLog(fleet.gateway.origin);
    const relay = await PageRelay.start('page', log, () => fleet.gateway.origin, () => ({ detail: '', intended: {} }), () => {});
    stops.push(() => relay.close());
    const { page, errors } = await openAsBrowser(fleet.browser, relay.origin);
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    await waitFor(async () => (await bayTags(page)).join('|') === LIVE.join('|'), 'the page live');

    const lost = await relay.trapNext({ kind: 'swallow', matches: (route) => route === 'snapshot' });
    // Read until the page gives the lost request up at its deadline.
    const shown: string[] = [];
    await waitFor(async () => {
      const tags = (await bayTags(page)).join('|');
      if (tags !== LIVE.join('|') && !shown.includes(tags)) shown.push(tags);
      return lost.abandonedAt !== null;
    }, 'the lost request given up', 20_000);
    const answeredMeanwhile = log.operations.filter(
      (o: Operation) => o.route === 'snapshot' && o.id > lost.id && o.deliveredAt !== null && o.deliveredAt < lost.abandonedAt!,
    );
    expect(shown).toEqual([]);
    // The page's polls run every 0.5 to 1 s; the lost request stayed open for its 4 s deadline.
    expect(answeredMeanwhile.length).toBeGreaterThanOrEqual(3);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors).filter((error) => !error.includes('corvex/snapshot'))).toEqual([]);
  }, 240_000);
});
