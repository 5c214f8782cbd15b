import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, launchChromium, openPage, startGateway, type Gateway } from './harness';

const shot = (page: Page, name: string) => page.screenshot({ path: join(artifactsDir, `update-${name}.png`), timeout: 120_000 });

let browser: Browser;
let gateway: Gateway;

beforeAll(async () => {
  gateway = await startGateway();
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await gateway?.stop();
});

async function englishPage(): Promise<Page> {
  const { page } = await openPage(browser, gateway.origin);
  await page.addInitScript(() => {
    if (!localStorage.getItem('tolvane-gcs-shell-settings')) {
      localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ locale: 'en-US', themeMode: 'dark' }));
    }
  });
  await page.goto(`${gateway.origin}/`);
  await page.locator('.gcs-header').waitFor();
  return page;
}

describe('update indicator', () => {
  it('shows the blocked fixture release at start and leads into the settings', async () => {
    const page = await englishPage();
    const indicator = page.locator('.gcs-header__update');
    expect(await indicator.textContent()).toBe('Update blocked');
    await shot(page, '1-header-blocked');

    await indicator.click();
    await page.locator('[data-shell-header-mode="settings"]').waitFor();
    expect(await indicator.count()).toBe(0);
    await page.context().close();
  });
});
