import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { AnswerRelay, type Arrival } from './answerRelay';
import { errorsBesideRefusals, flyInSingleUav, gatewaySnapshot, openPageIn, postApi, startFleetRig, tidyScreens, vehicleCommands, waitFor } from './harness';

// The page's Stop lost on its way to the gateway is the page's own only while
// it could still arrive: once the page gave its request up, a Stop of another
// client that cuts the link is said as done from another page or client, and
// the page never says its operator stopped the link. A Stop that arrived and
// whose answer was lost stays the page's own.

const expectTidy = tidyScreens('lost-stop');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

// Longer than the page waits for a Stop's answer.
const LOST_MS = 10 * 60_000;
// How long after the page gave its Stop up another client stops the link, at least.
const LATER_MS = 2_000;

const bay = (page: Page) => page.locator('.gcs-bay');
const headerTags = (page: Page) => page.locator('.gcs-header__status .cds--tag');
const rail = (page: Page, name: string) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name });
const isStop = (arrival: Arrival) => arrival.path === '/api/v1/corvex/stop';
type Linked = { runtimeStarted: boolean; peerReady: boolean };

describe('the page\'s Stop that gets no answer', () => {
  it.each([
    ['lost on its way: another client\'s Stop after it is another\'s', 'request', 'Stopped from another page or client in flight', false],
    ['arrived, its answer lost: the cut is the page\'s own', 'answer', 'Stopped by the operator in flight', true],
  ] as const)('%s', async (_name, lost, words, own) => {
    const fleet = await startFleetRig([1]);
    stops.push(() => fleet.stop());
    const relay = await AnswerRelay.start(fleet.gateway.origin);
    stops.push(() => relay.close());
    const { page, errors } = await openPageIn({ gateway: { ...fleet.gateway, origin: relay.origin }, browser: fleet.browser }, 'en-US', undefined, true);
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);

    if (lost === 'request') relay.requestDelayMs = (arrival) => (isStop(arrival) ? LOST_MS : 0);
    else relay.answerDelayMs = (arrival) => (isStop(arrival) ? LOST_MS : 0);
    await rail(page, 'Corvex Monitor').click();
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm stop' }).click();
    await waitFor(() => relay.arrivals.some(isStop), 'the Stop on its way');
    await rail(page, 'Live Operations & Control').click();
    // The page gives the Stop up at its deadline and goes on polling.
    await waitFor(() => relay.arrivals.some((a) => isStop(a) && a.closedAtMs !== null), 'the Stop given up', 30_000);
    const gaveUpAt = relay.arrivals.find(isStop)!.closedAtMs!;
    await waitFor(
      () => relay.arrivalsAt('/corvex/snapshot').some((a) => a.atMs > gaveUpAt + LATER_MS && a.answered),
      'the page polling a while after the Stop was given up',
    );
    const linked = await gatewaySnapshot<Linked>(fleet.gateway);
    expect(linked.runtimeStarted && linked.peerReady).toBe(!own);

    if (!own) expect((await postApi(fleet.gateway, '/corvex/stop', { reason: 'operator' })).status).toBe(200);
    await headerTags(page).filter({ hasText: `${words}: UAV-01` }).waitFor();
    const elsewhere = page.locator('.gcs-toasts').getByText('UAV-01 was armed or in the air when another page or client ended its link');
    if (own) {
      await bay(page).locator('.gcs-live-status__stopped').getByText('Link stopped').waitFor();
      expect(await elsewhere.count()).toBe(0);
    } else {
      await elsewhere.waitFor();
      expect(await bay(page).locator('.gcs-live-status__stopped').count()).toBe(0);
      expect(await page.getByText('Stopped by the operator in flight', { exact: false }).count()).toBe(0);
      await expectTidy(page, 'stopped-elsewhere-after-lost-stop');
    }
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors).filter((error) => !error.includes('corvex/stop'))).toEqual([]);
  }, 240_000);
});
