import type { ChildProcess } from 'node:child_process';
import type { Browser, Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import {
  launchChromium,
  openPageIn,
  screenshots,
  startGateway,
  startRuntimeOnFreePorts,
  startVehicle,
  vehicleArrivals,
  vehicleCommands,
  waitFor,
  type Gateway,
} from './harness';
import { layoutFaults } from './screenCheck';

// The page's own operations (a connect, a Stop, an endpoint typed by hand) while
// vehicle 7 flies under this station's control, with vehicle 8 beside it.
// Commands and hellos are counted where they land: at the vehicles.

const shot = screenshots('page-operations');
const rigs: { stop(): Promise<void> }[] = [];

afterAll(async () => {
  for (const rig of rigs) await rig.stop();
});

interface TwoVehicles {
  gateway: Gateway;
  browser: Browser;
  flying: ChildProcess;
  other: ChildProcess;
}

async function twoVehicles(): Promise<TwoVehicles> {
  const gateway = await startGateway();
  const [browser, flying, other] = await Promise.all([
    launchChromium(),
    startVehicle(gateway.discoveryPort, 7),
    startVehicle(gateway.discoveryPort, 8),
    startRuntimeOnFreePorts(gateway),
  ]);
  rigs.push({
    stop: async () => {
      await browser.close();
      await gateway.stop();
      flying.kill('SIGINT');
      // A stopped vehicle takes its interrupt only once it runs again.
      other.kill('SIGCONT');
      other.kill('SIGINT');
    },
  });
  return { gateway, browser, flying, other };
}

interface Snapshot {
  runtimeStarted: boolean;
  peerReady: boolean;
  sessionVehicle: { agentId: number } | null;
  vehicleTelemetry: { armed: boolean; landedState: number; zM: number } | null;
  discoveredDevices: { displayName: string; agentId: number; tcpListenPort: number }[];
}

const gatewaySnapshot = async (gateway: Gateway): Promise<Snapshot> => (await fetch(`${gateway.origin}/api/v1/corvex/snapshot`)).json();

async function discovered(gateway: Gateway, agentId: number): Promise<Snapshot['discoveredDevices'][number]> {
  let found: Snapshot['discoveredDevices'][number] | undefined;
  await waitFor(async () => {
    found = (await gatewaySnapshot(gateway)).discoveredDevices.find((d) => d.agentId === agentId);
    return found !== undefined;
  }, `vehicle ${agentId} discovered`, 30_000);
  return found!;
}

const bay = (page: Page) => page.locator('.gcs-bay');
const rail = (page: Page, name: string) => page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name });
const hellos = (vehicle: ChildProcess) => vehicleArrivals(vehicle).filter((a) => a.kind === 'hello');

// Every control of the bay that could send a flight command, by its text or id, read at one moment.
const enabledFlightControls = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLButtonElement | HTMLInputElement>(
      '.gcs-bay .gcs-bay__decision button, .gcs-bay .gcs-bay__confirm button, .gcs-bay .gcs-goto button, .gcs-bay .gcs-goto input',
    )]
      .filter((control) => !control.disabled)
      .map((control) => control.textContent || control.id || '?'),
  );

// Runs in the page before its own scripts: counts each answer of the API by its
// path once the page has read it and the code awaiting it has run (a task queued
// after the read runs after every continuation of it).
function countSettledAnswers(): void {
  const settled: Record<string, number> = {};
  (window as unknown as { gcsSettled: Record<string, number> }).gcsSettled = settled;
  const read = Response.prototype.text;
  Response.prototype.text = function (this: Response) {
    const path = new URL(this.url).pathname;
    return read.call(this).finally(() => {
      setTimeout(() => {
        settled[path] = (settled[path] ?? 0) + 1;
      }, 0);
    });
  };
}

const settledAnswers = (page: Page, path: string): Promise<number> =>
  page.evaluate((key) => (window as unknown as { gcsSettled: Record<string, number> }).gcsSettled[key] ?? 0, path);

// Resolves once `count` more answers of the path have settled in the page than when it was called.
async function answersSettle(page: Page, path: string, count: number): Promise<void> {
  const before = await settledAnswers(page, path);
  await waitFor(async () => (await settledAnswers(page, path)) >= before + count, `${count} answers of ${path}`);
}

