import { createSocket, type Socket } from 'node:dgram';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import zhCN from '../src/locales/zh-CN.json';
import {
  discoveredDevice,
  enabledFlightControls,
  enterLiveSession,
  errorsBesideRefusals,
  flyInSingleUav,
  gatewaySnapshot,
  postApi,
  tidyScreens,
  vehicleHellos,
  vehicleReleases,
  freeTcpPort,
  openPageIn,
  setVehicleState,
  startGateway,
  startRuntimeOnFreePorts,
  startVehicle,
  startVehicleRig,
  switchLocale,
  vehicleCommands,
  waitFor,
  type Gateway,
  type VehicleRig,
} from './harness';

// The page around a vehicle whose state went stale or whose link went, and a
// connect made while it flies. Commands, hellos and releases are counted where
// they land: at the simulated vehicle.

const expectTidy = tidyScreens('lost-vehicle');
const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

async function rig(): Promise<VehicleRig> {
  const started = await startVehicleRig();
  stops.push(() => started.stop());
  return started;
}

interface Snapshot {
  config: { udpBindPort: number };
  peerReady: boolean;
  sessionId: number;
  authorityState: string;
  telemetryFresh: boolean;
  sessionVehicle: { agentId: number } | null;
  vehicleTelemetry: { sourceId: number; armed: boolean; landedState: number; zM: number } | null;
}

const snapshotOf = (gateway: Gateway) => gatewaySnapshot<Snapshot>(gateway);
const deviceName = async (gateway: Gateway, agentId: number) => (await discoveredDevice(gateway, agentId)).displayName;
const bay = (page: Page) => page.locator('.gcs-bay');
const liveTags = (page: Page) => bay(page).locator('.gcs-live-status__tags .cds--tag');
const rail = (page: Page, name: string) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name });

describe('a vehicle in the air whose state stalls while its link goes on', () => {
  it('still lands on the operator\'s command, counted at the vehicle, while takeoff and the go-to form stay locked', async () => {
    const { gateway, vehicle, browser } = await rig();
    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await flyInSingleUav(page, gateway, 7);
    const held = await snapshotOf(gateway);

    await setVehicleState(vehicle, 'stalled');
    await liveTags(page).filter({ hasText: 'Telemetry stale' }).waitFor({ timeout: 15_000 });
    expect(await enabledFlightControls(page)).toEqual(['Return', 'Land']);
    await bay(page).locator('.gcs-bay__stale').getByText('Telemetry stale').waitFor();
    expect(await bay(page).locator('.gcs-bay__conclusion').textContent()).toBe('Telemetry stale');
    await switchLocale(page, 'zh-CN');
    await bay(page).locator('.gcs-bay__stale').getByText(zhCN.shell.objectPanel.commandGroups.staleRecovery).waitFor();
    await expectTidy(page, 'stale-recovery-zh-CN');
    await switchLocale(page, 'en-US');
    await expectTidy(page, 'stale-recovery-en-US');

    await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
    const confirmation = bay(page).locator('.gcs-bay__confirm');
    await confirmation.getByText(enUS.shell.objectPanel.commandConfirm.staleState.replace('{{command}}', 'Land')).waitFor();
    await expectTidy(page, 'stale-land-confirmation-en-US');
    await confirmation.getByRole('button', { name: 'Confirm Land' }).click();
    await waitFor(() => vehicleCommands(vehicle).includes('land'), 'the land command at the vehicle', 15_000);
    expect(vehicleCommands(vehicle)).toEqual(['takeoff', 'land']);
    expect(await enabledFlightControls(page)).not.toContain('Takeoff');
    const during = await snapshotOf(gateway);
    expect([during.sessionId, during.peerReady, during.authorityState]).toEqual([held.sessionId, true, 'CONTROLLER']);

    // Its state comes back: the landing it flew confirms the command.
    await setVehicleState(vehicle, 'resumed');
    await page.locator('.gcs-command-status').getByText('Executed').waitFor({ timeout: 60_000 });
    expect(vehicleCommands(vehicle)).toEqual(['takeoff', 'land']);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 240_000);
});

describe('a vehicle in the air whose link goes', () => {
  it('never shows live telemetry beside a lost session, and a connect then says the link is already lost', async () => {
    const { gateway, vehicle, browser } = await rig();
    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await flyInSingleUav(page, gateway, 7);

    // The first picture with the session down, taken as it is drawn: the monitor
    // still calls the last state fresh for about 2.5 s after the kill.
    const tagsWhenDown = page.waitForFunction(
      () => {
        const texts = (selector: string) => [...document.querySelectorAll(selector)].map((tag) => tag.textContent ?? '');
        const live = texts('.gcs-bay .gcs-live-status__tags .cds--tag');
        return live[0] === 'Disconnected' ? { live, header: texts('.gcs-header__status .cds--tag') } : null;
      },
      null,
      { polling: 10, timeout: 30_000 },
    );
    vehicle.kill('SIGKILL');
    const seen = (await (await tagsWhenDown).jsonValue()) as { live: string[]; header: string[] };
    expect(seen.live).toContain('Telemetry stale');
    expect(seen.live).not.toContain('Live telemetry');
    expect(seen.header).toContain('Disconnected');
    expect(seen.header).not.toContain('Live telemetry');
    await expectTidy(page, 'link-lost-tags-en-US');

    // Another vehicle: the question is a connect's, and the link it would end is already gone.
    const other = await startVehicle(gateway.discoveryPort, 8);
    stops.push(async () => {
      other.kill('SIGINT');
    });
    await rail(page, 'Corvex Monitor').click();
    const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
    const otherName = await deviceName(gateway, 8);
    await discovery.getByRole('row', { name: new RegExp(otherName) }).getByRole('button', { name: 'Connect device' }).click();
    const question = discovery.getByRole('group', { name: 'Connect check' });
    // Says how its link went, as the gateway records it.
    const afterLoss = enUS.shell.corvexMonitor.connectCheck.copy.afterLoss.replace('{{droneId}}', 'UAV-07').replace('{{loss}}', enUS.shell.stationLoss['link-lost'].inFlight);
    await question.getByText(afterLoss).waitFor();
    expect(await question.textContent()).not.toContain(enUS.shell.corvexMonitor.stopCheck.copy);
    await question.getByRole('button', { name: 'Confirm connect' }).waitFor();
    await expectTidy(page, 'connect-after-loss-en-US');
    await question.getByRole('button', { name: 'Cancel' }).click();
    await switchLocale(page, 'zh-CN');
    const zhDiscovery = page.getByRole('region', { name: zhCN.shell.corvexMonitor.discovery.ariaLabel });
    await zhDiscovery.getByRole('row', { name: new RegExp(otherName) }).getByRole('button', { name: zhCN.shell.corvexMonitor.buttons.connectDevice }).click();
    const asked = zhDiscovery.getByRole('group', { name: zhCN.shell.corvexMonitor.connectCheck.ariaLabel });
    await asked.getByText(zhCN.shell.corvexMonitor.connectCheck.copy.afterLoss.replace('{{droneId}}', 'UAV-07').replace('{{loss}}', zhCN.shell.stationLoss['link-lost'].inFlight)).waitFor();
    await expectTidy(page, 'connect-after-loss-zh-CN');
    await asked.getByRole('button', { name: zhCN.shell.corvexMonitor.buttons.cancel }).click();
    expect(vehicleHellos(other)).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 240_000);
});

// A text of the catalogue, with its values put in.
const text = (catalogue: typeof enUS, path: string, values: Record<string, string> = {}): string => {
  const found = path.split('.').reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], catalogue) as string;
  return Object.entries(values).reduce((out, [key, value]) => out.replaceAll(`{{${key}}}`, value), found);
};

