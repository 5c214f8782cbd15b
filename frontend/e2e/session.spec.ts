import type { ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, launchChromium, openPage, startGateway, startVehicle, type Gateway } from './harness';

const shot = (page: Page, name: string) => page.screenshot({ path: join(artifactsDir, `session-${name}.png`), timeout: 120_000 });

let browser: Browser;
let gateway: Gateway;
let vehicle: ChildProcess;

beforeAll(async () => {
  gateway = await startGateway();
  [vehicle, browser] = await Promise.all([startVehicle(gateway.discoveryPort), launchChromium()]);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await gateway?.stop();
  vehicle?.kill('SIGINT');
});

describe('operating session against the simulated vehicle', () => {
  it('walks from mode selection through discovery, connection and control to closeout and back', async () => {
    const { page, errors } = await openPage(browser, gateway.origin);
    await page.addInitScript(() => {
      if (!localStorage.getItem('tolvane-gcs-shell-settings')) {
        localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ locale: 'en-US', themeMode: 'dark' }));
      }
    });
    await page.goto(`${gateway.origin}/`);
    await page.getByRole('heading', { name: 'Select Mode' }).waitFor();
    await shot(page, '1-mode-select');

    await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
    await page.getByRole('heading', { name: 'Connect Vehicles' }).waitFor();
    const select = page.getByRole('button', { name: /^Select / });
    await select.first().waitFor({ timeout: 20_000 });
    await shot(page, '2-discovered');

    await select.first().click();
    await page.getByRole('button', { name: /^Selected / }).waitFor();
    await shot(page, '3-selected');

    await page.getByRole('button', { name: 'Establish Connection' }).click();
    const bay = page.locator('.gcs-bay');
    const getControl = bay.getByRole('button', { name: 'Get control' });
    await bay.getByText('Session connected').waitFor({ timeout: 20_000 });
    await shot(page, '4-connected');

    await getControl.click();
    await bay.getByText('Control confirmed').waitFor({ timeout: 20_000 });
    await shot(page, '5-live');

    await page.getByRole('button', { name: 'Switch Mode' }).click();
    await page.getByRole('button', { name: 'Multi-UAV / Fleet Operation' }).click();
    const switchCheck = page.getByRole('group', { name: 'Mode switch check' });
    expect(await switchCheck.textContent()).toContain('Switch blocked');
    expect(await switchCheck.textContent()).toContain('Live session');
    await shot(page, '5c-mode-switch-blocked');
    await switchCheck.getByRole('button', { name: 'Dismiss' }).click();

    const rail = page.getByRole('navigation');
    await rail.getByRole('button', { name: 'Corvex Monitor' }).click();
    await page.getByRole('region', { name: 'Corvex connection' }).getByText('ACTIVE').first().waitFor({ timeout: 20_000 });
    await shot(page, '5a-corvex-workspace');
    await rail.getByRole('button', { name: 'Diagnostics' }).click();
    await page.getByRole('heading', { name: 'Diagnostics' }).waitFor();
    await shot(page, '5b-diagnostics');
    await rail.getByRole('button', { name: 'Live Operations & Control' }).click();

    // Ending the session while the vehicle flies names that as the risk to confirm.
    await bay.getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay.getByRole('button', { name: 'Confirm Takeoff' }).click();
    await page.locator('.gcs-command-status').getByText('Executed').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'End Session' }).click();
    const check = page.getByRole('group', { name: 'End session check' });
    await check.waitFor();
    expect(await check.locator('.gcs-header__risk').textContent()).toContain('已解锁');
    await shot(page, '6-end-check');
    await page.getByRole('button', { name: 'Confirm end' }).click();

    await page.getByRole('heading', { name: 'Post-flight Review' }).waitFor();
    await page.getByText('Ready to return').waitFor();
    await shot(page, '7-post-flight');
    const archive = await page.getByRole('article', { name: 'Session Closeout' }).textContent();
    expect(archive).toContain('Corvex broadcast');
    expect(archive).toContain('单 UAV 收尾记录');

    await page.getByRole('button', { name: 'Return to Mode Select' }).click();
    await page.getByRole('heading', { name: 'Select Mode' }).waitFor();
    await shot(page, '8-returned');
    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
