import type { ChildProcess } from 'node:child_process';
import { networkInterfaces } from 'node:os';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { AnswerRelay, type Arrival } from './answerRelay';
import { errorsBesideRefusals, flyInSingleUav, gatewaySnapshot, openPageIn, startFleetRig, vehicleCommands, waitFor, type Gateway } from './harness';

// A browser keeps a handful of connections to one host for all tabs of the
// page. With eight tabs of the page open and the gateway slow to answer their
// polls, every connection is taken by a poll; a Land confirmed then still
// leaves the browser at once, also while a command of the page waits for its
// answer, and reaches the vehicle: on the loopback address, and on a LAN
// address, where the page is no secure context. Commands are counted where
// they land, at the simulated vehicle, and the Land where it left the
// browser, at the relay the page reaches the gateway through.

const stops: (() => Promise<void>)[] = [];

afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

const TABS = 8;
// Chromium's connections to one host, for every tab of the page together.
const CONNECTIONS_PER_HOST = 6;
// How long the gateway takes to answer a poll: far longer than a Land may wait.
const SLOW_ANSWER_MS = 3_500;
// The go-to's answer comes long after the Land.
const GO_TO_ANSWER_MS = 10_000;
// From the press of "Confirm Land" until the Land leaves the browser, on a loaded machine.
const AT_ONCE_MS = 300;

const bay = (page: Page) => page.locator('.gcs-bay');
type Telemetry = { vehicleTelemetry: { armed: boolean; landedState: number; zM: number } | null };
const isRead = (arrival: Arrival) => arrival.method === 'GET';
const commandKind = (arrival: Arrival) =>
  arrival.path === '/api/v1/corvex/commands' ? ((JSON.parse(arrival.body) as { kind: string }).kind ?? '') : '';

// Takes off again once the vehicle is down and the page's feed is live again.
async function takeOff(page: Page, gateway: Gateway, relay: AnswerRelay, vehicle: ChildProcess): Promise<void> {
  await waitFor(async () => {
    const t = (await gatewaySnapshot<Telemetry>(gateway)).vehicleTelemetry;
    return !!t && !t.armed && t.landedState === 1;
  }, 'the vehicle down', 30_000);
  const slow = relay.arrivals.filter((a) => isRead(a) && a.closedAtMs === null);
  await waitFor(() => slow.every((a) => a.closedAtMs !== null), 'the slow polls done', 20_000);
  await bay(page).locator('.gcs-live-status__tags').getByText('Live telemetry').waitFor({ timeout: 20_000 });
  const takeoffs = vehicleCommands(vehicle).filter((c) => c === 'takeoff').length;
  await bay(page).getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
  await bay(page).getByRole('button', { name: 'Confirm Takeoff' }).click();
  await waitFor(() => vehicleCommands(vehicle).filter((c) => c === 'takeoff').length > takeoffs, 'the takeoff at the vehicle', 10_000);
  await waitFor(async () => {
    const t = (await gatewaySnapshot<Telemetry>(gateway)).vehicleTelemetry;
    return !!t && t.armed && t.landedState === 2 && t.zM > 1;
  }, 'the vehicle in the air', 30_000);
  await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).waitFor();
}

// When the page took each press of a button, by its text, on the machine's clock.
function notePresses(): void {
  const presses: { text: string; atMs: number }[] = [];
  document.addEventListener('click', (event) => presses.push({ text: (event.target as HTMLElement).textContent ?? '', atMs: Date.now() }), true);
  (window as unknown as { presses: typeof presses }).presses = presses;
}

// Presses Land and confirms it; resolves to how long the Land took from the
// page taking the confirmation to leaving the browser. The polls that held the
// browser's connections give them up at once, unanswered, in every tab.
async function land(page: Page, relay: AnswerRelay): Promise<number> {
  await bay(page).getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
  const lands = relay.arrivals.filter((a) => commandKind(a) === 'land').length;
  await bay(page).getByRole('button', { name: 'Confirm Land' }).click();
  await waitFor(() => relay.arrivals.filter((a) => commandKind(a) === 'land').length > lands, 'the Land at the relay', 20_000);
  const confirmed = await page.evaluate(() =>
    (window as unknown as { presses: { text: string; atMs: number }[] }).presses.filter((p) => p.text === 'Confirm Land').at(-1)!.atMs,
  );
  const landAt = relay.arrivals.filter((a) => commandKind(a) === 'land')[lands].atMs;
  // Polls that held a connection when the Land was confirmed, their answers not due before the Land was long out.
  const holding = relay.arrivals.filter(
    (a) => isRead(a) && a.atMs <= confirmed && (a.closedAtMs === null || a.closedAtMs > confirmed) && a.atMs + SLOW_ANSWER_MS > landAt + AT_ONCE_MS,
  );
  await waitFor(() => holding.every((a) => a.closedAtMs !== null), 'the polls that held the connections gone', SLOW_ANSWER_MS / 2);
  expect(holding.filter((a) => a.answered || a.closedAtMs! > landAt + AT_ONCE_MS)).toEqual([]);
  return landAt - confirmed;
}

