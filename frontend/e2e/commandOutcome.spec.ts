import type { ChildProcess } from 'node:child_process';
import type { Page, Route } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import {
  discoveredDevice,
  errorsBesideRefusals,
  flyInSingleUav,
  gatewaySnapshot,
  openPageIn,
  postApi,
  startFleetRig,
  startVehicle,
  switchLocale,
  takeOffFromBay,
  tidyScreens,
  vehicleCommands,
  vehicleLinkPort,
  waitFor,
  type FleetRig,
  type Gateway,
} from './harness';
import { Relay } from './operatorDay/relay';

// A Land or Return gets its true outcome on the command card: "not sent" only
// for one the gateway refused; a sent one is "ACK received" only once its
// vehicle answered, and one whose vehicle the station no longer hears before
// its result has an unknown outcome, never "ACK received", and
// nothing of a later session confirms it; one a later command replaced says
// so. Commands are counted where they land: at the simulated vehicles.

const expectTidy = tidyScreens('command-outcome');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

async function rig(agentIds: number[]): Promise<FleetRig> {
  const started = await startFleetRig(agentIds);
  stops.push(() => started.stop());
  return started;
}

const bay = (page: Page) => page.locator('.gcs-bay');
const card = (page: Page) => page.locator('.gcs-command-status');
const snapshotOf = (gateway: Gateway) => gatewaySnapshot<{ config: Record<string, unknown>; sessionVehicle: { agentId: number } | null }>(gateway);

// Requests to this route reach the gateway at once; their answers wait until released.
async function holdAnswers(page: Page, route: string): Promise<{ statuses: number[]; release: () => void }> {
  const statuses: number[] = [];
  let release = () => {};
  const released = new Promise<void>((done) => (release = done));
  await page.route(route, async (held) => {
    const response = await held.fetch();
    statuses.push(response.status());
    await released;
    await held.fulfill({ response });
  });
  return { statuses, release };
}

// Requests to this route wait, unsent, until released; then they go out as they are.
async function holdRequests(page: Page, route: string): Promise<() => Promise<void>> {
  const waiting: Route[] = [];
  const pattern = route;
  await page.route(pattern, (held) => {
    waiting.push(held);
  });
  return async () => {
    await page.unroute(pattern);
    for (const held of waiting.splice(0)) await held.continue();
  };
}

async function pressAndConfirm(page: Page, label: 'Land' | 'Return'): Promise<void> {
  await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: label }).click();
  await bay(page).getByRole('button', { name: `Confirm ${label}` }).click();
}

describe('a Land whose answer comes after the session moved to another vehicle', () => {
  // Another client connects the gateway to vehicle 2 while the page's Land awaits
  // its answer, or before the page has heard of it, and may take control of it too:
  // the Land, meant for vehicle 1, is then refused and never flies on vehicle 2.
  it.each([
    ['answered 200: sent, flown by vehicle 1, its outcome unknown to this station', 200, false],
    ['refused 400: shown refused, with the gateway\'s text', 400, false],
    ['refused 400 with vehicle 2 under control: shown refused, with the gateway\'s text', 400, true],
  ] as const)('%s', async (_name, status, controlTwo) => {
    const fleet = await rig([1, 2]);
    const one = await discoveredDevice(fleet.gateway, 1);
    const two = await discoveredDevice(fleet.gateway, 2);
    const { page, errors } = await openPageIn(fleet, 'en-US');
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    const connectTwo = async () => {
      const { config } = await snapshotOf(fleet.gateway);
      const answer = await postApi(fleet.gateway, '/corvex/connect', { ...config, remoteIp: '127.0.0.1', remoteTcpPort: two.tcpListenPort, agentId: 2 });
      expect(answer.status).toBe(200);
    };
    const land = await holdAnswers(page, '**/api/v1/corvex/commands');

    if (status === 200) {
      await pressAndConfirm(page, 'Land');
      await waitFor(() => land.statuses.length === 1, 'the gateway\'s answer to the Land');
      await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('land'), 'the Land at vehicle 1');
      await connectTwo();
    } else {
      // The page still shows control of vehicle 1 while the gateway's session moves on.
      const releasePolls = await holdRequests(page, '**/api/v1/corvex/snapshot');
      await connectTwo();
      if (controlTwo) {
        const control = await postApi(fleet.gateway, '/corvex/authority/request');
        expect((await control.json()).authorityState).toBe('CONTROLLER');
      }
      await pressAndConfirm(page, 'Land');
      await waitFor(() => land.statuses.length === 1, 'the gateway\'s answer to the Land');
      await releasePolls();
    }
    expect(land.statuses).toEqual([status]);
    // The snapshot naming vehicle 2 is applied before the Land's answer.
    await bay(page).locator('.gcs-bay__identity').getByText(/^UAV-02 · /).waitFor({ timeout: 20_000 });
    land.release();

    if (status === 200) {
      await card(page).getByText('Outcome unknown').waitFor();
      expect(await card(page).textContent()).toContain('The session moved to another vehicle before UAV-01 answered');
      expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'land']);
    } else {
      await card(page).getByText('Refused · not sent').waitFor();
      expect(await card(page).locator('.gcs-command-status__message').textContent()).toBe(
        `command for vehicle 1@127.0.0.1:${one.tcpListenPort} not sent: the session is with vehicle 2@127.0.0.1:${two.tcpListenPort}`,
      );
      expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    }
    expect(await card(page).textContent()).toContain('VehicleUAV-01');
    // Never said to be not sent for want of a confirmation.
    expect(await page.locator('.gcs-bay__unsent').count()).toBe(0);
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expectTidy(page, `land-after-switch-${status}${controlTwo ? '-controlled' : ''}-en-US`);
    expect(vehicleCommands(fleet.vehicles[1])).toEqual([]);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});

