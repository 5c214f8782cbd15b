import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { errorsBesideRestarts, frameRunning, launchChromium, openPageIn, screenshots, startGateway, waitFor, type Gateway } from './harness';

const shot = screenshots('gateway-config');

let gateway: Gateway;
let browser: Browser;

beforeAll(async () => {
  [gateway, browser] = await Promise.all([startGateway(), launchChromium()]);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await gateway?.stop();
});

interface Status {
  allowLan: boolean;
  port: number;
  webRoot: string;
}

const status = async (): Promise<Status> => (await fetch(`${gateway.origin}/api/v1/gateway/status`)).json();

// Another client of the same gateway (the API has no login) changes LAN access.
async function setLanElsewhere(allowLan: boolean): Promise<void> {
  const { port, webRoot } = await status();
  const answer = await fetch(`${gateway.origin}/api/v1/gateway/config`, {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ allowLan, port, webRoot }),
  });
  expect(answer.ok).toBe(true);
  // The gateway restarts on its new address shortly after answering.
  await waitFor(async () => (await status().catch(() => null))?.allowLan === allowLan, `allowLan ${allowLan} at the gateway`);
}

const storedSettings = (page: import('playwright-core').Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tolvane-gcs-shell-settings') ?? '{}') as Record<string, unknown>);

describe('a page whose copy of the gateway settings went stale', () => {
  it('leaves LAN access as another client set it when its operator changes the theme or the zoom, and sends it when the operator switches it', async () => {
    await setLanElsewhere(true);
    const watch = await openPageIn({ gateway, browser }, 'en-US');
    const { page } = watch;
    await frameRunning(page);
    await page.getByRole('heading', { name: 'Select Mode' }).waitFor();

    // The page loaded with LAN access on; another client turns it off.
    await setLanElsewhere(false);
    const puts = () => watch.requests.filter((request) => request.startsWith('PUT ') && request.endsWith('/api/v1/gateway/config'));

    await page.locator('.gcs-header__theme').click();
    await page.keyboard.press('Control+Equal');
    // Each save writes the browser copy last, after any request to the gateway.
    await waitFor(async () => {
      const stored = await storedSettings(page);
      return stored.themeMode === 'light' && stored.uiScalePercent === 105;
    }, 'the theme and zoom saves');
    expect(puts()).toEqual([]);
    expect((await status()).allowLan).toBe(false);
    await shot(page, '1-after-theme-and-zoom');

    // The operator's own switch in that page does reach the gateway.
    await page.locator('.gcs-header__settings').click();
    await page.locator('.gcs-settings__nav-item').nth(4).click();
    await page.locator('.gcs-lan').waitFor();
    // The stale copy still shows LAN on; switching it off agrees with the gateway and sends nothing.
    await page.locator('label[for="gcs-lan-toggle"]').click();
    await waitFor(async () => (await storedSettings(page)).gatewayAllowLan === false, 'the LAN-off save');
    expect(puts()).toEqual([]);
    await page.locator('label[for="gcs-lan-toggle"]').click();
    await waitFor(async () => (await status().catch(() => null))?.allowLan === true, 'allowLan true at the gateway');
    expect(puts()).toHaveLength(1);
    await shot(page, '2-operator-switched-lan-on');
    // The page asks on while the gateway restarts on its new address.
    expect(errorsBesideRestarts(watch.errors)).toEqual([]);
    await watch.context.close();
  }, 120_000);
});
