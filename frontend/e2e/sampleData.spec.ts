import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import { enterFleetSession, openPageIn, screenshots, startFleetRig, switchLocale, type FleetRig, type PageWatch } from './harness';

// A fleet session on two discovered vehicles: the page's own fleet entries, group
// and diagnostics are placeholders, and must say so in every locale. (Discovered
// vehicles name no fleet entry, so this session offers no video workspace.)

const shot = screenshots('sample-data');
type Catalogue = typeof enUS;

let rig: FleetRig;
let watch: PageWatch;
let page: Page;

beforeAll(async () => {
  rig = await startFleetRig([7, 8]);
  watch = await openPageIn(rig, 'en-US');
  page = watch.page;
  await enterFleetSession(page);
  await page.getByRole('heading', { name: 'Fleet Control' }).first().waitFor();
}, 120_000);

afterAll(async () => {
  await rig?.stop();
});

const rail = (texts: Catalogue, id: keyof Catalogue['shell']['workspaceRail']['items']) =>
  page.locator('.gcs-rail__item', { hasText: texts.shell.workspaceRail.items[id] });
// Tags drawn green that carry a sample mark, or sit in a region marked as sample.
const greenSamples = (scope: string) =>
  page.locator(`${scope} .cds--tag--green`).evaluateAll((tags) =>
    tags.filter((tag) => tag.querySelector('.gcs-sample-mark') || tag.closest('tr, article, .gcs-nav__item')?.querySelector('.gcs-sample')).map((tag) => tag.textContent),
  );

describe('placeholder data', () => {
  it.each([
    ['zh-CN', zhCN],
    ['uk-UA', ukUA],
    ['en-US', enUS],
  ] as const)('carries a sample mark and is never drawn connected or live, in %s', async (locale, catalogue) => {
    const texts = catalogue as Catalogue;
    await switchLocale(page, locale);

    await rail(texts, 'fleet').click();
    const members = page.locator('.gcs-workspace--fleet tbody tr');
    await members.first().waitFor();
    const placeholder = members.filter({ hasText: 'UAV-02' });
    expect(await placeholder.locator('td').nth(2).textContent()).toBe(texts.shell.linkState.unknown);
    expect(await placeholder.locator('.gcs-sample').textContent()).toBe(texts.shell.sample.tag);
    expect(await greenSamples('.gcs-workspace--fleet')).toEqual([]);
    await shot(page, `1-fleet-${locale}`);

    // The linked entry has reported nothing: its arm state and phase are unknown, not a default.
    await rail(texts, 'operations').click();
    // The group's item names its weakest member too, so the vehicle is found by its title.
    await page.locator('.gcs-nav__item').filter({ has: page.locator('.gcs-nav__title', { hasText: 'UAV-01' }) }).click();
    const header = page.locator('.gcs-header__status');
    await header.getByText(`${texts.shell.header.object}: UAV-01`).waitFor();
    expect(await header.textContent()).toContain(`${texts.shell.header.arm}: ${texts.shell.armState.unknown}`);
    const linkedItem = await page.locator('.gcs-nav__item--focused').textContent();
    expect(linkedItem).toContain(`${texts.shell.agentNav.missionPhase}${texts.shell.flightPhase.unknown}`);
    expect(linkedItem).toContain(`${texts.shell.agentNav.primaryAction}${texts.shell.objectPanel.liveStatus.telemetry.waiting}`);
    await shot(page, `2-linked-unknown-${locale}`);

    // The header follows the focused entry: a placeholder has no link here, whatever its sample says.
    await page.locator('.gcs-nav__item', { hasText: 'UAV-02' }).click();
    await header.getByText(`${texts.shell.header.object}: UAV-02`).waitFor();
    expect(await header.textContent()).toContain(`${texts.shell.header.link}: ${texts.shell.linkState.unknown}`);
    expect(await header.textContent()).not.toContain(texts.shell.linkState.connected);
    expect(await greenSamples('.gcs-header')).toEqual([]);
    expect(await page.locator('.gcs-nav__item', { hasText: 'UAV-02' }).locator('.gcs-sample').count()).toBeGreaterThan(0);
    // The link's live state is not the placeholder's: the bay names the vehicle it belongs to.
    const status = page.locator('.gcs-live-status');
    expect(await status.locator('.cds--inline-notification__title').textContent()).toBe(texts.shell.objectPanel.liveStatus.unlinked.title);
    expect(await status.locator('.cds--inline-notification__subtitle').textContent())
      .toBe(texts.shell.objectPanel.liveStatus.unlinked.detail.replace('{{droneId}}', 'UAV-01'));
    await shot(page, `2-placeholder-focus-${locale}`);

    await rail(texts, 'diagnostics').click();
    const diagnostics = page.locator('.gcs-workspace--diagnostics');
    await diagnostics.waitFor();
    expect(await diagnostics.locator('.cds--tag--green').count()).toBe(0);
    expect(await diagnostics.locator('.gcs-sample').count()).toBeGreaterThan(0);
    await shot(page, `3-diagnostics-${locale}`);

    // Back to the group for the next locale.
    await rail(texts, 'operations').click();
    await page.locator('.gcs-nav__item', { hasText: 'Alpha' }).click();
    await header.locator('.gcs-header__tag--sample', { hasText: 'Alpha' }).waitFor();
    await shot(page, `4-group-focus-${locale}`);
  }, 90_000);

  it('raised no page error', () => {
    expect(watch.errors).toEqual([]);
  });
});
