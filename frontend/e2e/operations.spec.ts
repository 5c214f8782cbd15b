import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { enterLiveSession, openEnglishPage, screenshots, startVehicleRig, waitFor, type PageWatch, type VehicleRig } from './harness';
import { layoutFaults } from './screenCheck';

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

const shot = screenshots('operations');

interface Probe {
  gcsLongTasks: number[];
  gcsFrames: number;
}

// Long tasks of the page and one count per drawn frame (each frame clears the canvas once).
function installProbe() {
  const w = window as unknown as Probe;
  w.gcsLongTasks = [];
  w.gcsFrames = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) w.gcsLongTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  const clear = WebGL2RenderingContext.prototype.clear;
  WebGL2RenderingContext.prototype.clear = function (this: WebGL2RenderingContext, mask: number) {
    w.gcsFrames += 1;
    return clear.call(this, mask);
  };
}

let rig: VehicleRig;
let watch: PageWatch;
let page: Page;
const bay = () => page.locator('.gcs-bay');
const statusCard = () => page.locator('.gcs-command-status');

// The page as an operator reaches it: mode selection, the discovered vehicle, connection, the live stage.
beforeAll(async () => {
  rig = await startVehicleRig();
  watch = await openEnglishPage(rig, installProbe);
  page = watch.page;
  await enterLiveSession(page);
  await bay().getByText('Live telemetry').waitFor({ timeout: 60_000 });
}, 120_000);

// The point-cloud files written for the imports: 16 MB each run otherwise.
const cloudDir = mkdtempSync(join(tmpdir(), 'gcs-cloud-'));

afterAll(async () => {
  await rig?.stop();
  rmSync(cloudDir, { recursive: true, force: true });
});

// How many pixels of a band of the 3D view (fractions of its height) differ from
// the background, read from a screenshot of the view.
async function drawnPixels(page: Page, top: number, bottom: number): Promise<number> {
  const canvas = page.locator('.gcs-viewport__canvas canvas');
  const png = (await canvas.screenshot()).toString('base64');
  return page.evaluate(
    async ({ png, top, bottom }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const board = document.createElement('canvas');
      board.width = image.width;
      board.height = image.height;
      const context = board.getContext('2d')!;
      context.drawImage(image, 0, 0);
      const from = Math.floor(image.height * top);
      const rows = Math.floor(image.height * bottom) - from;
      const { data } = context.getImageData(0, from, image.width, rows);
      const [r, g, b] = [data[0], data[1], data[2]];
      let drawn = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) > 24) drawn += 1;
      }
      return drawn;
    },
    { png, top, bottom },
  );
}

