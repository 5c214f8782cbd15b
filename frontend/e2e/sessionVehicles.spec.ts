import { createSocket } from 'node:dgram';
import { createServer, type AddressInfo, type Socket } from 'node:net';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import zhCN from '../src/locales/zh-CN.json';
import {
  discoveredDevice,
  errorsBesideRefusals,
  flyInSingleUav,
  gatewaySnapshot,
  openPageIn,
  postApi,
  screenshots,
  startFleetRig,
  switchLocale,
  takeOffFromBay,
  tidyScreens,
  vehicleCommands,
  waitFor,
  type FleetRig,
  type Gateway,
} from './harness';

// Which vehicle the page names while the session moves between vehicles, and the
// vehicles it leaves in the air: another client's connect, a switch, a connect to
// a vehicle that never answers, a stop, a link that drops. Commands are counted
// where they land: at the simulated vehicles.

const shot = screenshots('session-vehicles');
const expectTidy = tidyScreens('session-vehicles');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

// Vehicles 1 and 2 (UAV-01 and UAV-02), announcing to the gateway, and Chromium.
async function rig(): Promise<FleetRig> {
  const started = await startFleetRig([1, 2]);
  stops.push(() => started.stop());
  return started;
}

// A vehicle that announces itself and accepts TCP, but never answers: a connect
// to it waits until the monitor gives up.
async function startSilentVehicle(discoveryPort: number, agentId: number): Promise<string> {
  const held: Socket[] = [];
  const server = createServer((socket) => held.push(socket));
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const udp = createSocket('udp4');
  await new Promise<void>((done) => udp.bind(0, '127.0.0.1', () => done()));
  const endpointId = `q${agentId}`.padEnd(5, '0');
  const name = `ostrale_uav${agentId}_${endpointId}`;
  const startedAtMs = Date.now();
  let sequence = 0;
  const announce = () => {
    const lines = {
      endpoint_id: endpointId, display_name: name, display_name_prefix: 'ostrale_uav', agent_type: 'uav', agent_id: agentId,
      role: 'vehicle', node_name: 'silent', tcp_listen_port: (server.address() as AddressInfo).port, udp_bind_port: 1,
      protocol_version: '0.1.0', capabilities: '', started_at_ms: startedAtMs, sequence: (sequence += 1), discovery_period_ms: 500,
    };
    const text = ['CORVEX_ENDPOINT_DISCOVERY_V1', ...Object.entries(lines).map(([key, value]) => `${key}=${value}`), ''].join('\n');
    udp.send(text, discoveryPort, '127.0.0.1');
  };
  announce();
  const timer = setInterval(announce, 500);
  stops.push(async () => {
    clearInterval(timer);
    udp.close();
    for (const socket of held) socket.destroy();
    await new Promise<void>((done) => server.close(() => done()));
  });
  return name;
}

interface Snapshot {
  config: Record<string, unknown> & { agentId: number };
  peerReady: boolean;
  sessionVehicle: { agentId: number; remoteTcpPort: number } | null;
  vehicleTelemetry: { sourceId: number; armed: boolean; landedState: number; zM: number } | null;
}

const snapshotOf = (gateway: Gateway) => gatewaySnapshot<Snapshot>(gateway);
const device = discoveredDevice;
const endpointOf = (d: { tcpListenPort: number }) => `127.0.0.1:${d.tcpListenPort}`;
const bay = (page: Page) => page.locator('.gcs-bay');
const panel = (page: Page) => page.locator('.gcs-object-panel');
const headerTags = (page: Page) => page.locator('.gcs-header__status .cds--tag');
const rail = (page: Page, name: string) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name });
const navItems = (page: Page) => page.locator('.gcs-nav__item');
const navItem = (page: Page, title: string) => navItems(page).filter({ has: page.locator('.gcs-nav__title', { hasText: new RegExp(`^${title}`) }) });
const texts = (page: Page, selector: string) => page.locator(selector).allTextContents();

