import type { Page, Route } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import {
  errorsBesideRefusals,
  flyInSingleUav,
  openPageIn,
  startFleetRig,
  tidyScreens,
  vehicleCommands,
  waitFor,
  type FleetRig,
} from './harness';

// Land and Return go out at once whatever this page's other commands wait for,
// and nothing the page issued before them reaches the vehicle after them. A
// command is "not sent" only when the gateway refused it; an answer that comes
// after the acknowledgement window still settles its card. Commands are
// counted where they land: at the simulated vehicle.

const expectTidy = tidyScreens('command-order');
const stops: (() => Promise<void>)[] = [];
const COMMANDS = '**/api/v1/corvex/commands';

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

async function flying(): Promise<{ fleet: FleetRig; page: Page; errors: string[] }> {
  const fleet = await startFleetRig([1]);
  stops.push(() => fleet.stop());
  const { page, errors } = await openPageIn(fleet, 'en-US');
  stops.push(() => page.context().close());
  await flyInSingleUav(page, fleet.gateway, 1);
  return { fleet, page, errors };
}

const bay = (page: Page) => page.locator('.gcs-bay');
const card = (page: Page) => page.locator('.gcs-command-status');

// Requests of this kind wait, unsent, until released; every other command goes out as it is.
async function holdRequests(page: Page, kind: string): Promise<{ waiting: Route[]; release: () => Promise<void> }> {
  const waiting: Route[] = [];
  await page.route(COMMANDS, async (route) => {
    if ((route.request().postDataJSON() as { kind?: string } | null)?.kind === kind) waiting.push(route);
    else await route.continue();
  });
  return {
    waiting,
    release: async () => {
      for (const route of waiting.splice(0)) await route.continue();
      await page.unroute(COMMANDS);
    },
  };
}

// Commands reach the gateway at once; their answers wait until released.
async function holdAnswers(page: Page): Promise<{ statuses: number[]; release: () => void }> {
  const statuses: number[] = [];
  let release = () => {};
  const released = new Promise<void>((done) => (release = done));
  await page.route(COMMANDS, async (held) => {
    const response = await held.fetch();
    statuses.push(response.status());
    await released;
    await held.fulfill({ response });
  });
  return { statuses, release };
}

async function pressAndConfirm(page: Page, label: 'Land' | 'Return'): Promise<void> {
  await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: label }).click();
  // Confirm must be usable whatever else of the page is being sent: a request
  // held on its way stays held until the test lets it go, so one locked behind
  // it would never become usable.
  await bay(page).getByRole('button', { name: `Confirm ${label}` }).click();
}

async function confirmGoTo(page: Page, x: number, y: number, z: number): Promise<void> {
  const goTo = bay(page).locator('.gcs-goto');
  await goTo.locator('#gcs-goto-x').fill(String(x));
  await goTo.locator('#gcs-goto-y').fill(String(y));
  await goTo.locator('#gcs-goto-z').fill(String(z));
  await goTo.getByRole('button', { name: 'Review target' }).click();
  await goTo.getByRole('button', { name: 'Confirm go to' }).click();
}

// The operation record's rows, newest first, as the console shows them.
async function operationRecord(page: Page): Promise<string[]> {
  const console = page.locator('.gcs-console');
  if (!(await console.locator('.gcs-console__rows').count())) await console.getByRole('button', { name: 'Expand' }).click();
  return console.locator('.gcs-console__row').evaluateAll((rows) => rows.map((row) => row.textContent ?? ''));
}

describe('Land pressed while this page\'s go-to waits for its answer', () => {
  it('reaches the vehicle at once; the go-to, issued before it, never reaches the vehicle after it and keeps its own outcome', async () => {
    const { fleet, page, errors } = await flying();
    const goTos = await holdRequests(page, 'goto');
    await confirmGoTo(page, 3, 0, 2);
    await waitFor(() => goTos.waiting.length === 1, 'the go-to waiting');
    await card(page).getByText('Sending', { exact: true }).waitFor();

    const pressed = Date.now();
    await pressAndConfirm(page, 'Land');
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('land'), 'the Land at the vehicle');
    const landAfterMs = Date.now() - pressed;
    // The card shows the newest command.
    await card(page).getByText('Land', { exact: true }).waitFor();

    // The go-to's request reaches the gateway only now, after the Land: the gateway refuses it.
    await goTos.release();
    await waitFor(async () => (await operationRecord(page)).some((row) => row.includes('Go to for UAV-01 refused by the host, not sent: superseded by Land')),
      'the go-to\'s own outcome in the operation record');
    expect(await card(page).textContent()).toContain('Land');
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'land']);
    expect(landAfterMs).toBeLessThan(5_000);
    await page.locator('.gcs-object-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expectTidy(page, 'land-past-go-to-en-US');
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});

describe('a command whose request reaches the gateway after its answer window', () => {
  it('a go-to times out, then reads refused, not sent, with the gateway\'s text; the vehicle never gets it', async () => {
    const { fleet, page, errors } = await flying();
    const goTos = await holdRequests(page, 'goto');
    await confirmGoTo(page, 3, 0, 2);
    await waitFor(() => goTos.waiting.length === 1, 'the go-to waiting');
    await card(page).getByText('Timed out', { exact: true }).waitFor();
    await goTos.release();
    await card(page).getByText('Refused · not sent', { exact: true }).waitFor();
    expect(await card(page).locator('.gcs-command-status__message').textContent()).toBe('answer window closed');
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);

  it('a Land is never refused for its window: the vehicle gets it however late its request arrives', async () => {
    const { fleet, page, errors } = await flying();
    const lands = await holdRequests(page, 'land');
    await pressAndConfirm(page, 'Land');
    await waitFor(() => lands.waiting.length === 1, 'the Land waiting');
    await card(page).getByText('Timed out', { exact: true }).waitFor();
    await lands.release();
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('land'), 'the Land at the vehicle');
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'land']);
    expect(await card(page).textContent()).not.toContain('Refused');
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});

describe('an answer that comes after its window', () => {
  // Past the window the gateway's record already shows the Land sent: never "Timed out".
  it('settles the card: the Land the vehicle got reads sent by the gateway\'s record, then acknowledged', async () => {
    const { fleet, page, errors } = await flying();
    const answers = await holdAnswers(page);
    await pressAndConfirm(page, 'Land');
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).includes('land'), 'the Land at the vehicle');
    const noAnswer = 'None reached this page; the gateway\'s record shows the command sent to UAV-01.';
    await card(page).getByText(noAnswer).waitFor();
    expect(await card(page).textContent()).not.toContain('Timed out');
    answers.release();
    await waitFor(async () => /ACK received|Executed/.test((await card(page).textContent()) ?? ''), 'the Land\'s answer on its card', 10_000);
    await waitFor(async () => !((await card(page).textContent()) ?? '').includes(noAnswer), 'the answer said come');
    expect(answers.statuses).toEqual([200]);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'land']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 240_000);
});
