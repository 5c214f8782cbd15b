import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import {
  discoveredDevice,
  errorsBesideRefusals,
  flyInSingleUav,
  gatewaySnapshot,
  openPageIn,
  postApi,
  setVehicleState,
  startFleetRig,
  switchLocale,
  takeOffFromBay,
  tidyScreens,
  vehicleCommands,
  waitFor,
  type FleetRig,
  type Gateway,
  type PageWatch,
} from './harness';

// Vehicles this station left armed or in the air, as the gateway records them:
// every page says the same, after a reload and in a second window; each cause
// in its own words; two vehicles with one name told apart by their endpoints;
// the end-session check and the record name every vehicle that may fly.
// Commands are counted where they land: at the simulated vehicles.

const expectTidy = tidyScreens('without-station');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

async function rig(agentIds: number[]): Promise<FleetRig> {
  const started = await startFleetRig(agentIds);
  stops.push(() => started.stop());
  return started;
}

interface LeftRecord {
  key: string;
  cause: string;
  inAir: boolean;
}

interface Snapshot {
  config: Record<string, unknown>;
  peerReady: boolean;
  sessionVehicle: { agentId: number; remoteTcpPort: number } | null;
  vehiclesLeft: LeftRecord[];
  vehicleTelemetry: { sourceId: number; armed: boolean; landedState: number } | null;
}

interface Device {
  id: string;
  displayName: string;
  agentId: number;
  tcpListenPort: number;
}

const snapshotOf = (gateway: Gateway) => gatewaySnapshot<Snapshot>(gateway);
const endpointOf = (d: { tcpListenPort: number }) => `127.0.0.1:${d.tcpListenPort}`;
const bay = (page: Page) => page.locator('.gcs-bay');
const headerTags = (page: Page) => page.locator('.gcs-header__status .cds--tag');
const rail = (page: Page, name: string) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name });
const navItem = (page: Page, title: string) =>
  page.locator('.gcs-nav__item').filter({ has: page.locator('.gcs-nav__title', { hasText: new RegExp(`^${title}`) }) });
const notice = (page: Page) => page.getByRole('region', { name: 'Without this station' });
const endCheck = (page: Page) => page.getByRole('group', { name: 'End session check' });

// A second client connects the gateway to this vehicle, with the runtime's own settings.
async function connectElsewhere(gateway: Gateway, device: Device): Promise<void> {
  const { config } = await snapshotOf(gateway);
  const answer = await postApi(gateway, '/corvex/connect', { ...config, remoteIp: '127.0.0.1', remoteTcpPort: device.tcpListenPort, agentId: device.agentId });
  expect(answer.status, await answer.clone().text()).toBe(200);
}

// Every listed device of this agent id, once `count` of them announce themselves.
async function devicesOf(gateway: Gateway, agentId: number, count: number): Promise<Device[]> {
  let found: Device[] = [];
  await waitFor(async () => {
    const { discoveredDevices } = await gatewaySnapshot<{ discoveredDevices: Device[] }>(gateway);
    found = discoveredDevices.filter((d) => d.agentId === agentId);
    return found.length === count;
  }, `${count} vehicles of agent ${agentId}`, 30_000);
  return found;
}

// The risks the armed end-session check names, then the check closed again.
async function endCheckRisks(page: Page): Promise<string[]> {
  await page.getByRole('button', { name: 'End Session', exact: true }).click();
  const risks = (await endCheck(page).locator('.gcs-header__risk').allTextContents()).sort();
  await endCheck(page).getByRole('button', { name: 'Cancel' }).click();
  return risks;
}

// Multi-UAV / Fleet with these devices chosen; the operations workspace.
async function enterFleet(page: Page, devices: Device[]): Promise<void> {
  await page.getByRole('button', { name: 'Confirm Multi-UAV / Fleet Operation' }).click();
  for (const device of devices) {
    const select = page.getByRole('button', { name: `Select ${device.displayName}` });
    await select.waitFor({ timeout: 60_000 });
    await waitFor(() => select.isEnabled(), `${device.displayName} selectable`);
    await select.click();
  }
  await page.getByRole('button', { name: 'Establish Connection' }).click();
  await rail(page, 'Live Operations & Control').click();
}

