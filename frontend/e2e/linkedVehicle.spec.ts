import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import {
  discoveredDevice,
  enabledFlightControls,
  flyInSingleUav,
  gatewaySnapshot,
  openPageIn,
  screenshots,
  startTwoVehicleRig,
  switchLocale,
  vehicleCommands,
  vehicleHellos,
  vehicleReleases,
  waitFor,
  type Gateway,
  type TwoVehicleRig,
} from './harness';

// The vehicle the page is linked to, and a second one it switches or connects to.
// Releases, new sessions and commands are counted where they land: on the vehicles.
const shot = screenshots('linked-vehicle');
const rigs: { stop(): Promise<void> }[] = [];

afterAll(async () => {
  for (const rig of rigs) await rig.stop();
});

// Vehicle 7 reports its state; vehicle 8 never does.
async function twoVehicles(): Promise<TwoVehicleRig> {
  const rig = await startTwoVehicleRig({ rateHz: 0 });
  rigs.push(rig);
  return rig;
}

interface Snapshot {
  config: { agentId: number };
  peerReady: boolean;
  sessionId: number;
  authorityState: string;
  telemetryAgeMs: number | null;
  vehicleTelemetry: { sourceId: number; armed: boolean; landedState: number; zM: number } | null;
}

const gatewaySnapshotOf = (gateway: Gateway) => gatewaySnapshot<Snapshot>(gateway);
const deviceName = async (gateway: Gateway, agentId: number) => (await discoveredDevice(gateway, agentId)).displayName;
const bay = (page: Page) => page.locator('.gcs-bay');
const rail = (page: Page) => page.getByRole('navigation', { name: 'Workspace' });

// Single UAV, the named vehicle selected on the connection page.
async function chooseOnConnectionPage(page: Page, name: string): Promise<void> {
  await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
  const select = page.getByRole('button', { name: `Select ${name}` });
  await select.waitFor({ timeout: 60_000 });
  await waitFor(() => select.isEnabled(), `${name} selectable`);
  await select.click();
}

