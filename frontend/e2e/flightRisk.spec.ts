import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import { enterLiveSession, openEnglishPage, screenshots, startVehicleRig, switchLocale, waitFor, type PageWatch, type VehicleRig } from './harness';

// A vehicle left in the air: the page asks before it lets the link go, keeps the
// vehicle in view when the link drops, and closes out with the risk still open.

const shot = screenshots('flight-risk');
const LOCALES = [
  ['en-US', enUS],
  ['zh-CN', zhCN],
  ['uk-UA', ukUA],
] as const;
type Locale = (typeof LOCALES)[number][0];
type Catalogue = typeof enUS;

let rig: VehicleRig;
let watch: PageWatch;
let page: Page;

interface Snapshot {
  runtimeStarted: boolean;
  peerReady: boolean;
  vehicleTelemetry: { armed: boolean; landedState: number; zM: number } | null;
}
const snapshot = async (): Promise<Snapshot> => (await fetch(`${rig.gateway.origin}/api/v1/corvex/snapshot`)).json();

beforeAll(async () => {
  rig = await startVehicleRig();
  // One count per frame the 3D view draws (each frame clears its canvas once).
  watch = await openEnglishPage(rig, () => {
    const w = window as unknown as { gcsFrames: number };
    w.gcsFrames = 0;
    const clear = WebGL2RenderingContext.prototype.clear;
    WebGL2RenderingContext.prototype.clear = function (this: WebGL2RenderingContext, mask: number) {
      w.gcsFrames += 1;
      return clear.call(this, mask);
    };
  });
  page = watch.page;
  await enterLiveSession(page);
  await page.locator('.gcs-bay').getByText('Live telemetry').waitFor({ timeout: 60_000 });
}, 120_000);

afterAll(async () => {
  await rig?.stop();
});

// Runs the step in each locale, English last so the next step finds English texts.
async function inEachLocale(step: (locale: Locale, texts: Catalogue) => Promise<void>): Promise<void> {
  for (const [locale, texts] of [LOCALES[1], LOCALES[2], LOCALES[0]]) {
    await switchLocale(page, locale);
    await step(locale, texts as Catalogue);
  }
}

const rail = (texts: Catalogue, id: keyof Catalogue['shell']['workspaceRail']['items']) =>
  page.locator('.gcs-rail__item', { hasText: texts.shell.workspaceRail.items[id] });

