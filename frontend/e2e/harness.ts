import { spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer, type AddressInfo } from 'node:net';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { expect } from 'vitest';
import { portOutsideHandouts } from './ports';
import { layoutFaults } from './screenCheck';

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, '..');
export const distDir = join(frontendDir, 'dist');
export const artifactsDir = join(frontendDir, 'test-results');

const gatewayPath = process.env.TOLVANE_GATEWAY ?? resolve(frontendDir, '../build/src/bin/tolvane_gateway');
export const simPath = process.env.SIM_VEHICLE ?? resolve(frontendDir, '../build/tools/sim_vehicle/sim_vehicle');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

export async function freeTcpPort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => done(port));
    });
  });
}

// A UDP port for a program's socket that others send to. Such sockets reuse
// addresses: on a port the system hands out they could share it with another
// test's socket, the newer of which takes the datagrams of both.
export const freeUdpPort = (): Promise<number> => portOutsideHandouts('udp');

export interface Gateway {
  origin: string;
  // The UDP port its discovery listener binds.
  discoveryPort: number;
  // Its process, for its descriptors and memory; null once it has exited.
  pid: number | null;
  stop(): Promise<void>;
}

// The real gateway program serving the built page on a free loopback port.
// A port taken between the probe and the bind is retried on another one.
// Its state folder (the record of vehicles left in flight, which outlives the
// program) is `stateDir`, else a fresh one removed when it stops: a record an
// earlier gateway left would otherwise show in the next one's snapshots.
export async function startGateway(webRoot = distDir, stateDir?: string): Promise<Gateway> {
  if (!existsSync(gatewayPath)) throw new Error(`gateway program not built: ${gatewayPath}`);
  if (!existsSync(join(webRoot, 'index.html'))) throw new Error('page not built: run npm run build first');
  const ownState = stateDir === undefined ? mkdtempSync(join(tmpdir(), 'tolvane-gateway-state-')) : null;
  const state = stateDir ?? ownState!;
  const removeOwnState = () => {
    if (ownState) rmSync(ownState, { recursive: true, force: true });
  };
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freeTcpPort();
    const discoveryPort = await freeUdpPort();
    const child = spawn(gatewayPath, ['--port', String(port), '--web-root', webRoot, '--state-dir', state], {
      env: { ...process.env, TOLVANE_GCS_CORVEX_DISCOVERY_PORT: String(discoveryPort) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const started = await waitForListening(child);
    if (started) {
      return {
        origin: `http://127.0.0.1:${port}`,
        discoveryPort,
        get pid() {
          return child.exitCode === null && child.signalCode === null ? (child.pid ?? null) : null;
        },
        stop: () => stopChild(child).then(removeOwnState),
      };
    }
    await stopChild(child);
  }
  removeOwnState();
  throw new Error('gateway did not start on any free port');
}

function waitForListening(child: ChildProcess): Promise<boolean> {
  return new Promise((done) => {
    let out = '';
    const timer = setTimeout(() => done(false), 20_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes('Tolvane Gateway listening on ')) {
        clearTimeout(timer);
        done(true);
      }
    });
    child.stderr!.on('data', (chunk: Buffer) => process.stderr.write(chunk));
    child.once('exit', () => {
      clearTimeout(timer);
      done(false);
    });
  });
}

function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    child.once('exit', () => done());
    child.kill('SIGINT');
  });
}

// Starts the gateway's link runtime on free ports: the page's default ports are
// fixed, and two runtimes bound to the same UDP port take each other's datagrams.
export async function startRuntimeOnFreePorts(gateway: Gateway): Promise<void> {
  const defaults = await (await fetch(`${gateway.origin}/api/v1/corvex/defaults`)).json();
  const config = { ...defaults, udpBindPort: await freeUdpPort(), tcpListenPort: await freeTcpPort() };
  const answer = await fetch(`${gateway.origin}/api/v1/corvex/start`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(config),
  });
  if (!answer.ok) throw new Error(`runtime start failed: ${answer.status} ${await answer.text()}`);
}

const arrivedCommands = new WeakMap<ChildProcess, string[]>();
const arrivedHellosAndAuthority = new WeakMap<ChildProcess, VehicleArrival[]>();

