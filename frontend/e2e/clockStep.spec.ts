import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import { errorsBesideRefusals, flyInSingleUav, openPageIn, startFleetRig, tidyScreens, vehicleCommands, waitFor } from './harness';
import { steppableWallClock, stepWallClock } from './wallClock';

// The browser's wall clock set back or ahead in flight (a time sync, a hand-set
// clock) changes nothing the operator can do or sees: a go-to sent at once and
// a Land pressed while the page is busy both reach the vehicle, nothing is
// refused, the feed stays live, and the closeout's ages are the gateway's.

const expectTidy = tidyScreens('clock-step');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

const words = enUS.shell.objectPanel;
const LIVE = [words.liveStatus.session.connected, words.liveStatus.authority.confirmed, words.liveStatus.telemetry.live];
const TAKEN = [words.commandStatus.states.ack, words.commandStatus.states.executed];

const bay = (page: Page) => page.locator('.gcs-bay');
const bayTags = (page: Page) => page.locator('.gcs-live-status__tags .cds--tag').allTextContents();
const cardState = (page: Page) => page.locator('.gcs-command-status dd .cds--tag').textContent();

describe('the browser\'s wall clock set in flight', () => {
  it.each([
    ['back', -600_000],
    ['ahead', 600_000],
  ])('%s 10 min: a go-to and a Land pressed while the page is busy reach the vehicle, the feed stays live', async (direction, stepMs) => {
    const fleet = await startFleetRig([1]);
    stops.push(() => fleet.stop());
    const { page, errors } = await openPageIn(fleet, 'en-US', steppableWallClock);
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    await waitFor(async () => (await bayTags(page)).join('|') === LIVE.join('|'), 'the page live');

    // A go-to under review, confirmed at once after the step.
    for (const [axis, value] of [['x', '1'], ['y', '0'], ['z', '1.5']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    const confirmGoTo = bay(page).getByRole('button', { name: 'Confirm go to' });
    await confirmGoTo.waitFor();
    await stepWallClock(page, stepMs);
    await confirmGoTo.click();
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('goto'), 'the go-to at the vehicle');
    await waitFor(async () => TAKEN.includes((await cardState(page)) ?? ''), 'the go-to taken');

    // The feed stays live, answer after answer: nothing reads as stale or silent.
    const shown = new Set<string>();
    for (let answers = 0; answers < 8; answers += 1) {
      await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
      shown.add((await bayTags(page)).join('|'));
    }
    expect([...shown]).toEqual([LIVE.join('|')]);

    // Land, confirmed while the page runs a long task of its own.
    await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
    await page.evaluate(() => {
      setTimeout(() => {
        const until = performance.now() + 1_500;
        while (performance.now() < until) {
          // The page is busy.
        }
      }, 0);
    });
    await bay(page).getByRole('button', { name: 'Confirm Land' }).click();
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('land'), 'the Land at the vehicle');
    await waitFor(async () => TAKEN.includes((await cardState(page)) ?? ''), 'the Land taken');
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'goto', 'land']);
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expectTidy(page, `land-${direction}`);

    // The closeout tells how long ago the vehicle last broadcast by the gateway's clock.
    await page.getByRole('button', { name: 'End Session' }).click();
    await page.getByRole('button', { name: 'Confirm end' }).click();
    const lastBroadcast = page.locator('.gcs-stage__fact', { has: page.locator('dt', { hasText: /^Last broadcast$/ }) }).locator('dd');
    const age = Number(/^(\d+) ms$/.exec((await lastBroadcast.textContent()) ?? '')?.[1]);
    // Within a few of the vehicle's broadcasts: far from the 10 min the page's own clock is off.
    expect(age).toBeLessThan(10_000);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});
