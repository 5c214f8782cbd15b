import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import { makeLeftVehicle, makeTelemetry } from '../src/testing/snapshot';
import {
  distDir,
  enterLiveSession,
  flyInSingleUav,
  gatewaySnapshot,
  launchChromium,
  openPageIn,
  startFleetRig,
  startGateway,
  tidyScreens,
  waitFor,
} from './harness';

// A gateway that cannot keep its record of the vehicles left in the air on
// disk says so on every page, in the page's language and with its own reason,
// for as long as it lasts: from the start for a folder it cannot use, and from
// a failed write until a later one succeeds. One that could read only part of
// the record it found says so for the whole run, naming where the file is
// kept; the vehicles it read are listed with how old their last report is.

const CATALOGUES = { 'en-US': enUS, 'zh-CN': zhCN, 'uk-UA': ukUA } as const;
type Locale = keyof typeof CATALOGUES;

const expectTidy = tidyScreens('left-record-not-kept');
const stops: (() => Promise<void>)[] = [];
let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
}, 60_000);

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
  await browser?.close();
});

const notice = (page: Page) => page.locator('.gcs-left-record-notice');

// A folder of its own, removed at the end.
function scratch(): string {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-left-record-'));
  stops.push(async () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

describe('a state folder the gateway cannot use', () => {
  it.each<Locale>(['en-US', 'zh-CN', 'uk-UA'])(
    '%s: every page says that vehicles left in the air will not be remembered, naming the folder, on each screen',
    async (locale) => {
      const home = scratch();
      writeFileSync(join(home, 'plain'), 'a file where the folder goes');
      const state = join(home, 'plain', 'state');
      const gateway = await startGateway(distDir, state);
      stops.push(() => gateway.stop());
      const words = CATALOGUES[locale].shell.leftRecordNotKept;

      const first = await openPageIn({ gateway, browser }, locale);
      stops.push(() => first.context.close());
      await notice(first.page).getByText(words.title).waitFor({ timeout: 20_000 });
      const text = await notice(first.page).textContent();
      expect(text).toContain(words.detail);
      expect(text).toContain(`cannot make ${state}`);
      await expectTidy(first.page, `start-${locale}`);

      // Another page, and another screen of the first.
      const second = await openPageIn({ gateway, browser }, locale);
      stops.push(() => second.context.close());
      await notice(second.page).getByText(words.title).waitFor({ timeout: 20_000 });
      await first.page.locator('.gcs-header__settings').click();
      await first.page.locator('.gcs-settings__nav-item').nth(1).waitFor();
      expect(await notice(first.page).isVisible()).toBe(true);
      await expectTidy(first.page, `settings-${locale}`);
    },
    120_000,
  );
});

describe('a record the gateway could read only in part', () => {
  it.each<Locale>(['en-US', 'zh-CN', 'uk-UA'])(
    '%s: every page says vehicles may be missing and where the file is kept; the one read is listed with the age of its last report',
    async (locale) => {
      const state = scratch();
      // Agent 2 left 75 s ago where no vehicle answers, beside an entry with a byte that is not UTF-8.
      const lastReportAtMs = Date.now() - 75_000;
      const read = makeLeftVehicle({
        agentId: 2,
        remoteIp: '127.0.0.1',
        remoteTcpPort: 9,
        cause: 'aborted',
        leftAtMs: lastReportAtMs,
        lastState: makeTelemetry({ sourceId: 2, armed: true, landedState: 2, zM: 3.25, receivedAtMs: lastReportAtMs }),
      });
      const good = JSON.stringify(read);
      const [before, after] = good.split('POSCTL');
      const text = Buffer.concat([
        Buffer.from(`{"version":1,"vehiclesLeft":[${good},${before}`),
        Buffer.from([0x50, 0x4f, 0x53, 0xff]),
        Buffer.from(`${after}]}`),
      ]);
      writeFileSync(join(state, 'left-vehicles.json'), text, { mode: 0o600 });
      const fleet = await startFleetRig([1], {}, state);
      stops.push(() => fleet.stop());
      type Record = { leftRecordSetAside: string | null; vehiclesLeft: { key: string }[] };
      const record = await gatewaySnapshot<Record>(fleet.gateway);
      expect(record.vehiclesLeft.map((v) => v.key)).toEqual(['2@127.0.0.1:9']);
      expect(record.leftRecordSetAside).toMatch(/1 entry dropped \(1 that could not be read \(entry 2: not UTF-8\)\)/);
      const aside = /kept aside as (\S+)$/.exec(record.leftRecordSetAside!)![1];
      expect(readFileSync(aside)).toEqual(text);

      const words = CATALOGUES[locale].shell.leftRecordSetAside;
      const setAside = (page: Page) => page.locator('.gcs-left-record-notice--set-aside');
      const { page, context } = await openPageIn(fleet, locale);
      stops.push(() => context.close());
      await setAside(page).getByText(words.title).waitFor({ timeout: 20_000 });
      expect(await setAside(page).textContent()).toContain(words.detail);
      expect(await setAside(page).textContent()).toContain(aside);
      expect(await page.locator('.gcs-left-record-notice:not(.gcs-left-record-notice--set-aside)').count()).toBe(0);
      await expectTidy(page, `set-aside-${locale}`);
      if (locale !== 'en-US') return;

      // In the live stage, beside the vehicle linked, the one read and how old its last report is.
      await enterLiveSession(page);
      await page
        .locator('.gcs-left-in-flight')
        .getByText(/^UAV-02 at 127\.0\.0\.1:9: Left in flight when the station's program ended without stopping\. Last report \(1 min \d+ s ago\): Armed · In the air · Altitude 3\.25 m\./)
        .waitFor({ timeout: 20_000 });
      await expectTidy(page, 'set-aside-live');
    },
    240_000,
  );
});

describe('a gateway killed in flight', () => {
  it.each<Locale>(['en-US', 'zh-CN', 'uk-UA'])(
    '%s: started again on its folder, every page says the vehicle was left when the program ended without stopping',
    async (locale) => {
      const state = scratch();
      const fleet = await startFleetRig([1], {}, state);
      stops.push(() => fleet.stop());
      const flying = await openPageIn(fleet, 'en-US');
      stops.push(() => flying.context.close());
      await flyInSingleUav(flying.page, fleet.gateway, 1);
      // Killed once the record on disk holds the vehicle in flight.
      const onDisk = () => readFileSync(join(state, 'left-vehicles.json'), 'utf8');
      await waitFor(() => existsSync(join(state, 'left-vehicles.json')) && /"cause":"aborted","inAir":true/.test(onDisk()), 'the vehicle on disk');
      process.kill(fleet.gateway.pid!, 'SIGKILL');
      await waitFor(() => fleet.gateway.pid === null, 'the gateway killed');

      const again = await startGateway(distDir, state);
      stops.push(() => again.stop());
      type Left = { vehiclesLeft: { agentId: number; cause: string }[] };
      expect((await gatewaySnapshot<Left>(again)).vehiclesLeft.map((v) => `${v.agentId} ${v.cause}`)).toEqual(['1 aborted']);
      const words = CATALOGUES[locale].shell.stationLoss.aborted.inFlight;
      for (const _ of [0, 1]) {
        const { page, context } = await openPageIn({ gateway: again, browser }, locale);
        stops.push(() => context.close());
        await page.locator('.gcs-header__status').getByText(words, { exact: false }).waitFor({ timeout: 20_000 });
        await expectTidy(page, `killed-${locale}`);
      }
    },
    240_000,
  );
});

describe('a record that cannot be written', () => {
  it('is said on every page from the failed write until a later change is written, then no longer', async () => {
    const state = scratch();
    const fleet = await startFleetRig([1], {}, state);
    stops.push(() => fleet.stop());
    const words = enUS.shell.leftRecordNotKept;
    const pages = await Promise.all([openPageIn(fleet, 'en-US'), openPageIn(fleet, 'en-US')]);
    for (const { context } of pages) stops.push(() => context.close());
    await pages[0].page.getByRole('heading', { name: 'Select Mode' }).waitFor();
    expect(await notice(pages[0].page).count()).toBe(0);

    // A folder in the record's place: the write when the vehicle arms fails.
    const blocker = join(state, 'left-vehicles.json');
    mkdirSync(join(blocker, 'inside'), { recursive: true });
    await flyInSingleUav(pages[0].page, fleet.gateway, 1);
    for (const { page } of pages) await notice(page).getByText(words.title).waitFor({ timeout: 20_000 });
    expect(await notice(pages[1].page).textContent()).toContain(`cannot replace ${blocker}`);
    await expectTidy(pages[0].page, 'write-failed-in-flight');

    // Cleared, the next change (the vehicle landed and disarmed) is written.
    rmSync(blocker, { recursive: true, force: true });
    const panel = enUS.shell.objectPanel;
    const bay = pages[0].page.locator('.gcs-bay');
    await bay.getByRole('group', { name: panel.commandGroups.recovery }).getByRole('button', { name: panel.actions.land }).click();
    await bay.getByRole('button', { name: panel.commandConfirm.confirm.replace('{{command}}', panel.actions.land) }).click();
    type Record = { leftRecordNotKept: string | null; vehicleTelemetry: { armed: boolean } | null };
    await waitFor(async () => (await gatewaySnapshot<Record>(fleet.gateway)).vehicleTelemetry?.armed === false, 'the vehicle landed', 60_000);
    for (const { page } of pages) await notice(page).waitFor({ state: 'detached', timeout: 20_000 });
    expect((await gatewaySnapshot<Record>(fleet.gateway)).leftRecordNotKept).toBeNull();
  }, 240_000);
});