// A session hello or authority request as it landed on a simulated vehicle.
export interface VehicleArrival {
  // "hello", or the authority action: "claim", "renew", "release", "claim-preempt".
  kind: string;
  sessionId: number;
  // The agent ids the frame was addressed to.
  targetIds: number[];
}

// The session hellos and authority requests a simulated vehicle has received so far, in arrival order.
export function vehicleArrivals(vehicle: ChildProcess): VehicleArrival[] {
  return [...(arrivedHellosAndAuthority.get(vehicle) ?? [])];
}

// The flight commands a simulated vehicle has received so far, in arrival order.
export function vehicleCommands(vehicle: ChildProcess): string[] {
  return [...(arrivedCommands.get(vehicle) ?? [])];
}

const linkPorts = new WeakMap<ChildProcess, number>();

// The TCP port a simulated vehicle takes its link on.
export function vehicleLinkPort(vehicle: ChildProcess): number {
  return linkPorts.get(vehicle)!;
}

const arrivedFrames = new WeakMap<ChildProcess, string[]>();
const stateNotices = new WeakMap<ChildProcess, string[]>();

// Stalls ("stalled") or resumes ("resumed") a simulated vehicle's state publisher
// while its link goes on; resolves once the vehicle says it is in effect.
export async function setVehicleState(vehicle: ChildProcess, state: 'stalled' | 'resumed'): Promise<void> {
  const notices = stateNotices.get(vehicle)!;
  const before = notices.length;
  vehicle.kill(state === 'stalled' ? 'SIGUSR1' : 'SIGUSR2');
  await waitFor(() => notices.slice(before).includes(state), `the vehicle's state ${state}`);
}

// Link message families as the frames carry them.
export const AUTHORITY_REQUEST = '2/1';
export const SYSTEM_SERVICE = '8/';

// Every frame a simulated vehicle has received so far, as "family/type", in arrival order;
// what the library answers on its own (authority) shows here and nowhere else.
export function vehicleFrames(vehicle: ChildProcess): string[] {
  return [...(arrivedFrames.get(vehicle) ?? [])];
}

export interface VehicleOptions {
  // State publications per second; 0 makes a vehicle that never reports its state.
  rateHz?: number;
}

// The simulated vehicle on free loopback ports, announcing itself to the gateway's discovery port.
export function startVehicle(discoveryPort: number, agentId = 7, options: VehicleOptions = {}): Promise<ChildProcess> {
  const rate = options.rateHz === undefined ? [] : ['--rate', String(options.rateHz)];
  const child = spawn(
    simPath,
    ['--agent-id', String(agentId), '--tcp-port', '0', '--udp-port', '0', '--announce-ip', '127.0.0.1', '--announce-port', String(discoveryPort), '--announce-period', '500', ...rate],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const commands: string[] = [];
  arrivedCommands.set(child, commands);
  const frames: string[] = [];
  arrivedFrames.set(child, frames);
  const arrivals: VehicleArrival[] = [];
  arrivedHellosAndAuthority.set(child, arrivals);
  const notices: string[] = [];
  stateNotices.set(child, notices);
  return new Promise((done, fail) => {
    let out = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const lines = out.split('\n');
      out = lines.pop()!;
      for (const line of lines) {
        const command = /^sim_vehicle command (\w+) session=\d+ target=[\d,]* /.exec(line);
        if (command) commands.push(command[1]);
        const frame = /^sim_vehicle frame (\d+) (\d+)$/.exec(line);
        if (frame) frames.push(`${frame[1]}/${frame[2]}`);
        const arrival = /^sim_vehicle (?:session|authority) ([\w-]+) session=(\d+) target=([\d,]*) /.exec(line);
        if (arrival) arrivals.push({ kind: arrival[1], sessionId: Number(arrival[2]), targetIds: arrival[3] ? arrival[3].split(',').map(Number) : [] });
        const notice = /^sim_vehicle state (stalled|resumed)$/.exec(line);
        if (notice) notices.push(notice[1]);
        const ready = /^sim_vehicle ready tcp=(\d+) udp=\d+$/.exec(line);
        if (ready) {
          linkPorts.set(child, Number(ready[1]));
          done(child);
        }
      }
    });
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`sim_vehicle exited with ${code}`)));
  });
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The desktop window's policy, with the hashes of the built scripts, as the
// desktop program sends it with the document.
export function desktopPolicy(): string {
  const hashes = readdirSync(join(distDir, 'assets'))
    .filter((name) => name.endsWith('.js'))
    .map((name) => `'sha256-${createHash('sha256').update(readFileSync(join(distDir, 'assets', name))).digest('base64')}'`);
  return [
    "default-src 'self'",
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*",
    "img-src 'self' data: blob:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    `script-src 'self' ${hashes.join(' ')}`,
  ].join('; ');
}