describe('the linked vehicle', () => {
  it('shows only the state of the vehicle it is linked to after switching to one that has not reported yet', async () => {
    const rig = await twoVehicles();
    const { page, errors } = await openPageIn(rig, 'en-US');
    await flyInSingleUav(page, rig.gateway, 7);
    const otherName = await deviceName(rig.gateway, 8);

    await rail(page).getByRole('button', { name: 'Corvex Monitor' }).click();
    const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
    await discovery.getByRole('row', { name: new RegExp(otherName) }).getByRole('button', { name: 'Connect device' }).click();
    // Vehicle 7 flies: a new session asks first, as Stop does.
    await discovery.getByRole('group', { name: 'Connect check' }).getByRole('button', { name: 'Confirm connect' }).click();
    await waitFor(async () => {
      const s = await gatewaySnapshotOf(rig.gateway);
      return s.config.agentId === 8 && s.peerReady;
    }, 'the session with vehicle 8', 30_000);

    await rail(page).getByRole('button', { name: 'Live Operations & Control' }).click();
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByText('Control confirmed').waitFor({ timeout: 20_000 });
    // Whatever the monitor still holds of vehicle 7 has aged past fresh by now.
    await waitFor(async () => {
      const s = await gatewaySnapshotOf(rig.gateway);
      return s.vehicleTelemetry === null || (s.telemetryAgeMs ?? 0) > 2500;
    }, 'vehicle 7 state aged', 20_000);
    await page.waitForResponse((r) => r.url().endsWith('/api/v1/corvex/snapshot'));

    const identity = await bay(page).locator('.gcs-bay__identity').textContent();
    expect(identity).toBe('UAV-08 · State unknown');
    const bayText = (await bay(page).textContent()) ?? '';
    expect(bayText).toContain('Waiting for telemetry');
    for (const absent of ['Live telemetry', 'Telemetry stale', 'Mission active', 'Armed', '1.50 m', '2.50 m']) {
      expect(bayText).not.toContain(absent);
    }
    expect(await enabledFlightControls(page)).toEqual([]);
    const header = (await page.locator('.gcs-header__status').textContent()) ?? '';
    expect(header).toContain('Waiting for telemetry');
    expect(header).not.toContain('Armed');

    for (const locale of ['en-US', 'zh-CN', 'uk-UA'] as const) {
      await switchLocale(page, locale);
      await shot(page, `switched-${locale}`);
    }
    // Nothing went to vehicle 8 but its session and its control.
    expect(vehicleCommands(rig.flying)).toEqual(['takeoff']);
    expect(vehicleCommands(rig.other)).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);
});

describe('connecting while the linked vehicle flies', () => {
  it('goes on with the session it finds, and asks before opening another', async () => {
    const rig = await twoVehicles();
    const first = await openPageIn(rig, 'en-US');
    const name = await flyInSingleUav(first.page, rig.gateway, 7);
    const held = await gatewaySnapshotOf(rig.gateway);
    expect(held.authorityState).toBe('CONTROLLER');
    const helloCount = vehicleHellos(rig.flying).length;

    // "Connect device" on the row already selected opens nothing.
    await rail(first.page).getByRole('button', { name: 'Corvex Monitor' }).click();
    const discovery = first.page.getByRole('region', { name: 'Broadcast discovery' });
    const linkedRow = discovery.getByRole('row', { name: new RegExp(name) });
    await linkedRow.getByText('Selected').waitFor();
    const refreshed = first.page.waitForRequest((r) => r.url().endsWith('/api/v1/corvex/snapshot'));
    const before = first.requests.length;
    await linkedRow.getByRole('button', { name: 'Connect device' }).click();
    await refreshed;
    expect(first.requests.slice(before).filter((r) => r.startsWith('POST'))).toEqual([]);
    await first.page.context().close();

    // A reloaded page finds the session, says so, and goes on with it.
    const second = await openPageIn(rig, 'en-US');
    const page = second.page;
    await chooseOnConnectionPage(page, name);
    const notice = page.locator('.gcs-stage__linked');
    await notice.getByText('Vehicle already linked').waitFor({ timeout: 20_000 });
    const noticeText = (await notice.textContent()) ?? '';
    expect(noticeText).toMatch(/UAV-07 at 127\.0\.0\.1:\d+: session active, under this station's control, in the air\./);
    await page.getByRole('listitem').filter({ hasText: name }).getByText('Linked, session active').waitFor();
    await shot(page, 'reloaded-connection-page');
    await page.getByRole('button', { name: 'Establish Connection' }).click();
    await bay(page).getByText('Control confirmed').waitFor({ timeout: 20_000 });
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 20_000 });
    expect(await bay(page).getByText('No control authority').count()).toBe(0);
    expect(await page.getByText('Link lost in flight').count()).toBe(0);
    await shot(page, 'reloaded-live');
    const after = await gatewaySnapshotOf(rig.gateway);
    expect(after.sessionId).toBe(held.sessionId);
    expect(after.authorityState).toBe('CONTROLLER');

    // Another vehicle: the connect's own question; Cancel sends nothing.
    const otherName = await deviceName(rig.gateway, 8);
    await rail(page).getByRole('button', { name: 'Corvex Monitor' }).click();
    const workspace = page.getByRole('region', { name: 'Broadcast discovery' });
    const sent = second.requests.length;
    await workspace.getByRole('row', { name: new RegExp(otherName) }).getByRole('button', { name: 'Connect device' }).click();
    const question = workspace.getByRole('group', { name: 'Connect check' });
    expect(await question.textContent()).toContain('Unresolved risk: UAV-07 · Vehicle in the air');
    await question.getByText('Connecting moves the link: once the new vehicle answers, this station releases UAV-07, which goes on without it.').waitFor();
    await shot(page, 'connect-other-asks');
    await question.getByRole('button', { name: 'Cancel' }).click();
    expect(second.requests.slice(sent).filter((r) => r.startsWith('POST'))).toEqual([]);
    expect(vehicleHellos(rig.other)).toEqual([]);

    // Confirmed, the session moves: vehicle 7 gets the release, addressed to it, and vehicle 8 a new session.
    await workspace.getByRole('row', { name: new RegExp(otherName) }).getByRole('button', { name: 'Connect device' }).click();
    await question.getByRole('button', { name: 'Confirm connect' }).click();
    await waitFor(() => vehicleHellos(rig.other).length === 1, 'a session at vehicle 8', 30_000);
    await waitFor(() => vehicleReleases(rig.flying).length === 1, 'the release at vehicle 7');
    // Until then one session and no release reached vehicle 7, and no command either vehicle.
    expect(vehicleHellos(rig.flying)).toHaveLength(helloCount);
    expect(vehicleCommands(rig.flying)).toEqual(['takeoff']);
    expect(vehicleCommands(rig.other)).toEqual([]);
    const [release] = vehicleReleases(rig.flying);
    expect(release.sessionId).toBe(held.sessionId);
    expect(release.targetIds).toEqual([7]);
    expect([...first.errors, ...second.errors]).toEqual([]);
    await page.context().close();
  }, 240_000);
});