// Multi-UAV, both vehicles chosen; the operations workspace with UAV-01 in focus.
async function enterFleet(page: Page, gateway: Gateway): Promise<void> {
  await page.getByRole('button', { name: 'Confirm Multi-UAV / Fleet Operation' }).click();
  for (const agentId of [1, 2]) {
    const select = page.getByRole('button', { name: `Select ${(await device(gateway, agentId)).displayName}` });
    await select.waitFor({ timeout: 60_000 });
    await waitFor(() => select.isEnabled(), `vehicle ${agentId} selectable`);
    await select.click();
  }
  await page.getByRole('button', { name: 'Establish Connection' }).click();
  await rail(page, 'Live Operations & Control').click();
  await navItem(page, 'UAV-01').click();
}

// In the Corvex Monitor, "Connect device" on the listed vehicle, confirming the question a flying vehicle asks.
async function connectDevice(page: Page, name: string): Promise<void> {
  await rail(page, 'Corvex Monitor').click();
  const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
  await discovery.getByRole('row', { name: new RegExp(name) }).getByRole('button', { name: 'Connect device' }).click();
  await discovery.getByRole('group', { name: 'Connect check' }).getByRole('button', { name: 'Confirm connect' }).click();
}

describe('another client connects the gateway to vehicle 2 while vehicle 1 flies', () => {
  it('names vehicle 2 as the session\'s, says vehicle 1 was released in the air and that the Land awaiting confirmation was not sent, and closes out with both', async () => {
    const { gateway, browser, vehicles } = await rig();
    const [one, two] = [await device(gateway, 1), await device(gateway, 2)];
    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await flyInSingleUav(page, gateway, 1);
    await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
    await bay(page).getByRole('button', { name: 'Confirm Land' }).waitFor();

    // A second client, by plain HTTP, with the runtime's own settings.
    const { config } = await snapshotOf(gateway);
    const answer = await postApi(gateway, '/corvex/connect', { ...config, remoteIp: '127.0.0.1', remoteTcpPort: two.tcpListenPort, agentId: 2 });
    expect(answer.status, await answer.clone().text()).toBe(200);

    await headerTags(page).filter({ hasText: 'Released in flight: UAV-01' }).waitFor();
    expect(await page.locator('.gcs-header__status .cds--tag--red', { hasText: 'Released in flight: UAV-01' }).count()).toBe(1);
    await bay(page).locator('.gcs-bay__identity').getByText(/^UAV-02 · /).waitFor();
    await bay(page).locator('.gcs-bay__device').getByText(two.displayName).waitFor();
    expect((await texts(page, '.gcs-bay__device')).join(' ')).not.toContain(one.displayName);
    const notSent = panel(page).locator('.gcs-bay__unsent');
    await notSent.getByText('Land for UAV-01 was not sent: the session moved to another vehicle before it was confirmed.').waitFor();
    const left = panel(page).getByRole('region', { name: 'Without this station' });
    await left.getByText(new RegExp(`^UAV-01 at ${endpointOf(one)}: Released in flight\\. Last report \\(\\d+ s ago\\): Armed · In the air · Altitude \\d+\\.\\d\\d m\\.`)).waitFor();
    // The 3D view keeps it where it was last reported, marked so, whether or not vehicle 2 has reported yet.
    await page.locator('.gcs-viewport__lost-tag').getByText('Released in flight · last known position').waitFor();
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, 0));
    await expectTidy(page, 'released-en-US');
    await switchLocale(page, 'zh-CN');
    await headerTags(page).filter({ hasText: zhCN.shell.header.withoutStation.replace('{{loss}}', zhCN.shell.stationLoss.released.inFlight).replace('{{droneId}}', 'UAV-01') }).waitFor();
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, 0));
    await expectTidy(page, 'released-zh-CN');
    await switchLocale(page, 'en-US');

    // The end-session check names the vehicle left in the air and the session's own route.
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    const check = page.getByRole('group', { name: 'End session check' });
    expect(await check.locator('.gcs-header__risk').allTextContents()).toEqual(['Unresolved risk: UAV-01 · Released in flight']);
    expect(await check.textContent()).toContain(`Connection source: Corvex broadcast ${endpointOf(two)}`);
    await shot(page, 'released-end-check-en-US');
    await check.getByRole('button', { name: 'Confirm end' }).click();

    // The record: the session's vehicle 2 as its route, vehicle 1 with where to reach it again.
    const closeout = page.getByRole('article', { name: 'Session Closeout' });
    await closeout.waitFor();
    const archived = (await closeout.textContent()) ?? '';
    expect(archived).toContain(`Endpoint${endpointOf(two)}`);
    expect(archived).toContain(`Broadcast device${two.displayName}`);
    expect(archived).toMatch(new RegExp(`Left without this stationUAV-01 · Released in flight · Armed · In the air · Altitude \\d+\\.\\d\\d m · ${endpointOf(one)}`));
    const exit = page.getByRole('article', { name: 'Exit Check' });
    await exit.getByText('Risk review incomplete').waitFor();
    expect(await exit.getByRole('button', { name: 'Return to Mode Select' }).isDisabled()).toBe(true);
    await expectTidy(page, 'released-post-flight-en-US');

    // No Land reached either vehicle.
    expect(vehicleCommands(vehicles[0])).toEqual(['takeoff']);
    expect(vehicleCommands(vehicles[1])).toEqual([]);
    expect(errorsBesideRefusals(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});

