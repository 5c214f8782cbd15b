import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { enterLiveSession, openEnglishPage, screenshots, startVehicleRig, waitFor, type VehicleRig } from './harness';

const shot = screenshots('maintenance');

let rig: VehicleRig;

beforeAll(async () => {
  rig = await startVehicleRig();
}, 120_000);

afterAll(() => rig?.stop());

describe('maintenance workspace in a live session', () => {
  it('is locked, shows each tool, and a scan lists the connected simulated vehicle', async () => {
    const { page, errors } = await openEnglishPage(rig);
    await enterLiveSession(page);

    await page.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: 'Maintenance & Config' }).click();
    const workspace = page.getByRole('region', { name: 'Maintenance and configuration workspace' });
    await workspace.getByRole('heading', { name: 'Maintenance & Config' }).waitFor({ timeout: 20_000 });
    await workspace.getByText('In-flight maintenance lock').waitFor();
    const tools = workspace.getByRole('navigation', { name: 'Maintenance tool navigation' });

    expect(await workspace.getByRole('button', { name: 'Upload Waypoints' }).isDisabled()).toBe(true);
    await shot(page, '1-waypoints');

    await tools.getByRole('button', { name: 'Spatial Reference' }).click();
    await workspace.getByRole('button', { name: 'Hide Fence' }).click();
    await workspace.getByText('Fence hidden').waitFor();
    await shot(page, '2-spatial');

    await tools.getByRole('button', { name: 'Device Discovery' }).click();
    await workspace.getByRole('button', { name: 'Broadcast Scan' }).click();
    await workspace.getByText('Scan complete').waitFor({ timeout: 20_000 });
    const card = workspace.locator('.gcs-maintenance__device').first();
    await card.getByText('Connected', { exact: true }).waitFor({ timeout: 20_000 });
    expect(await card.textContent()).toMatch(/127\.0\.0\.1 UDP \d+ \/ TCP \d+/);
    expect(await card.getByRole('button', { name: 'Connect Device' }).isDisabled()).toBe(true);
    await shot(page, '3-devices');

    await tools.getByRole('button', { name: 'Scripts & Demo' }).click();
    expect(await workspace.getByRole('button', { name: 'Run Script' }).isDisabled()).toBe(true);
    expect(await workspace.getByRole('button', { name: 'Run Demo' }).isDisabled()).toBe(true);
    await shot(page, '4-scripts');

    await tools.getByRole('button', { name: 'OTA & Versions' }).click();
    await workspace.getByRole('heading', { name: 'OTA Maintenance Lock & Version Compare' }).waitFor();
    await shot(page, '5-ota');

    await tools.getByRole('button', { name: 'Parameter Diff' }).click();
    await workspace.getByText('Parameters read-only in flight').waitFor();
    await shot(page, '6-parameters');

    await page.locator('.gcs-header__settings').click();
    await page.locator('.gcs-settings__nav-item').nth(1).click();
    await page.locator('label[for="locale-zh-CN"]').click();
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.gcsLocale)) === 'zh-CN', 'zh-CN');
    await page.keyboard.press('Escape');
    await page.getByRole('region', { name: '维护与配置工作区' }).waitFor();
    await shot(page, '7-parameters-zh-CN');

    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