// The page's connects reach the gateway at once, but their answers wait until
// released: the page's own connect stays in flight for as long as the test needs.
async function holdConnectAnswers(page: Page): Promise<{ asked: () => number; release: () => void }> {
  let asked = 0;
  let release = () => {};
  const released = new Promise<void>((done) => (release = done));
  await page.route('**/api/v1/corvex/connect', async (route) => {
    asked += 1;
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
  });
  return { asked: () => asked, release };
}

// A live single-UAV session with vehicle 7 chosen on the connection page, under control, in the air.
async function flyVehicle7(rig: TwoVehicles, page: Page): Promise<void> {
  const name = (await discovered(rig.gateway, 7)).displayName;
  await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
  const select = page.getByRole('button', { name: `Select ${name}` });
  await select.waitFor({ timeout: 60_000 });
  await waitFor(() => select.isEnabled(), `${name} selectable`);
  await select.click();
  await page.getByRole('button', { name: 'Establish Connection' }).click();
  await bay(page).getByText('Live telemetry').waitFor({ timeout: 60_000 });
  await bay(page).getByRole('button', { name: 'Get control' }).click();
  await bay(page).getByText('Ready for command').waitFor({ timeout: 20_000 });
  await bay(page).getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
  await bay(page).getByRole('button', { name: 'Confirm Takeoff' }).click();
  await waitFor(async () => {
    const t = (await gatewaySnapshot(rig.gateway)).vehicleTelemetry;
    return !!t && t.armed && t.landedState === 2 && t.zM > 1;
  }, 'vehicle 7 armed and in the air', 30_000);
  await bay(page).getByText('Mission active').first().waitFor();
}

// In the Corvex Monitor, "Connect device" on vehicle 8, confirmed while vehicle 8
// accepts TCP and never answers: its process is stopped before the connect goes out.
async function connectToSilentVehicle8(rig: TwoVehicles, page: Page): Promise<void> {
  const name = (await discovered(rig.gateway, 8)).displayName;
  await rail(page, 'Corvex Monitor').click();
  const discovery = page.getByRole('region', { name: 'Broadcast discovery' });
  await discovery.getByRole('row', { name: new RegExp(name) }).getByRole('button', { name: 'Connect device' }).click();
  const question = discovery.getByRole('group', { name: 'Connect check' });
  await question.waitFor();
  rig.other.kill('SIGSTOP');
  await question.getByRole('button', { name: 'Confirm connect' }).click();
}

async function expectTidy(page: Page, name: string): Promise<void> {
  await shot(page, name);
  expect(await layoutFaults(page), name).toEqual([]);
}

// The monitor's refusals answer 400, which the browser reports on its console.
const unexpected = (errors: string[]) => errors.filter((error) => !error.includes('status of 400 (Bad Request)'));