describe('a vehicle in the air', () => {
  it('is named as the risk, in the operator locale, before Stop or the end of the session lets its link go', async () => {
    const bay = page.locator('.gcs-bay');
    await bay.getByRole('button', { name: 'Get control' }).click();
    await bay.getByText('Control confirmed').waitFor({ timeout: 20_000 });
    await bay.getByRole('group', { name: 'Primary flight actions' }).getByRole('button', { name: 'Takeoff' }).click();
    await bay.getByRole('button', { name: 'Confirm Takeoff' }).click();
    await page.locator('.gcs-command-status').getByText('Executed').waitFor({ timeout: 30_000 });
    await waitFor(async () => (await snapshot()).vehicleTelemetry?.landedState === 2, 'the vehicle in the air at the gateway');

    await inEachLocale(async (locale, texts) => {
      const risk = `${texts.shell.header.endSessionGate.riskLabel}: UAV-07 · ${texts.shell.header.endSessionGate.risks.airborne}`;
      await rail(texts, 'corvex').click();
      await page.getByRole('button', { name: texts.shell.corvexMonitor.buttons.stop, exact: true }).click();
      const check = page.getByRole('group', { name: texts.shell.corvexMonitor.stopCheck.ariaLabel });
      expect(await check.locator('.gcs-header__risk').textContent()).toContain(risk);
      await shot(page, `1-stop-check-${locale}`);
      await check.getByRole('button', { name: texts.shell.corvexMonitor.buttons.cancel }).click();

      await rail(texts, 'operations').click();
      await page.getByRole('button', { name: texts.shell.header.endSession, exact: true }).click();
      const endCheck = page.getByRole('group', { name: texts.shell.header.endSessionGate.ariaLabel });
      expect(await endCheck.locator('.gcs-header__risk').textContent()).toContain(risk);
      await shot(page, `2-end-check-${locale}`);
      await endCheck.getByRole('button', { name: texts.shell.header.endSessionCancel, exact: true }).click();
    });
    // Neither question let the link go: the gateway still holds the session.
    const held = await snapshot();
    expect([held.runtimeStarted, held.peerReady]).toEqual([true, true]);
  }, 120_000);

  it('stays drawn where it was last reported when its link drops, and the page raises the alert', async () => {
    const last = (await snapshot()).vehicleTelemetry!;
    rig.vehicle.kill('SIGKILL');
    await waitFor(async () => !(await snapshot()).peerReady, 'the gateway to lose the session', 30_000);

    const header = page.locator('.gcs-header__status');
    await header.getByText('Link lost in flight: UAV-07').waitFor();
    expect(await header.locator('.cds--tag--red', { hasText: 'Link lost in flight' }).count()).toBe(1);
    await page.locator('.gcs-toasts').getByText('Link lost in flight').waitFor();
    const overlay = page.locator('.gcs-viewport__overlay');
    // The gateway recorded the loss: the view says so in its words.
    const lastKnown = (texts: Catalogue) => texts.shell.viewport.vehicleData.leftLastKnown.replace('{{loss}}', texts.shell.stationLoss['link-lost'].inFlight);
    expect(await overlay.locator('.gcs-viewport__lost').textContent()).toBe(lastKnown(enUS));
    expect(await overlay.textContent()).toContain(`Z ${last.zM.toFixed(2)} m`);
    expect(await page.locator('.gcs-viewport__strip').textContent()).toContain(`ALT ${last.zM.toFixed(2)} m`);
    expect(await page.locator('.gcs-viewport__empty').count()).toBe(0);
    await shot(page, '3-link-lost-en-US');

    const frames = () => page.evaluate(() => (window as unknown as { gcsFrames: number }).gcsFrames);
    for (const [locale, texts] of [LOCALES[1], LOCALES[2], LOCALES[0]]) {
      // Closing the settings brings the view back; the shot waits for its first frame.
      const before = await frames();
      await switchLocale(page, locale);
      await waitFor(async () => (await frames()) > before, 'a drawn frame');
      expect(await header.textContent()).toContain(
        texts.shell.header.withoutStation.replace('{{loss}}', texts.shell.stationLoss['link-lost'].inFlight).replace('{{droneId}}', 'UAV-07'),
      );
      expect(await overlay.locator('.gcs-viewport__lost').textContent()).toBe(lastKnown(texts as Catalogue));
      await shot(page, `4-link-lost-${locale}`);
    }
  }, 60_000);

  it('closes out with the vehicle still open as the exit check risk', async () => {
    await page.getByRole('button', { name: 'End Session', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm end' }).click();
    await page.getByRole('heading', { name: 'Post-flight Review' }).waitFor();
    const exit = page.getByRole('article', { name: 'Exit Check' });
    await exit.getByText('Risk review incomplete').waitFor();
    expect(await exit.locator('.gcs-stage__risk').textContent()).toMatch(/UAV-07 · Armed · In the air · Altitude \d+\.\d\d m/);
    expect(await exit.getByRole('button', { name: 'Return to Mode Select' }).isDisabled()).toBe(true);
    await exit.getByRole('button', { name: 'Mark Risk Reviewed' }).click();

    await inEachLocale(async (locale, texts) => {
      const gate = texts.shell.postFlight.exitGate;
      const check = page.getByRole('article', { name: gate.heading });
      await check.getByText(gate.title.openRisk).waitFor();
      expect(await check.textContent()).not.toContain(gate.title.ready);
      expect(await check.getByRole('button', { name: texts.shell.postFlight.actions.returnToModeSelect }).isEnabled()).toBe(true);
      expect(await page.getByRole('article', { name: texts.shell.postFlight.closeout.heading }).textContent())
        .toContain(texts.shell.postFlight.closeout.fields.vehicleAtCloseout);
      expect(await page.locator('.gcs-header__status .cds--tag--red', { hasText: gate.heading }).count()).toBe(1);
      await shot(page, `5-post-flight-${locale}`);
    });
    expect(watch.errors).toEqual([]);
  }, 60_000);
});