describe('live operations against the simulated vehicle', () => {
  it('draws the reference grid as the ground through the origin, under the vehicle and up to the view\'s near edge', async () => {
    await page.locator('.gcs-viewport').getByRole('button', { name: 'Iso', exact: true }).click();
    await shot(page, '0-grid-iso');
    // The iso camera looks down on the vehicle at the origin: the ground grid fills
    // the lower part of the view, where nothing else is drawn.
    expect(await drawnPixels(page, 0.8, 0.9)).toBeGreaterThan(500);
    await page.locator('.gcs-viewport').getByRole('button', { name: 'Top', exact: true }).click();
    await shot(page, '0-grid-top');
    expect(await drawnPixels(page, 0.8, 0.9)).toBeGreaterThan(500);
    await page.locator('.gcs-viewport').getByRole('button', { name: 'Iso', exact: true }).click();
  });

  it('takes control and flies takeoff, go-to and land, each confirmed by telemetry', async () => {
    await bay().getByRole('button', { name: 'Get control' }).click();
    await bay().getByText('Control confirmed').waitFor({ timeout: 20_000 });
    await bay().getByText('Ready for command').waitFor();
    await shot(page, '1-control');

    await bay().getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay().getByText('Final confirmation').waitFor();
    await bay().getByRole('button', { name: 'Confirm Takeoff' }).click();
    await statusCard().getByText('Executed').waitFor({ timeout: 30_000 });
    expect(await statusCard().textContent()).toContain('Telemetry confirmation');
    await shot(page, '2-takeoff');

    for (const [axis, value] of [['x', '2'], ['y', '1'], ['z', '2']] as const) await page.fill(`#gcs-goto-${axis}`, value);
    await bay().getByRole('button', { name: 'Review target' }).click();
    await bay().getByText('X 2.00 m · Y 1.00 m · Z 2.00 m').waitFor();
    await bay().getByRole('button', { name: 'Confirm go to' }).click();
    await statusCard().getByText('Go to target').waitFor();
    await statusCard().getByText('Executed').waitFor({ timeout: 30_000 });
    await shot(page, '3-goto');

    await bay().getByRole('group', { name: 'Recovery actions' }).getByRole('button', { name: 'Land' }).click();
    await bay().getByRole('button', { name: 'Confirm Land' }).click();
    await statusCard().getByText('Land').waitFor();
    await statusCard().getByText('Executed').waitFor({ timeout: 30_000 });
    await shot(page, '4-land');
  }, 120_000);

  it.each([
    [1440, 900],
    [1280, 800],
  ])('keeps the go-to fields, and every other control, inside its panel at %ix%i', async (width, height) => {
    await page.setViewportSize({ width, height });
    const panel = (await page.locator('.gcs-object-panel').boundingBox())!;
    for (const axis of ['x', 'y', 'z']) {
      const field = (await page.locator(`#gcs-goto-${axis}`).boundingBox())!;
      expect(field.x).toBeGreaterThanOrEqual(panel.x);
      expect(field.x + field.width).toBeLessThanOrEqual(panel.x + panel.width);
    }
    expect(await layoutFaults(page)).toEqual([]);
    await page.locator('.gcs-goto').scrollIntoViewIfNeeded();
    await shot(page, `5-layout-${width}x${height}`);
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it('shows a refused point-cloud file as an import failure and imports the next file', async () => {
    const broken = join(cloudDir, 'broken.pcd');
    const small = join(cloudDir, 'small.pcd');
    writeFileSync(broken, pcdFile(1000).subarray(0, 5000));
    writeFileSync(small, pcdFile(1000));
    await page.locator('.gcs-viewport__file').setInputFiles(broken);
    const notice = page.locator('.gcs-viewport .cds--inline-notification');
    await notice.getByText('Point-cloud Import Failed').waitFor();
    expect(await notice.textContent()).toContain('PCD binary data is truncated.');
    await shot(page, '6-import-refused');
    await page.locator('.gcs-viewport__file').setInputFiles(small);
    await page.locator('.gcs-viewport__strip').getByText('Cloud 1,000').waitFor();
    expect(await notice.count()).toBe(0);
  });

  it('imports a 1,000,000-point PCD into the 3D view and records long tasks and frame rate', async () => {
    const file = join(cloudDir, 'survey.pcd');
    writeFileSync(file, pcdFile(1_000_000));
    const longTasks = () => page.evaluate(() => (window as unknown as Probe).gcsLongTasks.splice(0));
    const frames = () => page.evaluate(() => (window as unknown as Probe).gcsFrames);

    await longTasks();
    const started = Date.now();
    await page.locator('.gcs-viewport__file').setInputFiles(file);
    await page.locator('.gcs-viewport__strip').getByText('Cloud 1,000,000').waitFor({ timeout: 60_000 });
    await waitFor(async () => page.getByRole('button', { name: 'Import Point Cloud' }).isEnabled(), 'import to finish', 120_000);
    const importMs = Date.now() - started;
    // The first frames after the import belong to it: the cloud's upload and its first full draw.
    await page.waitForTimeout(3000);
    const importTasks = await longTasks();
    await shot(page, '7-point-cloud');

    // Left alone while telemetry keeps arriving, the view draws only what changes.
    const idleBefore = await frames();
    await page.waitForTimeout(3000);
    const idleFrames = (await frames()) - idleBefore;
    const idleTasks = await longTasks();

    // Orbit for three seconds; the view draws while it moves.
    const box = (await page.locator('.gcs-viewport canvas').boundingBox())!;
    const before = await frames();
    const orbitStart = Date.now();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 0; Date.now() - orbitStart < 3000; step += 1) {
      await page.mouse.move(box.x + box.width / 2 + Math.sin(step / 10) * 200, box.y + box.height / 2 + Math.cos(step / 10) * 80);
    }
    await page.mouse.up();
    const orbitFrames = (await frames()) - before;
    const fps = orbitFrames / ((Date.now() - orbitStart) / 1000);
    await page.waitForTimeout(2000);
    const orbitTasks = await longTasks();
    await shot(page, '8-point-cloud-orbit');
    // Letting go of an orbit over the cloud picks nothing; a click on it picks a point.
    const selection = page.getByRole('region', { name: 'Scene Selection' });
    expect(await selection.count()).toBe(0);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await selection.getByText('survey.pcd').waitFor();
    await shot(page, '8-point-picked');

    // Figures for the record, not a pass mark: software rendering speed depends on the machine.
    const summary = (tasks: number[]) => `${tasks.length} long tasks, longest ${Math.round(Math.max(0, ...tasks))} ms`;
    console.log(
      `point-cloud figures: import ${importMs} ms, ${summary(importTasks)}; ` +
        `idle 3 s: ${idleFrames} frames, ${summary(idleTasks)}; ` +
        `orbit ${fps.toFixed(1)} fps (${orbitFrames} frames), ${summary(orbitTasks)}`,
    );
    expect(orbitFrames).toBeGreaterThan(0);
  }, 400_000);

  it('shows the text of a command the gateway refuses', async () => {
    // Hold the page's polls back so it still shows control while the session ends
    // behind it; the next command then meets the gateway's refusal.
    await page.route('**/api/v1/corvex/snapshot', () => {});
    const stopped = await fetch(`${rig.gateway.origin}/api/v1/corvex/stop`, { method: 'POST' });
    expect(stopped.ok).toBe(true);
    await bay().getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay().getByRole('button', { name: 'Confirm Takeoff' }).click();
    // The gateway refused it: not sent, with its text.
    await statusCard().getByText('Refused · not sent').waitFor();
    expect(await statusCard().locator('.gcs-command-status__message').textContent()).toBe('session not ready');
    await shot(page, '9-rejected');
    // The one console error is the refused command's 400 answer.
    expect(watch.errors).toEqual(['Failed to load resource: the server responded with a status of 400 (Bad Request)']);
  });
});