// An address of this host on its network, if it has one.
function lanAddress(): string | undefined {
  for (const entries of Object.values(networkInterfaces())) {
    for (const entry of entries ?? []) if (entry.family === 'IPv4' && !entry.internal) return entry.address;
  }
  return undefined;
}
const ADDRESSES = [['the loopback address', '127.0.0.1', true] as const, ...(lanAddress() ? [['a LAN address', lanAddress()!, false] as const] : [])];

describe('a Land with every connection to the gateway taken by the page\'s polls', () => {
  it.each(ADDRESSES)(`on %s, leaves the browser at once from one of ${TABS} tabs of the page, also while a go-to waits for its answer, and reaches the vehicle`, async (_name, host, secure) => {
    const fleet = await startFleetRig([1]);
    stops.push(() => fleet.stop());
    const relay = await AnswerRelay.start(fleet.gateway.origin, host);
    stops.push(() => relay.close());
    const { page, errors } = await openPageIn({ gateway: { ...fleet.gateway, origin: relay.origin }, browser: fleet.browser }, 'en-US', undefined, true);
    stops.push(() => page.context().close());
    expect(await page.evaluate(() => isSecureContext)).toBe(secure);
    await flyInSingleUav(page, fleet.gateway, 1);
    await page.evaluate(notePresses);
    // The page's other tabs, in the same browser: they share its connections.
    for (let tab = 1; tab < TABS; tab += 1) {
      const other = await page.context().newPage();
      await other.goto(`${relay.origin}/`);
      await other.getByRole('button', { name: 'Confirm Single UAV Operation' }).waitFor({ timeout: 60_000 });
    }

    const slowPolls = async () => {
      relay.answerDelayMs = (arrival) => (isRead(arrival) ? SLOW_ANSWER_MS : 0);
      await waitFor(() => relay.open >= CONNECTIONS_PER_HOST, 'every connection taken by a poll');
    };
    const figures: number[] = [];

    // Twice with only the polls in the way.
    for (let round = 0; round < 2; round += 1) {
      relay.answerDelayMs = () => 0;
      if (round > 0) await takeOff(page, fleet.gateway, relay, fleet.vehicles[0]);
      await slowPolls();
      figures.push(await land(page, relay));
      await waitFor(() => vehicleCommands(fleet.vehicles[0]).filter((c) => c === 'land').length === round + 1, 'the Land at the vehicle', 10_000);
    }

    // Once while a go-to of the page waits for its answer, sent while the feed was live.
    relay.answerDelayMs = (arrival) => (commandKind(arrival) === 'goto' ? GO_TO_ANSWER_MS : 0);
    await takeOff(page, fleet.gateway, relay, fleet.vehicles[0]);
    for (const [axis, value] of [['x', '3'], ['y', '0'], ['z', '1.5']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay(page).getByRole('button', { name: 'Review target' }).click();
    const goTos = relay.arrivals.filter((a) => commandKind(a) === 'goto').length;
    await bay(page).getByRole('button', { name: 'Confirm go to' }).click();
    await waitFor(() => relay.arrivals.filter((a) => commandKind(a) === 'goto').length > goTos, 'the go-to on its way');
    relay.answerDelayMs = (arrival) => (isRead(arrival) ? SLOW_ANSWER_MS : commandKind(arrival) === 'goto' ? GO_TO_ANSWER_MS : 0);
    await waitFor(() => relay.open >= CONNECTIONS_PER_HOST, 'every connection taken');
    figures.push(await land(page, relay));
    await waitFor(() => vehicleCommands(fleet.vehicles[0]).filter((c) => c === 'land').length === 3, 'the Land at the vehicle', 10_000);
    expect(relay.open, 'the go-to still waiting for its answer').toBeGreaterThan(0);

    console.log(`Land from confirmation to leaving the browser at ${host}, ${TABS} tabs, polls answered after ${SLOW_ANSWER_MS} ms: ${figures.join(', ')} ms`);
    expect(figures.every((ms) => ms <= AT_ONCE_MS), figures.join(', ')).toBe(true);
    expect(vehicleCommands(fleet.vehicles[0])).toEqual(['takeoff', 'land', 'takeoff', 'land', 'takeoff', 'goto', 'land']);
    expect(errorsBesideRefusals(errors)).toEqual([]);
  }, 300_000);
});