export interface PageWatch {
  page: Page;
  context: BrowserContext;
  requests: string[];
  foreign: string[];
  policyViolations: string[];
  errors: string[];
}

// A fresh context whose documents carry the desktop policy; every request is
// recorded, and one that would leave loopback is refused and noted. As a
// browser opens it (`asBrowser`), nothing is intercepted, since intercepting
// turns the browser's cache off and with it what the cache does to requests:
// a request that would leave loopback is only noted.
export async function openPage(browser: Browser, origin: string, asBrowser = false): Promise<PageWatch> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const watch: PageWatch = { page, context, requests: [], foreign: [], policyViolations: [], errors: [] };
  if (asBrowser) {
    page.on('request', (request) => {
      if (!request.url().startsWith(`${origin}/`)) watch.foreign.push(request.url());
    });
  }
  const policy = desktopPolicy();
  if (!asBrowser) await context.route('**/*', async (route) => {
    const request = route.request();
    const url = request.url();
    if (!url.startsWith(`${origin}/`)) {
      watch.foreign.push(url);
      await route.abort();
      return;
    }
    if (request.resourceType() !== 'document') {
      await route.fallback();
      return;
    }
    const response = await route.fetch();
    await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': policy } });
  });
  page.on('request', (request) => watch.requests.push(`${request.method()} ${request.url()}`));
  page.on('console', (message) => {
    const text = message.text();
    if (/Content[ -]Security[ -]Policy|Refused to/i.test(text)) watch.policyViolations.push(text);
    if (message.type() === 'error') watch.errors.push(text);
  });
  page.on('pageerror', (error) => watch.errors.push(error.message));
  return watch;
}