describe('a command pressed while the link is stalled, the link then lost', () => {
  // Vehicle 1 behind a relay that can hold its link as a cut cable does, and drop it.
  it.each(['Land', 'Return'] as const)('%s never reads acknowledged once the link is gone: its outcome is unknown', async (label) => {
    const fleet = await rig([1]);
    const vehicle = await discoveredDevice(fleet.gateway, 1);
    const relay = await Relay.start(() => vehicle.tcpListenPort);
    stops.push(() => relay.stop());
    await relayedCommandLost(fleet, relay, label);
  }, 240_000);

  // The vehicle the Land never reached is then restarted on the ground; the
  // station links it again. Its new session's report of a vehicle on the ground
  // confirms nothing this station sent.
  it('a Land whose link was cut never reads executed after the vehicle is linked again on the ground', async () => {
    const fleet = await rig([1]);
    let target = (await discoveredDevice(fleet.gateway, 1)).tcpListenPort;
    const relay = await Relay.start(() => target);
    stops.push(() => relay.stop());
    const page = await relayedCommandLost(fleet, relay, 'Land');

    // The cable is mended: the relay forwards again.
    relay.forward();
    fleet.vehicles[0].kill('SIGINT');
    const restarted: ChildProcess = await startVehicle(fleet.gateway.discoveryPort, 1);
    stops.push(async () => void restarted.kill('SIGINT'));
    target = vehicleLinkPort(restarted);
    const { config } = await snapshotOf(fleet.gateway);
    const relinked = await postApi(fleet.gateway, '/corvex/connect', { ...config, remoteIp: '127.0.0.1', remoteTcpPort: relay.port, agentId: 1 });
    expect(relinked.status, await relinked.clone().text()).toBe(200);
    await bay(page).locator('.gcs-live-status__tags').getByText('Live telemetry').waitFor({ timeout: 20_000 });
    await bay(page).getByText('Disarmed', { exact: true }).waitFor();
    // Poll after poll, the new session's vehicle on the ground confirms nothing.
    for (let poll = 0; poll < 4; poll += 1) {
      await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
      expect(await card(page).textContent()).not.toContain('Executed');
      expect(await card(page).textContent()).toContain('Outcome unknown');
    }
    expect(vehicleCommands(restarted)).toEqual([]);
  }, 240_000);
});

