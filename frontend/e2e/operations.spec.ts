import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, frontendDir, launchChromium, openPage, startGateway, waitFor, type Gateway } from './harness';

const pageDir = join(artifactsDir, 'operations-page');
const simPath = process.env.SIM_VEHICLE ?? resolve(frontendDir, '../build/tools/sim_vehicle/sim_vehicle');

interface Vehicle {
  tcpPort: number;
  udpPort: number;
  child: ChildProcess;
}

// The simulated vehicle on loopback ports of its own choosing; its announcements
// go to a port nobody listens on.
function startVehicle(): Promise<Vehicle> {
  const child = spawn(simPath, ['--tcp-port', '0', '--udp-port', '0', '--announce-ip', '127.0.0.1', '--announce-port', '9'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((done, fail) => {
    let out = '';
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const ready = /sim_vehicle ready tcp=(\d+) udp=(\d+)/.exec(out);
      if (ready) done({ tcpPort: Number(ready[1]), udpPort: Number(ready[2]), child });
    });
    child.once('exit', (code) => fail(new Error(`sim_vehicle exited with ${code}`)));
  });
}

async function api(origin: string, method: string, path: string, body?: unknown): Promise<Record<string, unknown>> {
  const response = await fetch(`${origin}/api/v1${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as Record<string, unknown>;
  if (!response.ok) throw new Error(`${path}: ${JSON.stringify(answer)}`);
  return answer;
}

// A binary PCD of this many points on a gently waved square, with packed colour.
function pcdFile(points: number): Uint8Array {
  const header = new TextEncoder().encode(
    ['VERSION 0.7', 'FIELDS x y z rgb', 'SIZE 4 4 4 4', 'TYPE F F F U', 'COUNT 1 1 1 1', `WIDTH ${points}`, 'HEIGHT 1',
      'VIEWPOINT 0 0 0 1 0 0 0', `POINTS ${points}`, 'DATA binary', ''].join('\n'),
  );
  const bytes = new Uint8Array(header.length + points * 16);
  bytes.set(header);
  const view = new DataView(bytes.buffer, header.length);
  const side = Math.ceil(Math.sqrt(points));
  for (let i = 0; i < points; i += 1) {
    const x = (i % side) / side * 40 - 20;
    const y = Math.floor(i / side) / side * 40 - 20;
    view.setFloat32(i * 16, x, true);
    view.setFloat32(i * 16 + 4, y, true);
    view.setFloat32(i * 16 + 8, Math.sin(x / 3) * Math.cos(y / 4) * 2, true);
    view.setUint32(i * 16 + 12, ((i * 37) & 0xff) << 16 | 0x80 << 8 | 0xc0, true);
  }
  return bytes;
}

// Frames of a million points drawn in software can take seconds each.
const shot = (page: Page, name: string) =>
  page.screenshot({ path: join(artifactsDir, `operations-${name}.png`), timeout: 120_000 });
const statusCard = (page: Page) => page.locator('.gcs-command-status');

let browser: Browser;
let gateway: Gateway;
let vehicle: Vehicle;

beforeAll(async () => {
  await build({ configFile: resolve(frontendDir, 'e2e/operations/vite.config.ts'), logLevel: 'warn' });
  [gateway, vehicle, browser] = await Promise.all([startGateway(pageDir), startVehicle(), launchChromium()]);
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await gateway?.stop();
  vehicle?.child.kill('SIGINT');
});

describe('command bay against the simulated vehicle', () => {
  it('takes control, flies takeoff, go-to and land confirmed by telemetry, and shows a rejected command', async () => {
    await api(gateway.origin, 'POST', '/corvex/start', {
      remoteIp: '127.0.0.1', remoteTcpPort: vehicle.tcpPort, udpBindPort: 0, udpTargetPort: vehicle.udpPort,
      tcpListenPort: 0, agentId: 1, nodeName: 'e2e_monitor', sharedSecret: '',
    });
    const connected = await api(gateway.origin, 'POST', '/corvex/connect');
    expect(connected.sessionState).toBe('ACTIVE');

    const { page, errors } = await openPage(browser, gateway.origin);
    await page.goto(`${gateway.origin}/`);
    const bay = page.locator('.gcs-bay');
    await bay.getByText('Live telemetry').waitFor();

    await bay.getByRole('button', { name: 'Get control' }).click();
    await bay.getByText('Control confirmed').waitFor();
    await bay.getByText('Ready for command').waitFor();
    await shot(page, '1-control');

    await bay.getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay.getByText('Final confirmation').waitFor();
    await bay.getByRole('button', { name: 'Confirm Takeoff' }).click();
    await statusCard(page).getByText('Executed').waitFor({ timeout: 30_000 });
    expect(await statusCard(page).textContent()).toContain('Telemetry confirmation');
    await shot(page, '2-takeoff');

    for (const [axis, value] of [['x', '2'], ['y', '1'], ['z', '2']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay.getByRole('button', { name: 'Review target' }).click();
    await bay.getByText('X 2.00 m · Y 1.00 m · Z 2.00 m').waitFor();
    await bay.getByRole('button', { name: 'Confirm go to' }).click();
    await statusCard(page).getByText('Go to target').waitFor();
    await statusCard(page).getByText('Executed').waitFor({ timeout: 30_000 });
    await shot(page, '3-goto');

    await bay.getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
    await bay.getByRole('button', { name: 'Confirm Land' }).click();
    await statusCard(page).getByText('Land').waitFor();
    await statusCard(page).getByText('Executed').waitFor({ timeout: 30_000 });
    await shot(page, '4-land');

    // Hold the page's polls back so it still shows control while the session ends
    // behind it; the next command then meets the gateway's refusal.
    await page.route('**/api/v1/corvex/snapshot', () => {});
    await api(gateway.origin, 'POST', '/corvex/stop');
    await bay.getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay.getByRole('button', { name: 'Confirm Takeoff' }).click();
    await statusCard(page).getByText('Rejected').waitFor();
    expect(await statusCard(page).locator('.gcs-command-status__message').textContent()).toBe('session not ready');
    await shot(page, '5-rejected');
    // The one console error is the refused command's 400 answer.
    expect(errors).toEqual(['Failed to load resource: the server responded with a status of 400 (Bad Request)']);
    await page.context().close();
  }, 120_000);
});

describe('point-cloud import', () => {
  it('shows a refused file as an import failure and imports the next file', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'gcs-cloud-'));
    const broken = join(dir, 'broken.pcd');
    const small = join(dir, 'small.pcd');
    writeFileSync(broken, pcdFile(1000).subarray(0, 5000));
    writeFileSync(small, pcdFile(1000));
    const { page, errors } = await openPage(browser, gateway.origin);
    await page.goto(`${gateway.origin}/`);
    await page.locator('.gcs-viewport__file').setInputFiles(broken);
    const notice = page.locator('.gcs-viewport .cds--inline-notification');
    await notice.getByText('Point-cloud Import Failed').waitFor();
    expect(await notice.textContent()).toContain('PCD binary data is truncated.');
    await shot(page, '8-import-refused');
    await page.locator('.gcs-viewport__file').setInputFiles(small);
    await page.locator('.gcs-viewport__strip').getByText('Cloud 1,000').waitFor();
    expect(await notice.count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 60_000);

  it('imports a 1,000,000-point PCD through the worker into the 3D view and records long tasks and frame rate', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'gcs-cloud-'));
    const file = join(dir, 'survey.pcd');
    writeFileSync(file, pcdFile(1_000_000));

    const { page, errors } = await openPage(browser, gateway.origin);
    await page.addInitScript(() => {
      const w = window as unknown as { gcsLongTasks: number[]; gcsClears: number };
      w.gcsLongTasks = [];
      w.gcsClears = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) w.gcsLongTasks.push(entry.duration);
      }).observe({ type: 'longtask', buffered: false });
      // One clear per drawn frame.
      const clear = WebGL2RenderingContext.prototype.clear;
      WebGL2RenderingContext.prototype.clear = function (this: WebGL2RenderingContext, mask: number) {
        w.gcsClears += 1;
        return clear.call(this, mask);
      };
    });
    await page.goto(`${gateway.origin}/`);
    await page.locator('.gcs-viewport canvas').waitFor();
    await page.waitForTimeout(1000);
    await page.evaluate(() => ((window as unknown as { gcsLongTasks: number[] }).gcsLongTasks = []));

    const longTasks = () => page.evaluate(() => (window as unknown as { gcsLongTasks: number[] }).gcsLongTasks.splice(0));
    const importCloud = async () => {
      const started = Date.now();
      await page.locator('.gcs-viewport__file').setInputFiles(file);
      await page.locator('.gcs-viewport__strip').getByText('Cloud 1,000,000').waitFor({ timeout: 60_000 });
      await waitFor(async () => page.getByRole('button', { name: 'Import Point Cloud' }).isEnabled(), 'import to finish', 60_000);
      return Date.now() - started;
    };

    // First with the view not drawn: the page's own share of an import.
    const hidden = await page.addStyleTag({ content: '.gcs-viewport__stage { display: none; }' });
    await longTasks();
    const quietMs = await importCloud();
    const quietTasks = await longTasks();
    await hidden.evaluate((node) => (node as HTMLStyleElement).remove());

    // Then drawn: every appended chunk is a frame of the growing cloud.
    await page.waitForTimeout(3000);
    await longTasks();
    const drawnMs = await importCloud();
    const drawnTasks = await longTasks();
    await shot(page, '6-point-cloud');

    // Orbit for three seconds; the view draws only while it moves.
    const box = (await page.locator('.gcs-viewport canvas').boundingBox())!;
    const before = await page.evaluate(() => (window as unknown as { gcsClears: number }).gcsClears);
    const orbitStart = Date.now();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 0; Date.now() - orbitStart < 3000; step += 1) {
      await page.mouse.move(box.x + box.width / 2 + Math.sin(step / 10) * 200, box.y + box.height / 2 + Math.cos(step / 10) * 80);
    }
    await page.mouse.up();
    const frames = (await page.evaluate(() => (window as unknown as { gcsClears: number }).gcsClears)) - before;
    const fps = frames / ((Date.now() - orbitStart) / 1000);
    await shot(page, '7-point-cloud-orbit');

    // Figures for the record, not a pass mark: software rendering speed depends on the machine.
    const rounded = (tasks: number[]) => JSON.stringify(tasks.map(Math.round));
    console.log(
      `point-cloud import figures: view not drawn: ${quietMs} ms, long tasks ${rounded(quietTasks)}; ` +
        `view drawn: ${drawnMs} ms, long tasks ${rounded(drawnTasks)}; orbit ${fps.toFixed(1)} fps (${frames} frames)`,
    );
    expect(errors).toEqual([]);
    expect(frames).toBeGreaterThan(0);
    await page.context().close();
  }, 400_000);
});