// As long as a browser action waits: long enough for a machine busy with other work.
export async function waitFor(condition: () => boolean | Promise<boolean>, what: string, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export interface VehicleRig {
  gateway: Gateway;
  browser: Browser;
  vehicle: ChildProcess;
  stop(): Promise<void>;
}

// The gateway with its runtime on free ports, the simulated vehicle announcing to it, and Chromium.
export async function startVehicleRig(vehicleOptions: VehicleOptions = {}): Promise<VehicleRig> {
  const { vehicles, ...rig } = await startFleetRig([7], vehicleOptions);
  return { ...rig, vehicle: vehicles[0] };
}

export interface FleetRig {
  gateway: Gateway;
  browser: Browser;
  vehicles: ChildProcess[];
  stop(): Promise<void>;
}

// As startVehicleRig, with one simulated vehicle for each agent id; `vehicleOptions`
// may differ by agent id. The gateway keeps its state in `stateDir` when given.
export async function startFleetRig(
  agentIds: number[],
  vehicleOptions: VehicleOptions | ((agentId: number) => VehicleOptions) = {},
  stateDir?: string,
): Promise<FleetRig> {
  const optionsOf = typeof vehicleOptions === 'function' ? vehicleOptions : () => vehicleOptions;
  const gateway = await startGateway(distDir, stateDir);
  const [browser, vehicles] = await Promise.all([
    launchChromium(),
    Promise.all(agentIds.map((id) => startVehicle(gateway.discoveryPort, id, optionsOf(id)))),
    startRuntimeOnFreePorts(gateway),
  ]);
  return {
    gateway,
    browser,
    vehicles,
    stop: async () => {
      await browser.close();
      await gateway.stop();
      for (const vehicle of vehicles) {
        // A vehicle a test stopped takes its interrupt only once it runs again.
        vehicle.kill('SIGCONT');
        vehicle.kill('SIGINT');
      }
    },
  };
}

export interface TwoVehicleRig extends FleetRig {
  flying: ChildProcess;
  other: ChildProcess;
}

// Vehicle 7, the one a test flies, and vehicle 8 beside it.
export async function startTwoVehicleRig(otherOptions: VehicleOptions = {}): Promise<TwoVehicleRig> {
  const rig = await startFleetRig([7, 8], (agentId) => (agentId === 8 ? otherOptions : {}));
  return { ...rig, flying: rig.vehicles[0], other: rig.vehicles[1] };
}

// The gateway's snapshot, typed as far as a test reads it.
export const gatewaySnapshot = async <T>(gateway: Gateway): Promise<T> =>
  (await fetch(`${gateway.origin}/api/v1/corvex/snapshot`)).json() as Promise<T>;

export interface DiscoveredDevice {
  displayName: string;
  agentId: number;
  tcpListenPort: number;
}

// The vehicle with `agentId` as the gateway lists it, once it has announced itself.
export async function discoveredDevice(gateway: Gateway, agentId: number): Promise<DiscoveredDevice> {
  let found: DiscoveredDevice | undefined;
  await waitFor(async () => {
    const { discoveredDevices } = await gatewaySnapshot<{ discoveredDevices: DiscoveredDevice[] }>(gateway);
    found = discoveredDevices.find((d) => d.agentId === agentId);
    return found !== undefined;
  }, `vehicle ${agentId} discovered`, 30_000);
  return found!;
}

// A POST to the gateway's API, as a second client would send it.
export function postApi(gateway: Gateway, route: string, body?: unknown): Promise<Response> {
  return fetch(`${gateway.origin}/api/v1${route}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
}

// The page in `locale` (unless a test switched it since), opened at the gateway's
// root; `setup` runs in the page before its own scripts.
export async function openPageIn(
  rig: { gateway: Gateway; browser: Browser },
  locale: 'zh-CN' | 'en-US' | 'uk-UA',
  setup?: () => void,
  asBrowser = false,
): Promise<PageWatch> {
  const watch = await openPage(rig.browser, rig.gateway.origin, asBrowser);
  await watch.page.addInitScript((value) => {
    if (!localStorage.getItem('tolvane-gcs-shell-settings')) {
      localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ locale: value, themeMode: 'dark' }));
    }
  }, locale);
  if (setup) await watch.page.addInitScript(setup);
  await watch.page.goto(`${rig.gateway.origin}/`);
  return watch;
}

export const openEnglishPage = (rig: VehicleRig, setup?: () => void) => openPageIn(rig, 'en-US', setup);

// The page's frame running. Before it, the page shows the start screen's
// picture (inert, with the same words), and a gateway that goes away before
// the frame has had its answers leaves the page blank until a reload.
export const frameRunning = (page: Page): Promise<void> => page.locator('.gcs-app:not([inert])').waitFor();

// From mode selection to a live single-UAV session with the first vehicle discovered.
export async function enterLiveSession(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
  const select = page.getByRole('button', { name: /^Select / });
  await select.first().waitFor({ timeout: 60_000 });
  await select.first().click();
  await page.getByRole('button', { name: 'Establish Connection' }).click();
  await page.locator('.gcs-bay').getByText('Session connected').waitFor({ timeout: 60_000 });
}

// Every control of the bay that could send a flight command, by its text or id, read at one moment.
export const enabledFlightControls = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLButtonElement | HTMLInputElement>(
      '.gcs-bay .gcs-bay__decision button, .gcs-bay .gcs-bay__confirm button, .gcs-bay .gcs-goto button, .gcs-bay .gcs-goto input',
    )]
      .filter((control) => !control.disabled)
      .map((control) => control.textContent || control.id || '?'),
  );

// Control taken from the linked vehicle's bay ("Get control", or the connection
// tools' button once they are open), then a confirmed takeoff, until the vehicle
// of `agentId` reports itself armed in the air.
export async function takeOffFromBay(page: Page, gateway: Gateway, agentId: number): Promise<void> {
  const bay = page.locator('.gcs-bay');
  const tools = bay.locator('.gcs-bay__tools');
  await ((await tools.count()) ? tools.getByRole('button', { name: 'Authority' }) : bay.getByRole('button', { name: 'Get control' })).click();
  await bay.getByText('Control confirmed').waitFor({ timeout: 20_000 });
  await bay.getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
  await bay.getByRole('button', { name: 'Confirm Takeoff' }).click();
  type Airborne = { vehicleTelemetry: { sourceId: number; armed: boolean; landedState: number; zM: number } | null };
  await waitFor(async () => {
    const t = (await gatewaySnapshot<Airborne>(gateway)).vehicleTelemetry;
    return !!t && t.sourceId === agentId && t.armed && t.landedState === 2 && t.zM > 1;
  }, `vehicle ${agentId} in the air`, 30_000);
  await bay.getByText('Mission active').first().waitFor();
}

// Single UAV: the vehicle of `agentId` chosen on the connection page and linked, then flown. Gives its name.
export async function flyInSingleUav(page: Page, gateway: Gateway, agentId: number): Promise<string> {
  const { displayName } = await discoveredDevice(gateway, agentId);
  await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
  const select = page.getByRole('button', { name: `Select ${displayName}` });
  await select.waitFor({ timeout: 60_000 });
  await waitFor(() => select.isEnabled(), `${displayName} selectable`);
  await select.click();
  await page.getByRole('button', { name: 'Establish Connection' }).click();
  await page.locator('.gcs-bay').getByText('Live telemetry').waitFor({ timeout: 60_000 });
  await takeOffFromBay(page, gateway, agentId);
  return displayName;
}

// From mode selection through a fleet connection with the first two vehicles discovered.
export async function enterFleetSession(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Confirm Multi-UAV / Fleet Operation' }).click();
  const select = page.getByRole('button', { name: /^Select / });
  await select.nth(1).waitFor({ timeout: 30_000 });
  // A selected tile's button reads "Selected …", so the next unselected one comes first.
  await select.first().click();
  await select.first().click();
  await page.getByRole('button', { name: 'Establish Connection' }).click();
}

// A spec's screenshots, named "{prefix}-{name}.png". Software frames of a large
// cloud can be slow, and a screenshot waits for one.
export const screenshots = (prefix: string) => (page: Page, name: string) =>
  page.screenshot({ path: join(artifactsDir, `${prefix}-${name}.png`), timeout: 120_000 });

// As screenshots, and each screen shot must show nothing a person would see laid out wrong.
export const tidyScreens = (prefix: string) => {
  const shot = screenshots(prefix);
  return async (page: Page, name: string): Promise<void> => {
    await shot(page, name);
    expect(await layoutFaults(page), name).toEqual([]);
  };
};

// The page's console errors but the monitor's refusals, which answer 400.
export const errorsBesideRefusals = (errors: string[]) => errors.filter((error) => !error.includes('status of 400 (Bad Request)'));

// The page's console errors but its requests that met the gateway restarting on a new address.
export const errorsBesideRestarts = (errors: string[]) => errors.filter((error) => !error.includes('net::ERR_CONNECTION_REFUSED'));

export const vehicleHellos = (vehicle: ChildProcess) => vehicleArrivals(vehicle).filter((a) => a.kind === 'hello');
export const vehicleReleases = (vehicle: ChildProcess) => vehicleArrivals(vehicle).filter((a) => a.kind === 'release');

// Switches the page's language through the settings dialog and closes it again.
export async function switchLocale(page: Page, locale: 'zh-CN' | 'en-US' | 'uk-UA'): Promise<void> {
  if ((await page.evaluate(() => document.documentElement.dataset.gcsLocale)) === locale) return;
  await page.locator('.gcs-header__settings').click();
  await page.locator('.gcs-settings__nav-item').nth(1).click();
  await page.locator(`label[for="locale-${locale}"]`).click();
  await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.gcsLocale)) === locale, locale);
  await page.locator('.gcs-header__back').click();
  await page.locator('.gcs-header__settings').waitFor();
}