// In the Corvex Monitor, "Connect device" on this device, confirming the question asked while the linked vehicle may fly.
async function connectDevice(page: Page, device: Device, asked: boolean): Promise<void> {
  await rail(page, 'Corvex Monitor').click();
  const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
  await discovery.getByRole('row', { name: new RegExp(device.displayName) }).getByRole('button', { name: 'Connect device' }).click();
  if (asked) await discovery.getByRole('group', { name: 'Connect check' }).getByRole('button', { name: 'Confirm connect' }).click();
}

async function openPage(fleet: FleetRig): Promise<PageWatch> {
  const watch = await openPageIn(fleet, 'en-US');
  stops.push(() => watch.context.close());
  return watch;
}

const RELEASED_UAV01 = 'Released in flight: UAV-01';

describe('a vehicle another client\'s connect released in flight', () => {
  it('is said after a reload and on a second page, single-UAV, and an Acknowledge on one page ends it on every page', async () => {
    const fleet = await rig([1, 2]);
    const [one, two] = [await discoveredDevice(fleet.gateway, 1), await discoveredDevice(fleet.gateway, 2)];
    const first = await openPage(fleet);
    await flyInSingleUav(first.page, fleet.gateway, 1);
    await connectElsewhere(fleet.gateway, two as Device);
    await headerTags(first.page).filter({ hasText: RELEASED_UAV01 }).waitFor();

    // A page opened now, and the first page reloaded, both at mode selection: the header says it.
    const second = await openPage(fleet);
    await headerTags(second.page).filter({ hasText: RELEASED_UAV01 }).waitFor();
    await first.page.reload();
    const page = first.page;
    await headerTags(page).filter({ hasText: RELEASED_UAV01 }).waitFor();
    expect(await headerTags(page).allTextContents()).toEqual(['Mode not selected', RELEASED_UAV01]);
    await expectTidy(page, 'reloaded-mode-select-en-US');

    // The connection page lists UAV-01 as flying without this station, not as plain "Discovered".
    await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
    const tile = page.getByRole('listitem').filter({ hasText: one.displayName });
    await tile.locator('.gcs-stage__left').getByText('Released in flight').waitFor({ timeout: 30_000 });
    expect(await page.getByRole('listitem').filter({ hasText: two.displayName }).locator('.gcs-stage__left').count()).toBe(0);
    await expectTidy(page, 'reloaded-connection-en-US');

    // Live with UAV-02, the session the gateway holds: the notice with its endpoint and Acknowledge, the end-session check.
    const select = page.getByRole('button', { name: `Select ${two.displayName}` });
    await waitFor(() => select.isEnabled(), 'UAV-02 selectable');
    await select.click();
    await page.getByRole('button', { name: 'Establish Connection' }).click();
    await bay(page).locator('.gcs-bay__identity').getByText(/^UAV-02 · /).waitFor({ timeout: 30_000 });
    await notice(page).getByText(new RegExp(`^UAV-01 at ${endpointOf(one)}: Released in flight\\. Last report \\(\\d+ s ago\\): Armed · In the air`)).waitFor();
    await headerTags(page).filter({ hasText: RELEASED_UAV01 }).waitFor();
    expect(await endCheckRisks(page)).toEqual(['Unresolved risk: UAV-01 · Released in flight']);
    await expectTidy(page, 'reloaded-live-en-US');

    // Acknowledged on this page: the gateway's record ends, and the other page says it no more.
    await notice(page).getByRole('button', { name: 'Acknowledge UAV-01' }).click();
    await waitFor(async () => (await snapshotOf(fleet.gateway)).vehiclesLeft.length === 0, 'the record ended at the gateway');
    await waitFor(async () => (await headerTags(second.page).filter({ hasText: 'Released in flight' }).count()) === 0, 'the second page no longer says it');
    expect(await notice(page).count()).toBe(0);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(vehicleCommands(fleet.vehicles[1])).toEqual([]);
    expect(errorsBesideRefusals([...first.errors, ...second.errors])).toEqual([]);
  }, 300_000);

  it('is said after a reload and on a second page in Fleet mode; the end-session check names every vehicle in the air with all its risks', async () => {
    const fleet = await rig([1, 2]);
    const devices = [(await discoveredDevice(fleet.gateway, 1)) as Device, (await discoveredDevice(fleet.gateway, 2)) as Device];
    const first = await openPage(fleet);
    let page = first.page;
    await enterFleet(page, devices);
    await navItem(page, 'UAV-01').click();
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByRole('button', { name: `Connect ${devices[0].displayName}` }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await takeOffFromBay(page, fleet.gateway, 1);
    await connectElsewhere(fleet.gateway, devices[1]);
    await navItem(page, 'UAV-01').getByText('Released in flight').waitFor();

    // Reloaded, and back in the fleet: UAV-01 is listed once, as released in flight, beside the session's UAV-02.
    await page.reload();
    await headerTags(page).filter({ hasText: RELEASED_UAV01 }).waitFor();
    await enterFleet(page, devices);
    const card = navItem(page, 'UAV-01');
    await card.getByText('Released in flight').waitFor();
    expect(await page.locator('.gcs-nav__item .gcs-nav__title', { hasText: /^UAV-01/ }).count()).toBe(1);
    await navItem(page, 'UAV-02').waitFor();
    await page.locator('.gcs-header__status').getByText('Members: 2').waitFor();
    await expectTidy(page, 'fleet-reloaded-en-US');

    // A second page in the fleet says the same.
    const second = await openPage(fleet);
    await enterFleet(second.page, devices);
    await navItem(second.page, 'UAV-01').getByText('Released in flight').waitFor();

    // UAV-02 flies too, at a reported 20 %: ending names both, UAV-02 with the air and the low battery.
    await navItem(page, 'UAV-02').click();
    await takeOffFromBay(page, fleet.gateway, 2);
    await page.route('**/api/v1/corvex/snapshot', async (route) => {
      const response = await route.fetch();
      const snapshot = await response.json();
      if (snapshot.vehicleTelemetry) snapshot.vehicleTelemetry.batteryPercent = 20;
      await route.fulfill({ response, json: snapshot });
    });
    await navItem(page, 'UAV-02').locator('.cds--tag', { hasText: 'Low battery' }).waitFor();
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    const risks = endCheck(page).locator('.gcs-header__risk');
    await risks.nth(2).waitFor();
    expect((await risks.allTextContents()).sort()).toEqual([
      'Unresolved risk: UAV-01 · Released in flight',
      'Unresolved risk: UAV-02 · Low battery',
      'Unresolved risk: UAV-02 · Vehicle in the air',
    ]);
    await expectTidy(page, 'fleet-end-check-en-US');
    await endCheck(page).getByRole('button', { name: 'Cancel' }).click();
    await page.unrouteAll({ behavior: 'wait' });

    // Acknowledged on the second page: the first page's card goes.
    await rail(second.page, 'Live Operations & Control').click();
    await notice(second.page).getByRole('button', { name: 'Acknowledge UAV-01' }).click();
    page = first.page;
    await waitFor(async () => (await card.count()) === 0, 'UAV-01 no longer listed on the first page', 15_000);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(vehicleCommands(fleet.vehicles[1])).toEqual(['takeoff']);
    expect(errorsBesideRefusals([...first.errors, ...second.errors])).toEqual([]);
  }, 400_000);
});

describe('two vehicles with one name', () => {
  it('are told apart by their endpoints wherever the page names them', async () => {
    const fleet = await rig([1, 1]);
    const [a, b] = await devicesOf(fleet.gateway, 1, 2);
    const { page, errors } = await openPage(fleet);
    await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
    const select = page.getByRole('button', { name: `Select ${a.displayName}` });
    await select.waitFor({ timeout: 60_000 });
    await waitFor(() => select.isEnabled(), 'vehicle A selectable');
    await select.click();
    await page.getByRole('button', { name: 'Establish Connection' }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await takeOffFromBay(page, fleet.gateway, 1);

    // Another client connects the gateway to B, the other "UAV-01".
    await connectElsewhere(fleet.gateway, b);
    const leftA = `UAV-01 (${endpointOf(a)})`;
    await headerTags(page).filter({ hasText: `Released in flight: ${leftA}` }).waitFor();
    await page.locator('.gcs-toasts').getByText(new RegExp(`^${leftA.replace(/[().]/g, '\\$&')} was armed or in the air`)).waitFor();
    expect(await endCheckRisks(page)).toEqual([`Unresolved risk: ${leftA} · Released in flight`]);
    await expectTidy(page, 'same-name-en-US');

    // B flies too; a connect back to A asks about B by its endpoint, and names the one it dials.
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 30_000 });
    await takeOffFromBay(page, fleet.gateway, 1);
    await rail(page, 'Corvex Monitor').click();
    const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
    await discovery.getByRole('row', { name: new RegExp(a.displayName) }).getByRole('button', { name: 'Connect device' }).click();
    const question = discovery.getByRole('group', { name: 'Connect check' });
    await question.getByText(`releases UAV-01 (${endpointOf(b)})`, { exact: false }).waitFor();
    expect(await question.textContent()).toContain(`Dials ${endpointOf(a)}, agent 1.`);
    await expectTidy(page, 'same-name-question-en-US');
    await question.getByRole('button', { name: 'Cancel' }).click();

    // Both named at the end, each by its endpoint, and kept so in the record.
    await rail(page, 'Live Operations & Control').click();
    expect(await endCheckRisks(page)).toEqual(
      [`Unresolved risk: ${leftA} · Released in flight`, `Unresolved risk: UAV-01 (${endpointOf(b)}) · Vehicle in the air`].sort(),
    );
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    await endCheck(page).getByRole('button', { name: 'Confirm end' }).click();
    const closeout = (await page.getByRole('article', { name: 'Session Closeout' }).textContent()) ?? '';
    expect(closeout).toMatch(new RegExp(`Vehicle at closeoutUAV-01 · Armed · In the air · Altitude \\d+\\.\\d\\d m · ${endpointOf(b)}`));
    expect(closeout).toMatch(new RegExp(`Left without this stationUAV-01 · Released in flight · Armed · In the air · Altitude \\d+\\.\\d\\d m · ${endpointOf(a)}`));
    await expectTidy(page, 'same-name-post-flight-en-US');
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(vehicleCommands(fleet.vehicles[1])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 300_000);

  // Fleet: UAV-01 flies, the session moves to UAV-02, UAV-01's reports stall; back to UAV-01 and at once to UAV-02 again.
  it('a vehicle linked again and left again before its first report is not forgotten', async () => {
    const fleet = await rig([1, 2]);
    const devices = [(await discoveredDevice(fleet.gateway, 1)) as Device, (await discoveredDevice(fleet.gateway, 2)) as Device];
    const { page, errors } = await openPage(fleet);
    await enterFleet(page, devices);
    await navItem(page, 'UAV-01').click();
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByRole('button', { name: `Connect ${devices[0].displayName}` }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await takeOffFromBay(page, fleet.gateway, 1);

    await connectDevice(page, devices[1], true);
    await waitFor(async () => (await snapshotOf(fleet.gateway)).sessionVehicle?.agentId === 2, 'the session with vehicle 2', 30_000);
    await setVehicleState(fleet.vehicles[0], 'stalled');
    // UAV-02 stands on the ground: nothing is asked. Back on UAV-01, its recorded report has it in the air: asked.
    await connectDevice(page, devices[0], false);
    await waitFor(async () => (await snapshotOf(fleet.gateway)).sessionVehicle?.agentId === 1, 'the session with vehicle 1 again', 30_000);
    await connectDevice(page, devices[1], true);
    await waitFor(async () => (await snapshotOf(fleet.gateway)).sessionVehicle?.agentId === 2, 'the session with vehicle 2 again', 30_000);

    await rail(page, 'Live Operations & Control').click();
    await navItem(page, 'UAV-01').getByText('Released in flight').waitFor();
    await headerTags(page).filter({ hasText: 'Released in flight: UAV-01' }).first().waitFor();
    await navItem(page, 'UAV-02').click();
    expect(await endCheckRisks(page)).toContain('Unresolved risk: UAV-01 · Released in flight');
    await page.locator('.gcs-nav').getByRole('button', { name: /^Alpha/ }).click();
    await page.locator('.gcs-header__status').getByText('Members: 2').waitFor();
    await expectTidy(page, 'relinked-released-en-US');
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 300_000);
});

// Three ways to leave a vehicle in the air, one vehicle each, each said in its
// own words and kept in the record with where the vehicle is.
describe('a vehicle the operator leaves in the air', () => {
  let fleet: FleetRig;
  let page: Page;
  let watch: PageWatch;

  beforeAll(async () => {
    fleet = await rig([1, 2, 3]);
    watch = await openPage(fleet);
    page = watch.page;
  }, 120_000);

  const closeOut = async () => {
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    await endCheck(page).getByRole('button', { name: 'Confirm end' }).click();
    await page.getByRole('article', { name: 'Session Closeout' }).waitFor();
  };
  const backToModeSelect = async () => {
    const exit = page.getByRole('article', { name: 'Exit Check' });
    const review = exit.getByRole('button', { name: 'Mark Risk Reviewed' });
    if (await review.isVisible()) await review.click();
    await exit.getByRole('button', { name: 'Return to Mode Select' }).click();
  };
  // Single UAV, then a takeoff. With another vehicle last seen in the air, the
  // connect asks first (drawn with the press that asked it), and is confirmed.
  const fly = async (agentId: number) => {
    const { displayName } = await discoveredDevice(fleet.gateway, agentId);
    await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
    const select = page.getByRole('button', { name: `Select ${displayName}` });
    await select.waitFor({ timeout: 60_000 });
    await waitFor(() => select.isEnabled(), `${displayName} selectable`);
    await select.click();
    await page.getByRole('button', { name: 'Establish Connection' }).click();
    const asked = page.getByRole('group', { name: 'Connect check' });
    if (await asked.count()) await asked.getByRole('button', { name: 'Confirm connect' }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await takeOffFromBay(page, fleet.gateway, agentId);
  };
  const recentCodes = () => page.getByRole('article', { name: 'Recent Events & Operation Records' }).locator('td:nth-child(2)').allTextContents();
  const recordOf = async (agentId: number) => (await snapshotOf(fleet.gateway)).vehiclesLeft.find((r) => r.key.startsWith(`${agentId}@`));

  it('by ending the session: said as left when the session ended, never as a lost link', async () => {
    await fly(1);
    await closeOut();
    await headerTags(page).filter({ hasText: 'Left in flight when the session ended: UAV-01' }).waitFor();
    expect((await page.locator('.gcs-toasts').textContent()) ?? '').not.toMatch(/link/i);
    expect((await page.locator('.gcs-stage--post-flight').textContent()) ?? '').not.toMatch(/link lost/i);
    const codes = await recentCodes();
    expect(codes).toContain('LINK-413');
    expect(codes).not.toContain('LINK-410');
    expect(await recordOf(1)).toMatchObject({ cause: 'session-ended', inAir: true });
    await expectTidy(page, 'session-ended-en-US');
    await backToModeSelect();
  }, 240_000);

  it('by a Stop: said as stopped by the operator; the record keeps its route and endpoint and says where to reconnect', async () => {
    const device = (await discoveredDevice(fleet.gateway, 2)) as Device;
    await fly(2);
    await rail(page, 'Corvex Monitor').click();
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm stop' }).click();
    await rail(page, 'Live Operations & Control').click();
    await headerTags(page).filter({ hasText: 'Stopped by the operator in flight: UAV-02' }).waitFor();
    expect(await headerTags(page).filter({ hasText: 'Link lost' }).count()).toBe(0);
    await bay(page).locator('.gcs-live-status__stopped').getByText('Link stopped').waitFor();
    expect(await recordOf(2)).toMatchObject({ cause: 'stopped', inAir: true });
    await expectTidy(page, 'stopped-en-US');

    await closeOut();
    const archived = (await page.getByRole('article', { name: 'Session Closeout' }).textContent()) ?? '';
    expect(archived).toContain('Connection routeCorvex broadcast');
    expect(archived).toContain(`Endpoint${endpointOf(device)}`);
    expect(archived).toContain(`Next stepReconnect to ${endpointOf(device)}, then land or disarm the vehicle`);
    expect(archived).toMatch(new RegExp(`Vehicle at closeoutUAV-02 · Armed · In the air · Altitude \\d+\\.\\d\\d m · Stopped by the operator in flight · ${endpointOf(device)}`));
    await expectTidy(page, 'stopped-post-flight-en-US');
    await backToModeSelect();
  }, 240_000);

  it('by a lost link: a notice with its endpoint and Acknowledge, and the bay says its state is the last known', async () => {
    const device = (await discoveredDevice(fleet.gateway, 3)) as Device;
    await fly(3);
    const identity = () => bay(page).locator('.gcs-bay__identity').textContent();
    expect(await identity()).toBe('UAV-03 · Mission active');
    fleet.vehicles[2].kill('SIGKILL');
    await headerTags(page).filter({ hasText: 'Link lost in flight: UAV-03' }).waitFor({ timeout: 30_000 });
    await notice(page).getByText(new RegExp(`^UAV-03 at ${endpointOf(device)}: Link lost in flight\\. Last report \\(\\d+ s ago\\): Armed · In the air`)).waitFor();
    await waitFor(async () => (await identity()) === 'UAV-03 · Last known: Mission active', 'the bay to say the last known state');
    await bay(page).getByText('Last known state; the link no longer delivers it.').waitFor();
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, 0));
    await expectTidy(page, 'link-lost-en-US');
    // The same in the other locales: their own words, laid out whole.
    for (const [locale, texts] of [['zh-CN', zhCN], ['uk-UA', ukUA]] as const) {
      await switchLocale(page, locale);
      const loss = texts.shell.stationLoss['link-lost'].inFlight;
      await headerTags(page).filter({ hasText: texts.shell.header.withoutStation.replace('{{loss}}', loss).replace('{{droneId}}', 'UAV-03') }).waitFor();
      await bay(page).locator('.gcs-bay__identity').getByText(texts.shell.objectPanel.commandBay.lastKnown.replace('{{phase}}', texts.shell.objectPanel.commandBay.phase['mission-active']), { exact: false }).waitFor();
      await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, 0));
      await expectTidy(page, `link-lost-${locale}`);
    }
    await switchLocale(page, 'en-US');

    await notice(page).getByRole('button', { name: 'Acknowledge UAV-03' }).click();
    await waitFor(async () => (await headerTags(page).filter({ hasText: 'Link lost in flight: UAV-03' }).count()) === 0, 'its header tag gone');
    expect(await notice(page).getByText(/^UAV-03 /).count()).toBe(0);
    expect(await recordOf(3)).toBeUndefined();
    expect(vehicleCommands(fleet.vehicles[2])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(watch.errors)).toEqual([]);
  }, 240_000);
});

// A Stop of another client, or the End Session of another page, cuts the link
// this page flies on: said as done elsewhere, with a toast, never as this
// page's own act.
describe('a vehicle another page or client leaves in the air', () => {
  it.each([
    ['another client\'s Stop', 'operator', 'Stopped from another page or client in flight', 'stopped-elsewhere'],
    ['another page\'s End Session', 'session-end', 'Left in flight when another page ended the session', 'session-ended-elsewhere'],
  ])('%s', async (_name, reason, words, shot) => {
    const fleet = await rig([1]);
    const { page, errors } = await openPage(fleet);
    await flyInSingleUav(page, fleet.gateway, 1);
    expect((await postApi(fleet.gateway, '/corvex/stop', { reason })).status).toBe(200);
    await headerTags(page).filter({ hasText: `${words}: UAV-01` }).waitFor();
    await page.locator('.gcs-toasts').getByText('UAV-01 was armed or in the air when another page or client ended its link').waitFor();
    await notice(page).getByText(new RegExp(`^UAV-01 at 127\\.0\\.0\\.1:\\d+: ${words}\\.`)).waitFor();
    await expectTidy(page, shot);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});
