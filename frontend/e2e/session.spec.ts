import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ChildProcess } from 'node:child_process';
import { enterFleetSession, openEnglishPage, screenshots, startVehicle, startVehicleRig, type VehicleRig } from './harness';

const shot = screenshots('session');

let rig: VehicleRig;
let second: ChildProcess | undefined;

beforeAll(async () => {
  rig = await startVehicleRig();
}, 120_000);

afterAll(async () => {
  second?.kill('SIGINT');
  await rig?.stop();
});

describe('operating session against the simulated vehicle', () => {
  it('walks from mode selection through discovery, connection and control to closeout and back', async () => {
    const { page, errors } = await openEnglishPage(rig);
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
    // The linked vehicle carries its agent's name everywhere: bay, header and panel.
    expect(await bay.locator('.gcs-bay__identity').textContent()).toMatch(/^UAV-07 · /);
    expect(await page.locator('.gcs-header__status').textContent()).toContain('UAV-07');
    expect(await page.getByRole('complementary', { name: 'Object panel' }).textContent()).not.toContain('UAV-01');

    await page.getByRole('button', { name: 'Switch Mode' }).click();
    await page.getByRole('button', { name: 'Multi-UAV / Fleet Operation' }).click();
    const switchCheck = page.getByRole('group', { name: 'Mode switch check' });
    expect(await switchCheck.textContent()).toContain('Switch blocked');
    expect(await switchCheck.textContent()).toContain('Live session');
    expect(await switchCheck.textContent()).toContain('Current object: UAV-07');
    expect(await switchCheck.textContent()).toContain('Connection route: Corvex broadcast · Active');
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
    expect(await check.locator('.gcs-header__risk').textContent()).toContain('Unresolved risk: UAV-07 · Vehicle in the air');
    await shot(page, '6-end-check');
    await page.getByRole('button', { name: 'Confirm end' }).click();

    // The vehicle was left flying: the exit check keeps that open, also once reviewed.
    await page.getByRole('heading', { name: 'Post-flight Review' }).waitFor();
    await page.getByText('Risk review incomplete').waitFor();
    await page.getByRole('button', { name: 'Mark Risk Reviewed' }).click();
    await page.getByText('Open risk at closeout').waitFor();
    expect(await page.getByText('Ready to return').count()).toBe(0);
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

  it('walks a two-vehicle fleet session through the object navigation and the group summary', async () => {
    second = await startVehicle(rig.gateway.discoveryPort, 8);
    const { page, errors } = await openEnglishPage(rig);
    await page.getByRole('heading', { name: 'Select Mode' }).waitFor();
    await enterFleetSession(page);
    await page.getByRole('heading', { name: 'Fleet Control' }).first().waitFor();
    await shot(page, 'fleet-1-workspace');

    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Live Operations & Control' }).click();
    const nav = page.getByRole('navigation', { name: 'Object navigation' });
    const panel = page.getByRole('complementary', { name: 'Object panel' });
    await nav.waitFor();
    // Entry 0 stands for the linked vehicle: named after the last agent the monitor reported, if any.
    const titles = await nav.locator('.gcs-nav__title').allTextContents();
    // UAV-02 and the group are the page's placeholders and say so; UAV-07, which the
    // first session left in the air, is listed beside them as the gateway records it.
    expect(titles).toEqual([
      expect.stringMatching(/^UAV-0[17]/),
      expect.stringMatching(/^UAV-07/),
      expect.stringMatching(/^UAV-02Sample/),
      'Alpha 机群Sample',
    ]);
    await nav.locator('.gcs-nav__item', { hasText: /^UAV-07/ }).getByText('Left in flight when the session ended').waitFor();
    const linkedTitle = titles[0].slice(0, 'UAV-01'.length);
    await panel.getByRole('button', { name: 'Enter Fleet Control' }).waitFor();
    // Fleet operation opens no link, so entry 0 is the member that needs attention.
    expect(await panel.locator('.gcs-group-summary__members').textContent()).toContain(linkedTitle);
    expect(await page.locator('.gcs-header').getAttribute('data-shell-focus-kind')).toBe('fleet-group');
    await shot(page, 'fleet-2-group-summary');

    await nav.locator('.gcs-nav__item', { hasText: 'UAV-02' }).click();
    await panel.locator('.gcs-bay__identity', { hasText: 'UAV-02 · Preflight' }).waitFor();
    expect(await panel.locator('.gcs-bay__conclusion').textContent()).toBe('Vehicle link unavailable');
    expect(await page.locator('.gcs-header__status').textContent()).toContain('Object: UAV-02');
    await shot(page, 'fleet-3-vehicle');

    await nav.locator('.gcs-nav__item', { hasText: 'Alpha 机群' }).click();
    await panel.getByRole('button', { name: 'Enter Fleet Control' }).click();
    await page.getByRole('heading', { name: 'Fleet Control' }).first().waitFor();

    // The linked entry never reported, so it may be flying: its lost link is the risk to confirm and to review.
    await page.getByRole('button', { name: 'End Session' }).click();
    const check = page.getByRole('group', { name: 'End session check' });
    expect(await check.locator('.gcs-header__risk').allTextContents()).toEqual([
      'Unresolved risk: UAV-07 · Left in flight when the session ended',
      `Unresolved risk: ${linkedTitle} · Link lost`,
    ]);
    await page.getByRole('button', { name: 'Confirm end' }).click();
    await page.getByRole('heading', { name: 'Post-flight Review' }).waitFor();
    expect(await page.locator('.gcs-header__status').textContent()).toContain('Exit Check');
    await page.getByText('Risk review incomplete').waitFor();
    expect(await page.getByRole('button', { name: 'Return to Mode Select' }).isDisabled()).toBe(true);
    await shot(page, 'fleet-4-post-flight');
    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