describe('a manual connect while a vehicle flies', () => {
  it('to a port where nothing answers keeps the flying vehicle\'s session, control and state', async () => {
    const { gateway, vehicle, browser } = await rig();
    const first = await openPageIn({ gateway, browser }, 'en-US');
    await flyInSingleUav(first.page, gateway, 7);
    await first.page.context().close();
    const held = await snapshotOf(gateway);
    const hellosBefore = vehicleHellos(vehicle).length;
    // Nothing listens on a port the system handed out and took back.
    const deadPort = await freeTcpPort();

    // A page opened afresh on the gateway, in each locale, enters the endpoint by hand: once
    // while the page's scan refreshes the snapshot, once after the scan has ended.
    for (const [locale, texts, afterScan] of [['zh-CN', zhCN, false], ['en-US', enUS, true]] as const) {
      const { page, errors } = await openPageIn({ gateway, browser }, locale);
      const entry = 'shell.entry.connection';
      const mode = 'shell.entry.modeSelect.options.single-uav';
      await page.getByRole('button', { name: `${text(texts, `${mode}.cta`)} ${text(texts, `${mode}.title`)}` }).click();
      await page.locator('.gcs-stage__linked').waitFor({ timeout: 20_000 });
      if (afterScan) await page.getByRole('button', { name: text(texts, `${entry}.discoveryStatus.rescan`) }).waitFor({ timeout: 30_000 });
      await page.getByRole('button', { name: text(texts, `${entry}.manualModal.open`) }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel(text(texts, `${entry}.fields.remoteIp`)).fill('127.0.0.1');
      await dialog.getByLabel(text(texts, `${entry}.fields.corvexPort`)).fill(String(deadPort));
      await dialog.getByRole('button', { name: text(texts, `${entry}.actions.connect`) }).click();

      // The runtime goes on: the question says the flying vehicle is released only once the new one answers.
      const question = page.getByRole('group', { name: text(texts, 'shell.corvexMonitor.connectCheck.ariaLabel') });
      await question.getByText(text(texts, 'shell.corvexMonitor.connectCheck.copy.keeps', { droneId: 'UAV-07' })).waitFor();
      await expectTidy(page, `manual-connect-question-${locale}`);
      await question.getByRole('button', { name: text(texts, 'shell.corvexMonitor.buttons.confirmConnect') }).click();

      const failure = bay(page).locator('.gcs-live-status__failure');
      await failure.getByText(text(texts, 'shell.objectPanel.liveStatus.linkFailure.sessionKept')).waitFor({ timeout: 20_000 });
      await bay(page).getByText(text(texts, 'shell.objectPanel.liveStatus.authority.confirmed')).waitFor();
      await liveTags(page).filter({ hasText: text(texts, 'shell.objectPanel.liveStatus.telemetry.live') }).waitFor();
      await expectTidy(page, `manual-connect-failed-${locale}`);

      // At the vehicle: no release and no new hello; at the gateway: the same session, its control and its state.
      expect(vehicleReleases(vehicle)).toEqual([]);
      expect(vehicleHellos(vehicle)).toHaveLength(hellosBefore);
      const after = await snapshotOf(gateway);
      expect({ sessionId: after.sessionId, peerReady: after.peerReady, authority: after.authorityState, fresh: after.telemetryFresh })
        .toEqual({ sessionId: held.sessionId, peerReady: true, authority: 'CONTROLLER', fresh: true });
      expect(after.sessionVehicle?.agentId).toBe(7);
      expect(after.vehicleTelemetry).toMatchObject({ sourceId: 7, armed: true, landedState: 2 });
      expect(errorsBesideRefusals(errors)).toEqual([]);
      await page.context().close();
    }
    expect(vehicleCommands(vehicle)).toEqual(['takeoff']);
  }, 240_000);
});

describe('control another station holds', () => {
  it('is refused at "Get control", and the bay says why', async () => {
    const { gateway, browser } = await rig();
    const device = await discoveredDevice(gateway, 7);
    // A second gateway connects to the vehicle and takes its control first.
    const other = await startGateway();
    stops.push(() => other.stop());
    await startRuntimeOnFreePorts(other);
    const config = (await snapshotOf(other)).config;
    const connected = await postApi(other, '/corvex/connect', { ...config, remoteIp: '127.0.0.1', remoteTcpPort: device.tcpListenPort, agentId: 7 });
    expect(connected.status, await connected.clone().text()).toBe(200);
    expect((await postApi(other, '/corvex/authority/request')).status).toBe(200);

    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await enterLiveSession(page);
    for (const [locale, texts] of [['en-US', enUS], ['zh-CN', zhCN]] as const) {
      await switchLocale(page, locale);
      await bay(page).getByRole('button', { name: text(texts, 'shell.objectPanel.actions.getControl') }).click();
      const refusal = bay(page).locator('.gcs-bay__refusal');
      await refusal.getByText(text(texts, 'shell.objectPanel.authorityRefusal.reasons.held')).waitFor({ timeout: 20_000 });
      expect(await refusal.textContent()).toContain('authority-held');
      await expectTidy(page, `control-held-elsewhere-${locale}`);
    }
    expect((await snapshotOf(other)).authorityState).toBe('CONTROLLER');
    expect(errorsBesideRefusals(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});

describe('a link that cannot start', () => {
  it('says why in the live status, where the operator is', async () => {
    const { gateway, browser } = await rig();
    await discoveredDevice(gateway, 7);
    // Another program takes the link's UDP port while the runtime is stopped.
    const { udpBindPort } = (await snapshotOf(gateway)).config;
    expect((await postApi(gateway, '/corvex/stop')).status).toBe(200);
    const holder: Socket = createSocket('udp4');
    await new Promise<void>((done, fail) => {
      holder.once('error', fail);
      holder.bind(udpBindPort, '0.0.0.0', () => done());
    });
    stops.push(() => new Promise<void>((done) => holder.close(() => done())));

    const { page, errors } = await openPageIn({ gateway, browser }, 'en-US');
    await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
    const select = page.getByRole('button', { name: /^Select / });
    await select.first().waitFor({ timeout: 60_000 });
    await select.first().click();
    await page.getByRole('button', { name: 'Establish Connection' }).click();
    const failure = bay(page).locator('.gcs-live-status__failure');
    await failure.getByText('The link did not start').waitFor({ timeout: 30_000 });
    const reason = (await failure.textContent()) ?? '';
    expect(reason.replace('The link did not start', '').trim()).not.toBe('');
    await expectTidy(page, 'link-not-started-en-US');
    await switchLocale(page, 'zh-CN');
    await failure.getByText(zhCN.shell.objectPanel.liveStatus.linkFailure.notStarted).waitFor();
    await expectTidy(page, 'link-not-started-zh-CN');
    expect((await snapshotOf(gateway)).peerReady).toBe(false);
    expect(errorsBesideRefusals(errors)).toEqual([]);
    await page.context().close();
  }, 180_000);
});
