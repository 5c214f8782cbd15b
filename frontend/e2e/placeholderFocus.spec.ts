import type { ChildProcess } from 'node:child_process';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import {
  AUTHORITY_REQUEST,
  SYSTEM_SERVICE,
  enterFleetSession,
  openPageIn,
  screenshots,
  startFleetRig,
  switchLocale,
  vehicleCommands,
  vehicleFrames,
  waitFor,
  type FleetRig,
  type PageWatch,
} from './harness';

// Fleet operation with one linked vehicle (entry 0) and a placeholder in focus:
// the placeholder's bay asks the link for nothing, and ending the session still
// names the linked vehicle in the air.

const shot = screenshots('placeholder-focus');
const LOCALES = [
  ['en-US', enUS],
  ['zh-CN', zhCN],
  ['uk-UA', ukUA],
] as const;

let rig: FleetRig;
let watch: PageWatch;
let page: Page;
let linked: ChildProcess;
let other: ChildProcess;
let linkedTitle: string;

const bay = () => page.locator('.gcs-bay');
const nav = () => page.getByRole('navigation', { name: 'Object navigation' });
// A group's item names its members too, so items are told apart by their titles.
const navItem = (title: string | RegExp): Locator =>
  nav().locator('.gcs-nav__item').filter({ has: page.locator('.gcs-nav__title', { hasText: title }) });
const authorityFrames = (vehicle: ChildProcess) => vehicleFrames(vehicle).filter((frame) => frame === AUTHORITY_REQUEST).length;
const serviceFrames = (vehicle: ChildProcess) => vehicleFrames(vehicle).filter((frame) => frame.startsWith(SYSTEM_SERVICE)).length;

interface Snapshot {
  peerReady: boolean;
  vehicleTelemetry: { landedState: number } | null;
}
const snapshot = async (): Promise<Snapshot> => (await fetch(`${rig.gateway.origin}/api/v1/corvex/snapshot`)).json();

beforeAll(async () => {
  rig = await startFleetRig([7, 8]);
  watch = await openPageIn(rig, 'en-US');
  page = watch.page;
  await enterFleetSession(page);
  await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Live Operations & Control' }).click();

  // Link entry 0 from its own bay, without asking for control yet.
  await navItem('UAV-01').click();
  await bay().getByRole('button', { name: 'Get control' }).click();
  const tools = bay().locator('.gcs-bay__tools');
  await tools.getByRole('button', { name: /^Connect (?!manual)/ }).first().click({ timeout: 20_000 });
  await tools.getByRole('button', { name: 'Authority' }).waitFor({ timeout: 20_000 });
  // Entry 0 takes the name of the agent it was connected to once that reports.
  await navItem(/UAV-0[78]/).waitFor({ timeout: 20_000 });
  linkedTitle = (await navItem(/UAV-0[78]/).locator('.gcs-nav__title').textContent())!.match(/UAV-0[78]/)![0];
  [linked, other] = linkedTitle === 'UAV-07' ? rig.vehicles : [rig.vehicles[1], rig.vehicles[0]];
}, 120_000);

afterAll(async () => {
  await rig?.stop();
});

describe('a placeholder in focus beside the linked vehicle', () => {
  it('asks the link for no authority from the placeholder bay, and reads as its flight controls do', async () => {
    expect(authorityFrames(linked)).toBe(0);
    await navItem('UAV-02').click();
    await bay().locator('.gcs-bay__identity', { hasText: 'UAV-02' }).waitFor();
    const getControl = bay().getByRole('button', { name: 'Get control' });
    await getControl.click({ force: true });
    // A request sent through the gateway after that press reaches the vehicle on the
    // same connection behind anything the press sent: by then none of it was authority.
    const before = serviceFrames(linked);
    const asked = await fetch(`${rig.gateway.origin}/api/v1/corvex/features/list`, { method: 'POST' });
    expect(asked.ok).toBe(true);
    await waitFor(() => serviceFrames(linked) > before, 'the feature request at the vehicle', 20_000);
    expect([authorityFrames(linked), authorityFrames(other)]).toEqual([0, 0]);

    expect(await getControl.isDisabled()).toBe(true);
    expect(await getControl.getAttribute('title')).toBe('Vehicle link unavailable');
    expect(await bay().locator('.gcs-bay__conclusion').textContent()).toBe('Vehicle link unavailable');
    expect(await bay().locator('.gcs-bay__tools').count()).toBe(0);
    await shot(page, '1-placeholder-bay');

    // The same button in the linked vehicle's bay does ask, and its frames are counted.
    await navItem(linkedTitle).click();
    await bay().getByRole('button', { name: 'Get control' }).click();
    await bay().getByText('Control confirmed').waitFor({ timeout: 20_000 });
    await waitFor(() => authorityFrames(linked) > 0, 'authority at the linked vehicle');
    expect(authorityFrames(other)).toBe(0);
  }, 120_000);

  it('names the linked vehicle in the air when the session ends under a placeholder focus', async () => {
    await bay().locator('.gcs-bay__conclusion', { hasText: 'Ready for command' }).waitFor({ timeout: 20_000 });
    await bay().getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay().getByRole('button', { name: 'Confirm Takeoff' }).click();
    await waitFor(() => vehicleCommands(linked).includes('takeoff'), 'takeoff at the linked vehicle', 20_000);
    await waitFor(async () => (await snapshot()).vehicleTelemetry?.landedState === 2, 'the vehicle in the air at the gateway', 30_000);

    await navItem('UAV-02').click();
    await bay().locator('.gcs-bay__identity', { hasText: 'UAV-02' }).waitFor();
    // English last, so the close-out below finds English texts.
    for (const [locale, texts] of [LOCALES[1], LOCALES[2], LOCALES[0]]) {
      await switchLocale(page, locale);
      const gate = texts.shell.header.endSessionGate;
      await page.getByRole('button', { name: texts.shell.header.endSession, exact: true }).click();
      const check = page.getByRole('group', { name: gate.ariaLabel });
      const risk = check.locator('.gcs-header__risk');
      await risk.waitFor();
      expect(await risk.textContent()).toBe(`${gate.riskLabel}: ${linkedTitle} · ${gate.risks.airborne}`);
      expect(await risk.evaluate((tag) => tag.classList.contains('cds--tag--red'))).toBe(true);
      expect(await check.textContent()).toContain(`${gate.subject}: UAV-02`);
      await shot(page, `2-end-check-${locale}`);
      await check.getByRole('button', { name: texts.shell.header.endSessionCancel, exact: true }).click();
    }
    // Asking let nothing go: the gateway still holds the session.
    expect((await snapshot()).peerReady).toBe(true);

    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm end' }).click();
    await page.getByRole('heading', { name: 'Post-flight Review' }).waitFor();
    const exit = page.getByRole('article', { name: 'Exit Check' });
    await exit.getByText('Risk review incomplete').waitFor();
    expect(await exit.textContent()).toContain(`${linkedTitle} · Vehicle left in the air`);
    expect(await exit.locator('.gcs-stage__risk').textContent()).toMatch(new RegExp(`^${linkedTitle} · Armed · In the air`));
    await shot(page, '3-post-flight');
    expect(watch.errors).toEqual([]);
  }, 120_000);
});