// The page's Land or Return, then another client's command to the same
// vehicle right after it: the vehicle flies the later one, and the card says so.
describe('a command another client\'s later one replaced', () => {
  const CATALOGUES = { 'zh-CN': zhCN, 'en-US': enUS, 'uk-UA': ukUA } as const;
  it.each<['land' | 'return', { kind: string } & Record<string, unknown>, 'goto' | 'land', keyof typeof CATALOGUES]>([
    ['land', { kind: 'goto', xM: 4, yM: 0, zM: 2.5, yawRad: 0 }, 'goto', 'en-US'],
    ['return', { kind: 'land' }, 'land', 'zh-CN'],
    ['land', { kind: 'goto', xM: -3, yM: 2, zM: 2.5, yawRad: 0 }, 'goto', 'uk-UA'],
  ])('%s, then %o: "Overridden by a later command" (%s, %s)', async (pressed, later, laterLabel, locale) => {
    const fleet = await rig([1]);
    const { page, errors } = await openPageIn(fleet, 'en-US');
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    await switchLocale(page, locale);
    const words = CATALOGUES[locale].shell.objectPanel;
    const label = words.actions[pressed];
    await bay(page).getByRole('group', { name: words.commandGroups.recovery }).getByRole('button', { name: label }).click();
    await bay(page).getByRole('button', { name: words.commandConfirm.confirm.replace('{{command}}', label) }).click();
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes(pressed), `the ${pressed} at the vehicle`);
    const second = await postApi(fleet.gateway, '/corvex/commands', later);
    expect(second.status).toBe(200);

    await card(page).getByText(words.commandStatus.states.overridden, { exact: true }).waitFor({ timeout: 20_000 });
    const facts = await card(page).locator('dt, dd').allTextContents();
    expect(facts.slice(facts.indexOf(words.commandStatus.fields.replacedBy), facts.indexOf(words.commandStatus.fields.replacedBy) + 2))
      .toEqual([words.commandStatus.fields.replacedBy, words.actions[laterLabel]]);
    // Whatever the vehicle reports from now on, the card keeps saying so.
    for (let poll = 0; poll < 3; poll += 1) {
      await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
      expect(await card(page).textContent()).toContain(words.commandStatus.states.overridden);
    }
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', pressed, later.kind]);
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expectTidy(page, `${pressed}-overridden-${locale}`);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});

async function relayedCommandLost(fleet: FleetRig, relay: Relay, label: 'Land' | 'Return'): Promise<Page> {
  // The gateway links vehicle 1 through the relay with its own runtime; the page goes on with that session.
  const { config } = await snapshotOf(fleet.gateway);
  const linked = await postApi(fleet.gateway, '/corvex/connect', { ...config, remoteIp: '127.0.0.1', remoteTcpPort: relay.port, agentId: 1 });
  expect(linked.status).toBe(200);
  const { page, errors } = await openPageIn(fleet, 'en-US');
  stops.push(() => page.context().close());
  await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
  await page.getByRole('button', { name: 'Enter manually' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('IP address').fill('127.0.0.1');
  await dialog.getByLabel('Corvex port').fill(String(relay.port));
  await dialog.getByRole('button', { name: 'Establish Connection' }).click();
  await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
  await takeOffFromBay(page, fleet.gateway, 1);

  relay.hold();
  await pressAndConfirm(page, label);
  // The gateway sent it; the vehicle, behind the held relay, never answered.
  await card(page).getByText('Command sent', { exact: true }).waitFor();
  await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
  expect(await card(page).textContent()).not.toContain('ACK received');
  await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await expectTidy(page, `${label.toLowerCase()}-sent-unanswered-en-US`);
  relay.drop();

  await bay(page).locator('.gcs-live-status__tags').getByText('Disconnected').waitFor({ timeout: 20_000 });
  await card(page).getByText('Outcome unknown').waitFor();
  expect(await card(page).textContent()).toContain('The link to UAV-01 went before the vehicle answered; it may never have got the command.');
  // Poll after poll it stays so.
  for (let poll = 0; poll < 3; poll += 1) {
    await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
    expect(await card(page).textContent()).not.toContain('ACK received');
  }
  await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await expectTidy(page, `${label.toLowerCase()}-link-lost-en-US`);
  expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
  expect(errorsBesideRefusals(errors)).toEqual([]);
  return page;
}

// The page's go-to without an answer: lost on its way back, the vehicle flies
// it and the card says it was sent, by the gateway's record; lost on its way
// there, the vehicle gets nothing and the card claims nothing. Neither offers
// to try again, since the page cannot tell nothing was sent.
describe('a go-to whose answer never reaches the page', () => {
  const states = enUS.shell.objectPanel.commandStatus.states;
  it.each([
    ['its answer lost on the way back: flown, and said sent by the gateway\'s record', 'answer'],
    ['its request lost on the way: not flown, and nothing claimed', 'request'],
  ] as const)('%s', async (_name, lost) => {
    const fleet = await rig([1]);
    const { page, errors } = await openPageIn(fleet, 'en-US');
    stops.push(() => page.context().close());
    await flyInSingleUav(page, fleet.gateway, 1);
    await page.route('**/api/v1/corvex/commands', async (held) => {
      // The page waits on until its deadline.
      if (lost === 'answer') await held.fetch();
    });
    const given = page.waitForEvent('requestfailed', { predicate: (r) => r.url().endsWith('/api/v1/corvex/commands'), timeout: 30_000 });
    // 20 m away: some 10 s of flight.
    for (const [axis, value] of [['x', '20'], ['y', '0'], ['z', '1.5']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    await bay(page).getByRole('button', { name: 'Confirm go to' }).click();
    const state = () => card(page).locator('dd .cds--tag').textContent();

    if (lost === 'answer') {
      await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('goto'), 'the go-to at the vehicle');
      await card(page).getByText(states.sentOnRecord, { exact: true }).waitFor();
      expect(await card(page).textContent()).toContain(enUS.shell.objectPanel.commandStatus.onRecord.replace('{{droneId}}', 'UAV-01'));
      // The new words, in each locale.
      for (const locale of ['en-US', 'zh-CN', 'uk-UA'] as const) {
        await switchLocale(page, locale);
        await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await expectTidy(page, `goto-answer-lost-${locale}`);
      }
      await switchLocale(page, 'en-US');
    } else {
      await card(page).getByText(states['timed-out'], { exact: true }).waitFor();
      await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await expectTidy(page, 'goto-request-lost-en-US');
    }
    // The page gives the request up at its deadline; what the card says holds.
    await given;
    if (lost === 'answer') {
      await waitFor(async () => [states.sentOnRecord, states.executed].includes((await state()) ?? ''), 'the go-to still said sent');
      await card(page).getByText(states.executed, { exact: true }).waitFor({ timeout: 20_000 });
      expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'goto']);
    } else {
      await card(page).getByText(states.unknown, { exact: true }).waitFor();
      expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    }
    expect(await card(page).textContent()).not.toMatch(/retry/i);
    // No failure notice invites another go-to.
    expect(await bay(page).locator('.gcs-goto .cds--inline-notification').count()).toBe(0);
    expect(errorsBesideRefusals(errors).filter((error) => !error.includes('corvex/commands'))).toEqual([]);
  }, 240_000);
});
