import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, Request } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import {
  errorsBesideRefusals,
  flyInSingleUav,
  openPageIn,
  startFleetRig,
  startGateway,
  switchLocale,
  tidyScreens,
  vehicleCommands,
  waitFor,
  type FleetRig,
} from './harness';

// A feed that stopped never reads as live: a snapshot request left unanswered
// on an open connection, or a gateway that stopped, turns what the page shows
// stale and says the gateway is absent (no link, control or telemetry tag
// stays green) within the stale limit, while Land and Return stay offered;
// answers that come again bring the page back.

// The gateway's limit for fresh telemetry, and what a loaded machine adds to
// the page's saying it (its aging tick, a late frame).
const STALE_LIMIT_MS = 2_500;
const SAYING_MS = 1_500;

const expectTidy = tidyScreens('stale-feed');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

async function rig(stateDir?: string): Promise<FleetRig> {
  const started = await startFleetRig([1], {}, stateDir);
  stops.push(() => started.stop());
  return started;
}

const CATALOGUES = { 'zh-CN': zhCN, 'en-US': enUS, 'uk-UA': ukUA } as const;
type Locale = keyof typeof CATALOGUES;
const liveStatus = (locale: Locale) => CATALOGUES[locale].shell.objectPanel.liveStatus;

const bay = (page: Page) => page.locator('.gcs-bay');
const tagsOf = (page: Page, selector: string) =>
  page.locator(`${selector} .cds--tag`).evaluateAll((tags) => tags.map((tag) => ({ text: tag.textContent ?? '', green: tag.classList.contains('cds--tag--green') })));

// The link's three tags, in the bay and in the header, as the operator reads them.
async function linkTags(page: Page, locale: Locale) {
  const words = liveStatus(locale);
  const link = [
    words.session.connected, words.session.disconnected, words.session.silent,
    words.authority.confirmed, words.authority.missing, words.authority.unconfirmed,
    words.telemetry.live, words.telemetry.stale, words.telemetry.waiting,
  ];
  const own = (tags: { text: string; green: boolean }[]) => tags.filter((tag) => link.includes(tag.text));
  return { bay: own(await tagsOf(page, '.gcs-live-status__tags')), header: own(await tagsOf(page, '.gcs-header__status')) };
}

async function saysAbsent(page: Page, locale: Locale): Promise<boolean> {
  const words = liveStatus(locale);
  const absent = [words.session.silent, words.authority.unconfirmed, words.telemetry.stale];
  const tags = await linkTags(page, locale);
  return [tags.bay, tags.header].every((shown) => shown.map((tag) => tag.text).join('|') === absent.join('|') && shown.every((tag) => !tag.green));
}

async function saysLive(page: Page): Promise<boolean> {
  const words = liveStatus('en-US');
  const tags = await linkTags(page, 'en-US');
  return tags.bay.map((tag) => tag.text).join('|') === [words.session.connected, words.authority.confirmed, words.telemetry.live].join('|');
}

// Land and Return stay at hand, as on any state no longer fresh; nothing else is offered.
async function offered(page: Page): Promise<string[]> {
  return bay(page)
    .locator('.gcs-bay__decision button')
    .evaluateAll((buttons) => buttons.filter((button) => !(button as HTMLButtonElement).disabled).map((button) => button.textContent ?? ''));
}

describe('a snapshot request the gateway never answers', () => {
  it('turns the page stale within the stale limit, polling goes on past it, and answers bring the page back', async () => {
    const fleet = await rig();
    const { page, errors } = await openPageIn(fleet, 'en-US');
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    await waitFor(() => saysLive(page), 'the page live');

    // From now on every snapshot request reaches a connection that stays open and silent.
    const swallowed: { request: Request; at: number }[] = [];
    const route = '**/api/v1/corvex/snapshot';
    await page.route(route, (held) => {
      swallowed.push({ request: held.request(), at: Date.now() });
    });
    const silentFrom = Date.now();
    await waitFor(() => saysAbsent(page, 'en-US'), 'the gateway said absent');
    expect(Date.now() - silentFrom).toBeLessThanOrEqual(STALE_LIMIT_MS + SAYING_MS);
    expect(await offered(page)).toEqual(['Return', 'Land']);

    // No request waits behind an unanswered one: new ones go out once the first has been open past its deadline.
    await waitFor(() => swallowed.some((s) => s.at > swallowed[0].at + 4_000), 'a request after the first one\'s deadline', 15_000);
    await expectTidy(page, 'snapshot-silent-en-US');

    await page.unroute(route);
    await waitFor(() => saysLive(page), 'the page live again', 15_000);
    expect(await offered(page)).toEqual(['Return', 'Land']);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors).filter((error) => !error.includes('corvex/snapshot'))).toEqual([]);
  }, 240_000);
});

describe('the gateway stopped in flight', () => {
  // The words changed: each locale's screen is looked at. The gateway started
  // again on the same state folder still names the vehicle it left in flight.
  it.each<Locale>(['en-US', 'zh-CN', 'uk-UA'])('%s: the tags leave green within the stale limit, Land and Return stay offered, a Land pressed has an unknown outcome; started again, the gateway says the vehicle was left when it exited', async (locale) => {
    const stateDir = mkdtempSync(join(tmpdir(), 'tolvane-stale-feed-'));
    stops.push(async () => rmSync(stateDir, { recursive: true, force: true }));
    const fleet = await rig(stateDir);
    const { page } = await openPageIn(fleet, 'en-US');
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    await switchLocale(page, locale);
    const words = CATALOGUES[locale].shell.objectPanel;
    await waitFor(async () => (await linkTags(page, locale)).bay.every((tag) => tag.green), 'the page live');

    const stoppedAt = Date.now();
    await fleet.gateway.stop();
    await waitFor(() => saysAbsent(page, locale), 'the gateway said absent');
    expect(Date.now() - stoppedAt).toBeLessThanOrEqual(STALE_LIMIT_MS + SAYING_MS);
    expect(await offered(page)).toEqual([words.actions.return, words.actions.land]);

    // The Land cannot reach a gateway that is gone, and nothing answered it: its outcome is unknown, never "not sent".
    await bay(page).getByRole('group', { name: words.commandGroups.recovery }).getByRole('button', { name: words.actions.land }).click();
    await bay(page).getByRole('button', { name: words.commandConfirm.confirm.replace('{{command}}', words.actions.land) }).click();
    const card = page.locator('.gcs-command-status');
    await card.getByText(words.commandStatus.states.unknown, { exact: true }).waitFor({ timeout: 20_000 });
    expect(await card.textContent()).toContain(words.commandStatus.unknown['no-answer'].replace('{{droneId}}', 'UAV-01'));
    expect(await card.textContent()).not.toContain(words.commandStatus.states.refused);
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expectTidy(page, `gateway-stopped-${locale}`);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);

    const again = await startGateway(undefined, stateDir);
    stops.push(() => again.stop());
    const { page: next } = await openPageIn({ gateway: again, browser: fleet.browser }, locale);
    stops.push(() => next.context().close());
    const exited = CATALOGUES[locale].shell.stationLoss.exited.inFlight;
    await next.locator('.gcs-header__status').getByText(exited, { exact: false }).waitFor({ timeout: 20_000 });
    await expectTidy(next, `gateway-exited-${locale}`);
  }, 240_000);
});
