import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { enterLiveSession, openEnglishPage, screenshots, startVehicleRig, waitFor, type VehicleRig } from './harness';

const shot = screenshots('update');

let rig: VehicleRig;

beforeAll(async () => {
  rig = await startVehicleRig();
}, 120_000);

afterAll(() => rig?.stop());

// The check's time as the locked tool's operation records show it.
async function lastChecked(ota: Locator, page: Page): Promise<string> {
  await ota.locator('.gcs-workspace__actions').getByRole('button', { name: 'Operation record details' }).click();
  const dialog = page.locator('.gcs-ota__records-dialog.is-visible');
  const value = (await dialog.locator('dt:text-is("Last checked") + dd').textContent()) ?? '';
  await dialog.locator('.cds--modal-footer').getByRole('button', { name: 'Close' }).click();
  await waitFor(async () => (await page.locator('.gcs-ota__records-dialog.is-visible').count()) === 0, 'records dialog closed');
  return value;
}

describe('update indicator and OTA tool', () => {
  it('the header shows the blocked fixture release; in a live session the tool is locked, checks, and reads in en-US and zh-CN', async () => {
    const { page, errors } = await openEnglishPage(rig);
    await page.locator('.gcs-header').waitFor();
    const indicator = page.locator('.gcs-header__update');
    expect(await indicator.textContent()).toBe('Update blocked');
    await shot(page, '1-header-blocked');
    await indicator.click();
    await page.locator('[data-shell-header-mode="settings"]').waitFor();
    expect(await indicator.count()).toBe(0);
    await page.locator('.gcs-header__back').click();
    await page.locator('[data-shell-header-mode="compact"]').waitFor();

    await enterLiveSession(page);

    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Maintenance & Config' }).click();
    const workspace = page.getByRole('region', { name: 'Maintenance and configuration workspace' });
    await workspace.getByRole('navigation', { name: 'Maintenance tool navigation' }).getByRole('button', { name: 'OTA & Versions' }).click();
    const ota = workspace.getByRole('region', { name: 'OTA & Versions' });
    await ota.getByRole('heading', { name: 'OTA Maintenance Lock & Version Compare' }).waitFor();

    expect(await ota.locator('.gcs-ota__state').textContent()).toBe('Locked in flight');
    expect(await ota.locator('.gcs-workspace__actions button').allTextContents()).toEqual(['Check for updates', 'Operation record details']);
    expect(await ota.locator('.gcs-ota__gate').textContent()).toContain('OTA writes locked; update checks and operation records remain available.');
    expect(await ota.locator('.cds--inline-notification').count()).toBe(0);
    await shot(page, '2-ota-locked-en-US');
    await ota.locator('.gcs-ota__table').scrollIntoViewIfNeeded();
    await shot(page, '2b-ota-locked-en-US-lower');

    const before = await lastChecked(ota, page);
    await ota.getByRole('button', { name: 'Check for updates' }).click();
    await waitFor(async () => (await lastChecked(ota, page)) !== before, 'a newer update check');
    expect(await ota.locator('.gcs-ota__state').textContent()).toBe('Locked in flight');

    // The indicator leads to the OTA tool's settings; the language changes there.
    await page.locator('.gcs-header__update').click();
    await page.locator('.gcs-settings__nav-item').nth(1).click();
    await page.locator('label[for="locale-zh-CN"]').click();
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.gcsLocale)) === 'zh-CN', 'zh-CN');
    await page.keyboard.press('Escape');
    const otaZh = page.getByRole('region', { name: 'OTA 与版本' });
    await otaZh.locator('.gcs-ota__gate').waitFor();
    await shot(page, '3-ota-locked-zh-CN');
    await otaZh.locator('.gcs-ota__table').scrollIntoViewIfNeeded();
    await shot(page, '3b-ota-locked-zh-CN-lower');

    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
