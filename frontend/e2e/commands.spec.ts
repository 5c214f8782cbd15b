import type { ChildProcess } from 'node:child_process';
import type { Locator, Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import {
  enterFleetSession,
  enterLiveSession,
  openEnglishPage,
  openPageIn,
  screenshots,
  startFleetRig,
  startVehicleRig,
  vehicleCommands,
  waitFor,
  type VehicleRig,
} from './harness';

// Flight commands from the page, counted where they land: on the simulated vehicle.
const shot = screenshots('commands');
const rigs: { stop(): Promise<void> }[] = [];

afterAll(async () => {
  for (const rig of rigs) await rig.stop();
});

async function rig(options: Parameters<typeof startVehicleRig>[0] = {}): Promise<VehicleRig> {
  const started = await startVehicleRig(options);
  rigs.push(started);
  return started;
}

const bay = (page: Page) => page.locator('.gcs-bay');

// Sends a command through the bay and waits until the vehicle has it: every
// command the page sent before it has arrived by then, over the same connection.
async function marker(page: Page, vehicle: ChildProcess, group: 'Primary flight actions' | 'Recovery actions', label: string) {
  await bay(page).getByRole('group', { name: group }).getByRole('button', { name: label }).click();
  await bay(page).getByRole('button', { name: `Confirm ${label}` }).click();
  await waitFor(() => vehicleCommands(vehicle).includes(label.toLowerCase()), `${label} at the vehicle`, 20_000);
}

// The facts of an object-navigation item, label to value.
function navFacts(item: Locator): Promise<Record<string, string>> {
  return item.locator('dl').evaluate((list) => {
    const facts: Record<string, string> = {};
    for (const term of list.querySelectorAll('dt')) facts[term.textContent ?? ''] = term.nextElementSibling?.textContent ?? '';
    return facts;
  });
}

// Every control of the bay that could send a flight command.
async function enabledFlightControls(page: Page): Promise<string[]> {
  const controls: Locator = bay(page).locator('.gcs-bay__decision button, .gcs-bay__confirm button, .gcs-goto button, .gcs-goto input');
  const enabled: string[] = [];
  for (const control of await controls.all()) {
    if (await control.isEnabled()) enabled.push((await control.textContent()) || (await control.getAttribute('id')) || '?');
  }
  return enabled;
}

describe('flight commands as the operator means them', () => {
  it('sends one takeoff for a double click on Confirm', async () => {
    const r = await rig();
    const { page, errors } = await openEnglishPage(r);
    await enterLiveSession(page);
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByText('Ready for command').waitFor({ timeout: 20_000 });

    await bay(page).getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    const confirmation = bay(page).locator('.gcs-bay__confirm');
    const confirm = bay(page).getByRole('button', { name: 'Confirm Takeoff' });
    expect(await confirmation.textContent()).toMatch(/Link (Connected|Degraded) \/ battery \d+%/);
    await confirm.scrollIntoViewIfNeeded();
    await shot(page, '1-confirmation');

    // A low battery reported while the confirmation is open locks Confirm and says why.
    await page.route('**/api/v1/corvex/snapshot', async (route) => {
      const response = await route.fetch();
      const snapshot = await response.json();
      if (snapshot.vehicleTelemetry) snapshot.vehicleTelemetry.batteryPercent = 20;
      await route.fulfill({ response, json: snapshot });
    });
    await confirmation.getByText('低电量').waitFor();
    expect(await confirm.isDisabled()).toBe(true);
    await confirm.scrollIntoViewIfNeeded();
    await shot(page, '1-locked-at-confirm');
    // A poll held in the handler finishes before the route goes; cut off, it would answer twice.
    await page.unrouteAll({ behavior: 'wait' });
    await waitFor(() => confirm.isEnabled(), 'the lock to clear');

    await confirm.dblclick();
    await page.locator('.gcs-command-status').getByText('Executed').waitFor({ timeout: 30_000 });
    await shot(page, '1-double-click');

    // A go-to below the ground plane is refused; one the vehicle can fly states its distance.
    for (const [axis, value] of [['x', '500'], ['y', '-300'], ['z', '-5']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    await bay(page).getByText('Z is below the ground plane (0 m). Enter a target at or above the ground.').waitFor();
    expect(await bay(page).locator('.gcs-goto__review').count()).toBe(0);
    await page.fill('#gcs-goto-z', '2');
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    expect(await bay(page).locator('.gcs-goto__distance').textContent()).toMatch(/^Distance from the vehicle: 583\.\d\d m$/);
    await bay(page).locator('.gcs-goto').scrollIntoViewIfNeeded();
    await shot(page, '1-goto-review');
    await bay(page).locator('.gcs-goto__review').getByRole('button', { name: 'Cancel' }).click();

    // The emergency-stop dialog carries the session's connection record.
    await bay(page).getByRole('button', { name: 'Record Emergency Stop' }).click();
    const dialog = page.locator('.gcs-emergency');
    await dialog.getByText('Emergency Stop Safety Lock').waitFor();
    for (const field of ['Connection route', 'Broadcast device', 'Broadcast status', 'Endpoint ID', 'Protocol version', 'Endpoint']) {
      await dialog.getByText(field, { exact: true }).waitFor();
    }
    await shot(page, '1-emergency-record');
    await dialog.locator('.cds--modal-footer').getByRole('button', { name: 'Cancel' }).click();

    await marker(page, r.vehicle, 'Recovery actions', 'Land');
    expect(vehicleCommands(r.vehicle)).toEqual(['takeoff', 'land']);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);

  it('leaves no usable flight control with a placeholder vehicle in focus, and sends nothing', async () => {
    const r = await startFleetRig([7, 8]);
    rigs.push(r);
    const [first, second] = r.vehicles;
    const { page, errors } = await openPageIn(r, 'en-US');
    await enterFleetSession(page);
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Live Operations & Control' }).click();

    // The linked vehicle, entry 0: connect it and take control from its bay.
    const nav = page.getByRole('navigation', { name: 'Object navigation' });
    // A group's item names its members too, so items are told apart by their titles.
    const navItem = (title: string | RegExp) => nav.locator('.gcs-nav__item').filter({ has: page.locator('.gcs-nav__title', { hasText: title }) });
    await navItem('UAV-01').click();
    // Fleet operation opens no link: nothing has reported whether entry 0 stands or flies.
    const header = page.locator('.gcs-header__status');
    await header.getByText('Object: UAV-01').waitFor();
    expect(await header.textContent()).toContain('Arm: Unknown');
    expect(await navFacts(navItem('UAV-01'))).toMatchObject({ Arm: 'Unknown', Phase: 'Unknown', 'Recommended command': 'Waiting for telemetry' });
    expect(await bay(page).locator('.gcs-bay__identity').textContent()).toBe('UAV-01 · State unknown');
    for (const region of [header, nav.locator('.gcs-nav__item--focused'), bay(page)]) {
      expect(await region.textContent()).not.toMatch(/Standby|Preflight|Takeoff/);
    }
    await shot(page, '2-before-telemetry');
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    // The connection tools take the button's place, and once connected hold the one authority control.
    const tools = bay(page).locator('.gcs-bay__tools');
    await tools.getByRole('button', { name: /^Connect (?!manual)/ }).first().click({ timeout: 20_000 });
    await tools.getByRole('button', { name: 'Authority' }).waitFor({ timeout: 20_000 });
    expect(await bay(page).getByRole('button', { name: 'Get control' }).count()).toBe(0);
    await shot(page, '2-connection-tools');
    await tools.getByRole('button', { name: 'Authority' }).click();
    await bay(page).getByText('Live telemetry').waitFor({ timeout: 20_000 });
    await bay(page).getByText('Ready for command').waitFor({ timeout: 20_000 });
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    await bay(page).getByRole('button', { name: 'Confirm go to' }).waitFor();

    await navItem('UAV-02').click();
    await bay(page).locator('.gcs-bay__identity', { hasText: 'UAV-02' }).waitFor();
    expect(await bay(page).locator('.gcs-bay__conclusion').textContent()).toBe('Vehicle link unavailable');
    expect(await bay(page).locator('.gcs-goto__review').count()).toBe(0);
    expect(await enabledFlightControls(page)).toEqual([]);
    // The link's live state belongs to the linked vehicle: the panel names it and shows none of it here.
    const status = bay(page).locator('.gcs-live-status');
    expect(await status.locator('.cds--inline-notification__title').textContent()).toBe('No link to this vehicle');
    expect(await status.locator('.cds--inline-notification__subtitle').textContent())
      .toMatch(/^Live status is shown only for the linked vehicle, UAV-0[78]\.$/);
    expect(await status.locator('.cds--tag, dl, .gcs-goto').count()).toBe(0);
    expect(await status.textContent()).not.toMatch(/Session connected|Control confirmed|Live telemetry|Disarmed/);
    await shot(page, '2-placeholder');

    // Entry 0 carries the name of the agent it was connected to.
    const linkedItem = navItem(/UAV-0[78]/);
    const linked = (await linkedItem.locator('.gcs-nav__title').textContent())!.startsWith('UAV-07') ? first : second;
    const other = linked === second ? first : second;
    await linkedItem.click();
    await marker(page, linked, 'Primary flight actions', 'Takeoff');
    expect(vehicleCommands(linked)).toEqual(['takeoff']);
    expect(vehicleCommands(other)).toEqual([]);

    // The group holds a placeholder member, so its commands stay locked as well.
    await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Fleet Control' }).click();
    await page.getByRole('button', { name: 'Land All' }).waitFor();
    expect(await page.getByRole('button', { name: 'Land All' }).isDisabled()).toBe(true);
    await shot(page, '2-fleet-locked');
    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);

  it('keeps every flight command locked while the vehicle sends no state', async () => {
    const r = await rig({ rateHz: 0 });
    const { page, errors } = await openEnglishPage(r);
    await enterLiveSession(page);
    await bay(page).getByRole('button', { name: 'Get control' }).click();
    await bay(page).getByText('Control confirmed').waitFor({ timeout: 20_000 });

    await bay(page).locator('.gcs-bay__conclusion', { hasText: 'Waiting for telemetry' }).waitFor();
    expect(await bay(page).locator('.gcs-bay__identity').textContent()).toBe('UAV-07 · State unknown');
    expect(await bay(page).textContent()).toContain('Flight commands remain locked.');
    expect(await enabledFlightControls(page)).toEqual([]);
    await shot(page, '3-no-telemetry');

    // A command the gateway sends on its own arrives; none came from the page before it.
    const answer = await fetch(`${r.gateway.origin}/api/v1/corvex/commands`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ kind: 'land' }),
    });
    expect(answer.ok).toBe(true);
    await waitFor(() => vehicleCommands(r.vehicle).includes('land'), 'land at the vehicle');
    expect(vehicleCommands(r.vehicle)).toEqual(['land']);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
