import { networkInterfaces } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import enUS from '../src/locales/en-US.json';
import zhCN from '../src/locales/zh-CN.json';
import { errorsBesideRestarts, launchChromium, openPage, screenshots, startGateway, waitFor, type Gateway } from './harness';
import { layoutFaults } from './screenCheck';

// A page that reaches the gateway over the network turns LAN access off: the
// gateway moves to its own machine's loopback address, out of that page's reach.

const shot = screenshots('lan-off-from-afar');

// An address of this host the gateway answers at only while it serves the LAN.
function lanAddress(): string | undefined {
  for (const entries of Object.values(networkInterfaces())) {
    for (const entry of entries ?? []) if (entry.family === 'IPv4' && !entry.internal) return entry.address;
  }
  return undefined;
}

let browser: Browser;
let gateway: Gateway;
const address = lanAddress();

beforeAll(async () => {
  browser = await launchChromium();
  gateway = await startGateway();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await gateway?.stop();
});

interface Status {
  running: boolean;
  allowLan: boolean;
  port: number;
  webRoot: string;
  lastError: string | null;
}

// The gateway's status, read on its own machine; a read during a restart is made again.
async function status(): Promise<Status> {
  let answer: Status | null = null;
  await waitFor(async () => {
    answer = await fetch(`${gateway.origin}/api/v1/gateway/status`)
      .then((response) => response.json() as Promise<Status>)
      .catch(() => null);
    return answer !== null;
  }, 'a gateway status');
  return answer!;
}

async function serveLan(): Promise<void> {
  const current = await status();
  const answer = await fetch(`${gateway.origin}/api/v1/gateway/config`, {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ allowLan: true, port: current.port, webRoot: current.webRoot }),
  });
  expect(answer.status).toBe(200);
  await waitFor(async () => (await status()).allowLan, 'the gateway on the LAN');
}

describe('LAN access turned off from another machine', () => {
  it.skipIf(address === undefined).each([
    ['en-US', enUS],
    ['zh-CN', zhCN],
  ] as const)('%s: says the gateway took it and now serves only its own machine', async (locale, texts) => {
    await serveLan();
    const origin = `http://${address}:${new URL(gateway.origin).port}`;
    const watch = await openPage(browser, origin);
    const { page } = watch;
    await page.addInitScript((value) => localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ locale: value, themeMode: 'dark' })), locale);
    await page.goto(`${origin}/`);
    await page.locator('.gcs-header__settings').click();
    await page.locator('.gcs-settings__nav-item').nth(4).click();
    const panel = page.locator('.gcs-lan');
    await panel.locator('.gcs-lan__lan .gcs-mono').first().waitFor({ timeout: 20_000 });

    await page.locator('label[for="gcs-lan-toggle"]').click();
    const left = panel.locator('.gcs-lan__left');
    await left.getByText(texts.settings.gateway.leftPage.title).waitFor({ timeout: 20_000 });
    await left.getByText(texts.settings.gateway.leftPage.copy).waitFor();
    expect(await panel.locator('.gcs-lan__mismatch').count()).toBe(0);
    expect(await page.locator('#gcs-lan-toggle').isDisabled()).toBe(true);
    await shot(page, `left-${locale}`);
    expect(await layoutFaults(page)).toEqual([]);

    // On its own machine the gateway runs with LAN access off, as asked.
    expect(await status()).toMatchObject({ running: true, allowLan: false, lastError: null });
    // Only reads that went out after the gateway left may have failed.
    expect(errorsBesideRestarts(watch.errors)).toEqual([]);
    await watch.context.close();
  }, 90_000);
});