describe('Return and Land while the page connects to another vehicle', () => {
  it('stay at hand while control holds, and a Land reaches the flying vehicle during the connect', async () => {
    const rig = await twoVehicles();
    const { page, errors } = await openPageIn(rig, 'en-US');
    await flyVehicle7(rig, page);
    const connect = await holdConnectAnswers(page);
    try {
      await connectToSilentVehicle8(rig, page);
      await waitFor(() => connect.asked() === 1, 'the connect sent');
      await rail(page, 'Live Operations & Control').click();

      const recovery = bay(page).getByRole('group', { name: 'Recovery actions' });
      await waitFor(() => recovery.getByRole('button', { name: 'Land' }).isEnabled(), 'Land at hand');
      expect(await enabledFlightControls(page)).toEqual(['Return', 'Land']);
      expect(await bay(page).locator('.gcs-bay__identity').textContent()).toBe('UAV-07 · Mission active');
      expect(await bay(page).locator('.gcs-live-status__tags').textContent()).toContain('Control confirmed');
      expect(await bay(page).locator('.gcs-bay__conclusion').textContent()).toBe('任务执行中');
      expect(await bay(page).getByRole('button', { name: 'Get control' }).count()).toBe(0);
      await expectTidy(page, 'recovery-during-connect-en-US');

      await recovery.getByRole('button', { name: 'Land' }).click();
      await bay(page).getByRole('button', { name: 'Confirm Land' }).click();
      await waitFor(() => vehicleCommands(rig.flying).includes('land'), 'the land command at vehicle 7', 15_000);
      expect(vehicleCommands(rig.flying)).toEqual(['takeoff', 'land']);
      expect(await bay(page).locator('.gcs-bay__identity').textContent()).toMatch(/^UAV-07 · /);
      expect(connect.asked()).toBe(1);
    } finally {
      connect.release();
    }
    // The connect then fails: vehicle 7's session goes on, and nothing reached vehicle 8.
    await bay(page).getByText('Connection failed; the current session goes on').waitFor({ timeout: 20_000 });
    expect((await gatewaySnapshot(rig.gateway)).sessionVehicle?.agentId).toBe(7);
    expect(vehicleCommands(rig.other)).toEqual([]);
    expect(unexpected(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});

describe('a Stop while the page connects', () => {
  it('ends the connect with nothing of it shown over the Stop, and the live status says the link was stopped', async () => {
    const rig = await twoVehicles();
    const { page, errors } = await openPageIn(rig, 'en-US', countSettledAnswers);
    await flyVehicle7(rig, page);
    const connect = await holdConnectAnswers(page);
    try {
      await connectToSilentVehicle8(rig, page);
      await waitFor(() => connect.asked() === 1, 'the connect sent');
      const connection = page.getByRole('region', { name: 'Corvex connection' });
      await connection.getByRole('button', { name: 'Stop', exact: true }).click();
      await connection.getByRole('group', { name: 'Stop check' }).getByRole('button', { name: 'Confirm stop' }).click();
      await connection.getByRole('button', { name: 'Start runtime' }).waitFor();
      expect((await gatewaySnapshot(rig.gateway)).runtimeStarted).toBe(false);
    } finally {
      connect.release();
    }
    // The cut-short connect's answer arrives after the Stop's.
    await answersSettle(page, '/api/v1/corvex/connect', 1);
    expect(await page.locator('.gcs-workspace__error').count()).toBe(0);

    await rail(page, 'Live Operations & Control').click();
    const stopped = bay(page).locator('.gcs-live-status__stopped');
    await stopped.getByText('Link stopped').waitFor();
    expect(await bay(page).locator('.gcs-live-status__failure').count()).toBe(0);
    expect(await bay(page).textContent()).not.toContain('Connection failed');
    await expectTidy(page, 'stopped-during-connect-en-US');
    expect(vehicleCommands(rig.flying)).toEqual(['takeoff']);
    expect(unexpected(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});

describe('the endpoint typed after the flying vehicle is lost', () => {
  it('stays through the polls, and "Connect manual" dials it, named in its question', async () => {
    const rig = await twoVehicles();
    const { page, errors } = await openPageIn(rig, 'en-US', countSettledAnswers);
    await flyVehicle7(rig, page);
    const { tcpListenPort } = await discovered(rig.gateway, 8);
    rig.flying.kill('SIGKILL');
    await page.locator('.gcs-header__status').getByText('Link lost in flight: UAV-07').waitFor({ timeout: 30_000 });

    await rail(page, 'Corvex Monitor').click();
    const connection = page.getByRole('region', { name: 'Corvex connection' });
    const port = connection.getByLabel('Remote TCP port');
    const agent = connection.getByLabel('Target agent ID');
    await port.fill(String(tcpListenPort));
    await agent.fill('8');
    // Two polls answered with the focus still in the field.
    await answersSettle(page, '/api/v1/corvex/snapshot', 2);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('gcs-corvex-agent');
    expect([await port.inputValue(), await agent.inputValue()]).toEqual([String(tcpListenPort), '8']);

    await connection.getByRole('button', { name: 'Connect manual' }).click();
    const question = connection.getByRole('group', { name: 'Connect check' });
    const dials = `Dials 127.0.0.1:${tcpListenPort}, agent 8.`;
    await question.getByText(dials).waitFor();
    await answersSettle(page, '/api/v1/corvex/snapshot', 2);
    expect(await question.textContent()).toContain(dials);
    expect([await port.inputValue(), await agent.inputValue()]).toEqual([String(tcpListenPort), '8']);
    await question.getByRole('button', { name: 'Confirm connect' }).scrollIntoViewIfNeeded();
    await expectTidy(page, 'typed-endpoint-question-en-US');

    await question.getByRole('button', { name: 'Confirm connect' }).click();
    await waitFor(() => hellos(rig.other).length === 1, 'a session at vehicle 8', 30_000);
    await waitFor(async () => {
      const s = await gatewaySnapshot(rig.gateway);
      return s.peerReady && s.sessionVehicle?.agentId === 8;
    }, 'the session with vehicle 8', 30_000);
    expect(unexpected(errors)).toEqual([]);
    await page.context().close();
  }, 240_000);
});