describe('a connect to a vehicle that never answers while vehicle 1 flies', () => {
  it('keeps naming vehicle 1 as the session\'s, names the one dialled only as being connected to, and after a Stop during a connect names no vehicle never linked', async () => {
    const { gateway, browser } = await rig();
    const one = await device(gateway, 1);
    const silent = await startSilentVehicle(gateway.discoveryPort, 3);
    await device(gateway, 3);
    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await flyInSingleUav(page, gateway, 1);

    // While the connect waits for an answer: the session, its vehicle and its route stay vehicle 1's.
    await connectDevice(page, silent);
    await rail(page, 'Live Operations & Control').click();
    await waitFor(async () => (await snapshotOf(gateway)).config.agentId === 3, 'vehicle 3 selected and dialled');
    await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
    expect(await texts(page, '.gcs-bay__device')).toEqual([`Broadcast device: ${one.displayName}`, `Connecting to: ${silent}`]);
    expect(await bay(page).locator('.gcs-bay__identity').textContent()).toBe('UAV-01 · Mission active');
    const dialling = bay(page).locator('.gcs-bay__dialling');
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    const check = page.getByRole('group', { name: 'End session check' });
    expect(await check.textContent()).toContain(`Connection source: Corvex broadcast ${endpointOf(one)}`);
    await expectTidy(page, 'dialling-en-US');
    await check.getByRole('button', { name: 'Cancel' }).click();

    // The connect gives up; the record still names vehicle 1, and nothing is dialled any more.
    await bay(page).locator('.gcs-live-status__failure').waitFor({ timeout: 20_000 });
    expect(await dialling.count()).toBe(0);
    expect(await texts(page, '.gcs-bay__device')).toEqual([`Broadcast device: ${one.displayName}`]);
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    expect(await check.textContent()).toContain(`Connection source: Corvex broadcast ${endpointOf(one)}`);
    await check.getByRole('button', { name: 'Cancel' }).click();
    expect((await snapshotOf(gateway)).sessionVehicle?.agentId).toBe(1);

    // Again, and the operator stops the link during the connect: vehicle 1 is the one left in the air, stopped by the operator.
    await connectDevice(page, silent);
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm stop' }).click();
    await waitFor(async () => !(await snapshotOf(gateway)).peerReady, 'the link stopped');
    await rail(page, 'Live Operations & Control').click();
    await headerTags(page).filter({ hasText: 'Stopped by the operator in flight: UAV-01' }).waitFor();
    expect(await bay(page).locator('.gcs-bay__identity').textContent()).toMatch(/^UAV-01 · /);
    expect((await page.locator('.gcs-header__status').textContent()) ?? '').not.toContain('UAV-03');
    expect((await bay(page).textContent()) ?? '').not.toContain(silent);
    await expectTidy(page, 'stopped-while-dialling-en-US');
    expect(errorsBesideRefusals(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});

describe('a fleet session switching between two flying vehicles', () => {
  it('lists each vehicle once, by its own name, keeps the one it left in the air as released, and closes out naming both', async () => {
    const { gateway, browser, vehicles } = await rig();
    const [one, two] = [await device(gateway, 1), await device(gateway, 2)];
    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await enterFleet(page, gateway);
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByRole('button', { name: `Connect ${one.displayName}` }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await takeOffFromBay(page, gateway, 1);

    // To UAV-02: UAV-01 stays listed, released in the air; one entry per name.
    await connectDevice(page, two.displayName);
    await waitFor(async () => (await snapshotOf(gateway)).sessionVehicle?.agentId === 2, 'the session with vehicle 2', 30_000);
    await rail(page, 'Live Operations & Control').click();
    const uav1 = navItem(page, 'UAV-01');
    await uav1.getByText('Released in flight').waitFor();
    await bay(page).locator('.gcs-bay__identity').getByText(/^UAV-02 · /).waitFor();
    const titles = async () => (await texts(page, '.gcs-nav__item .gcs-nav__title')).filter((title) => title.startsWith('UAV'));
    expect((await titles()).map((title) => title.slice(0, 6)).sort()).toEqual(['UAV-01', 'UAV-02']);
    expect(await uav1.locator('.gcs-sample-mark').count()).toBe(0);
    // The header's route is the session's, poll after poll.
    for (let poll = 0; poll < 6; poll += 1) {
      await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
      const strip = (await page.locator('.gcs-header__status').textContent()) ?? '';
      expect(strip).toContain(`Corvex broadcast ${endpointOf(two)}`);
      expect(strip).not.toContain(endpointOf(one));
    }
    await expectTidy(page, 'fleet-switched-en-US');

    // UAV-02 flies too, then back to UAV-01: UAV-02 is the released one, never a placeholder on the ground.
    await takeOffFromBay(page, gateway, 2);
    await connectDevice(page, one.displayName);
    await waitFor(async () => (await snapshotOf(gateway)).sessionVehicle?.agentId === 1, 'the session with vehicle 1 again', 30_000);
    await rail(page, 'Live Operations & Control').click();
    const uav2 = navItem(page, 'UAV-02');
    await uav2.getByText('Released in flight').waitFor();
    await bay(page).locator('.gcs-bay__identity').getByText(/^UAV-01 · /).waitFor();
    const released = (await uav2.textContent()) ?? '';
    expect(released).not.toContain('Takeoff');
    expect(await uav2.locator('.gcs-sample-mark').count()).toBe(0);
    expect((await uav1.textContent()) ?? '').not.toContain('Released in flight');
    expect((await titles()).map((title) => title.slice(0, 6)).sort()).toEqual(['UAV-01', 'UAV-02']);
    await uav2.click();
    // Its state is the last it reported: no longer received.
    expect(await bay(page).locator('.gcs-bay__identity').textContent()).toBe('UAV-02 · Last known: Mission active');
    await expectTidy(page, 'fleet-switched-back-en-US');

    // With UAV-01 in the air again under this station, both are named at the end.
    await waitFor(async () => (await snapshotOf(gateway)).vehicleTelemetry?.landedState === 2, 'vehicle 1 reporting in the air');
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    const check = page.getByRole('group', { name: 'End session check' });
    await check.getByText('Unresolved risk: UAV-01 · Vehicle in the air').waitFor();
    expect((await check.locator('.gcs-header__risk').allTextContents()).sort()).toEqual(
      ['Unresolved risk: UAV-01 · Vehicle in the air', 'Unresolved risk: UAV-02 · Released in flight'].sort(),
    );
    expect(await check.textContent()).toContain(`Connection source: Corvex broadcast ${endpointOf(one)}`);
    await shot(page, 'fleet-end-check-en-US');
    await check.getByRole('button', { name: 'Confirm end' }).click();
    const closeout = (await page.getByRole('article', { name: 'Session Closeout' }).textContent()) ?? '';
    expect(closeout).toMatch(/Vehicle at closeoutUAV-01 · Armed · In the air/);
    expect(closeout).toMatch(new RegExp(`Left without this stationUAV-02 · Released in flight · Armed · In the air · Altitude \\d+\\.\\d\\d m · ${endpointOf(two)}`));
    expect(closeout).toContain(`Endpoint${endpointOf(one)}`);
    await expectTidy(page, 'fleet-post-flight-en-US');
    expect(vehicleCommands(vehicles[0])).toEqual(['takeoff']);
    expect(vehicleCommands(vehicles[1])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
    await page.context().close();
  }, 300_000);
});

describe('a loss seen from another vehicle\'s bay', () => {
  it('is said at once by the lost vehicle\'s card, the focused bay and the end-session check', async () => {
    const { gateway, browser, vehicles } = await rig();
    const one = await device(gateway, 1);
    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await enterFleet(page, gateway);
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByRole('button', { name: `Connect ${one.displayName}` }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await takeOffFromBay(page, gateway, 1);
    await navItem(page, 'UAV-02').click();
    await page.getByRole('button', { name: 'End Session', exact: true }).click();

    // Everything read in the first frame whose header names the loss.
    const firstFrame = page.waitForFunction(
      () => {
        const read = (selector: string) => [...document.querySelectorAll(selector)].map((el) => el.textContent ?? '');
        const header = read('.gcs-header__status .cds--tag');
        if (!header.includes('Link lost in flight: UAV-01')) return null;
        const card = [...document.querySelectorAll('.gcs-nav__item')].find((el) => el.querySelector('.gcs-nav__title')?.textContent?.startsWith('UAV-01'));
        return {
          card: card?.textContent ?? '',
          greenOnCard: [...(card?.querySelectorAll('.cds--tag--green') ?? [])].map((el) => el.textContent ?? ''),
          bay: read('.gcs-object-panel .gcs-live-status').join(' '),
          risks: read('.gcs-header__end-gate .gcs-header__risk'),
        };
      },
      null,
      { polling: 10, timeout: 30_000 },
    );
    vehicles[0].kill('SIGKILL');
    const seen = (await (await firstFrame).jsonValue()) as { card: string; greenOnCard: string[]; bay: string; risks: string[] };
    expect(seen.card).toContain('Link lost in flight');
    expect(seen.greenOnCard).toEqual([]);
    expect(seen.bay).toContain('No vehicle is linked: UAV-01 · Link lost in flight.');
    expect(seen.bay).not.toContain('Live status is shown only for the linked vehicle');
    expect(seen.risks).toEqual(['Unresolved risk: UAV-01 · Link lost in flight']);
    await expectTidy(page, 'loss-from-another-bay-en-US');
    await switchLocale(page, 'zh-CN');
    await page
      .locator('.gcs-object-panel .gcs-live-status')
      .getByText(zhCN.shell.objectPanel.liveStatus.unlinked.lost.replace('{{droneId}}', 'UAV-01').replace('{{loss}}', zhCN.shell.stationLoss['link-lost'].inFlight))
      .waitFor();
    await expectTidy(page, 'loss-from-another-bay-zh-CN');
    expect(errorsBesideRefusals(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});
