import { readFileSync } from 'node:fs';
import { connect, createServer, type Server } from 'node:net';
import { networkInterfaces } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { errorsBesideRestarts, frontendDir, launchChromium, openPageIn, screenshots, startGateway, waitFor, type Gateway, type PageWatch } from './harness';

const shot = screenshots('lan-switch');

interface Status {
  running: boolean;
  allowLan: boolean;
  bindAddress: string;
  port: number;
  lanUrls: string[];
  lastError: string | null;
}

let browser: Browser;
let gateway: Gateway | undefined;

beforeAll(async () => {
  browser = await launchChromium();
}, 60_000);

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await gateway?.stop();
  gateway = undefined;
});

const port = () => Number(new URL(gateway!.origin).port);
// The gateway's status; a read that falls into a restart is made again.
async function status(): Promise<Status> {
  let answer: Status | null = null;
  await waitFor(async () => {
    answer = await fetch(`${gateway!.origin}/api/v1/gateway/status`)
      .then((response) => response.json() as Promise<Status>)
      .catch(() => null);
    return answer !== null;
  }, 'a gateway status');
  return answer!;
}

// An address of this host other than 127.0.0.1: the gateway answers there only while it serves the LAN.
function otherAddress(): string {
  for (const entries of Object.values(networkInterfaces())) {
    for (const entry of entries ?? []) if (entry.family === 'IPv4' && !entry.internal) return entry.address;
  }
  return '127.0.0.2';
}

function accepts(host: string, tcpPort: number): Promise<boolean> {
  return new Promise((done) => {
    const socket = connect({ host, port: tcpPort });
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

// The page's status reads reach the gateway when they are made; their answers
// are held back until released, then handed over newest first.
async function holdStatusAnswers(context: BrowserContext, origin: string) {
  let holding = true;
  let reads = 0;
  const held: Array<() => Promise<void>> = [];
  await context.route(`${origin}/api/v1/gateway/status`, async (route) => {
    reads += 1;
    let deliver: () => Promise<void>;
    try {
      const response = await route.fetch();
      deliver = () => route.fulfill({ response });
    } catch {
      // The gateway was between stopping and binding: the read fails, late as well.
      deliver = () => route.abort('connectionrefused');
    }
    if (holding) held.push(deliver);
    else await deliver();
  });
  return {
    reads: () => reads,
    held: () => held.length,
    async release() {
      holding = false;
      for (const deliver of held.splice(0).reverse()) await deliver();
    },
  };
}

// The LAN flags the page sent to the gateway, in order.
function configPuts(page: Page): boolean[] {
  const sent: boolean[] = [];
  page.on('request', (request) => {
    if (request.method() === 'PUT' && request.url().endsWith('/api/v1/gateway/config')) {
      sent.push((JSON.parse(request.postData() ?? '{}') as { allowLan: boolean }).allowLan);
    }
  });
  return sent;
}

// A text of the LAN panel in a locale, by its key below settings.gateway.
const text = (locale: string, key: string): string =>
  key
    .split('.')
    .reduce<unknown>(
      (node, part) => (node as Record<string, unknown>)[part],
      (JSON.parse(readFileSync(join(frontendDir, 'src/locales', `${locale}.json`), 'utf8')) as { settings: { gateway: unknown } }).settings.gateway,
    ) as string;

// A restart refuses the requests that fall between stopping and binding.
const unexpectedErrors = (watch: PageWatch) => errorsBesideRestarts(watch.errors);

async function openLanPanel(page: Page): Promise<void> {
  await page.locator('.gcs-header__settings').click();
  await page.locator('.gcs-settings__nav-item').nth(4).click();
  await page.locator('.gcs-lan').waitFor();
}

const lanToggle = (page: Page) => page.locator('label[for="gcs-lan-toggle"]');

// What the panel says: the switch, the scope tag, the LAN row and the notice that they differ.
const panel = (page: Page) =>
  page.evaluate(() => ({
    // A save or the status read after it is under way.
    busy: document.querySelector('.gcs-lan')?.getAttribute('aria-busy') === 'true',
    switchOn: document.querySelector('#gcs-lan-toggle')?.getAttribute('aria-checked') === 'true',
    scope: document.querySelector('.gcs-lan__scope')?.textContent ?? null,
    lanRow: document.querySelector('.gcs-lan__lan')?.textContent ?? null,
    mismatch: document.querySelector('.gcs-lan__mismatch')?.textContent ?? null,
  }));

const storedLan = (page: Page) =>
  page.evaluate(() => (JSON.parse(localStorage.getItem('tolvane-gcs-shell-settings') ?? '{}') as { gatewayAllowLan?: boolean }).gatewayAllowLan);

async function openEnglishPanel(): Promise<PageWatch> {
  const watch = await openPageIn({ gateway: gateway!, browser }, 'en-US');
  await watch.page.getByRole('heading', { name: 'Select Mode' }).waitFor();
  await openLanPanel(watch.page);
  return watch;
}

describe('the LAN switch and the gateway', () => {
  it('switched on and off while the status answers are late, the gateway ends where the switch does', async () => {
    gateway = await startGateway();
    const watch = await openEnglishPanel();
    const { page } = watch;
    const puts = configPuts(page);
    await waitFor(async () => (await panel(page)).scope === 'This device only', 'the first status');

    const hold = await holdStatusAnswers(watch.context, gateway.origin);
    await lanToggle(page).click();
    await waitFor(() => hold.held() >= 1, 'a status read after switching on');
    const readsBeforeOff = hold.reads();
    await lanToggle(page).click();
    await waitFor(() => hold.reads() > readsBeforeOff, 'a status read after switching off');
    expect(puts).toEqual([]);
    await hold.release();

    await waitFor(async () => puts.length === 2 && (await storedLan(page)) === false, 'both changes sent and the last one saved');
    expect(puts).toEqual([true, false]);
    await waitFor(async () => {
      const shown = await panel(page);
      return !shown.busy && !shown.switchOn && shown.scope === 'This device only' && shown.mismatch === null;
    }, 'the panel settled on this device only');
    expect((await panel(page)).lanRow).toBeNull();

    const final = await status();
    expect(final).toMatchObject({ running: true, allowLan: false, bindAddress: '127.0.0.1', lastError: null });
    expect(await accepts('127.0.0.1', port())).toBe(true);
    expect(await accepts(otherAddress(), port())).toBe(false);
    await shot(page, '1-on-and-off-with-late-answers');
    expect(unexpectedErrors(watch)).toEqual([]);
    await watch.context.close();
  }, 90_000);

  it('a restart that cannot bind the LAN address shows the gateway state and its error, and goes out again with the next save', async () => {
    gateway = await startGateway();
    const other = otherAddress();
    // Another program holds the gateway's port on a LAN address: 0.0.0.0 cannot be bound.
    const blocker: Server = createServer((socket) => socket.destroy());
    await new Promise<void>((done, fail) => {
      blocker.once('error', fail);
      blocker.listen(port(), other, () => done());
    });
    const bindText = `gateway bind failed on 0.0.0.0:${port()}: `;
    let watch: PageWatch | undefined;
    try {
      // Each locale's page loads with the gateway's state (off) and switches LAN access on.
      for (const locale of ['en-US', 'zh-CN', 'uk-UA'] as const) {
        await watch?.context.close();
        watch = await openPageIn({ gateway, browser }, locale);
        const { page } = watch;
        await page.locator('.gcs-header__settings').waitFor();
        await openLanPanel(page);
        await waitFor(async () => (await panel(page)).scope === text(locale, 'state.local'), `the first status in ${locale}`);
        await lanToggle(page).click();
        await waitFor(async () => (await panel(page)).mismatch?.includes(bindText) === true, `the failed restart in ${locale}`);
        expect(await panel(page)).toMatchObject({ busy: false, switchOn: true, scope: text(locale, 'state.local'), lanRow: null });
        expect((await panel(page)).mismatch).toContain(text(locale, 'mismatch.title'));
        const failed = await status();
        expect(failed).toMatchObject({ running: true, allowLan: false, bindAddress: '127.0.0.1' });
        expect(failed.lastError?.startsWith(bindText)).toBe(true);
        expect(await accepts('127.0.0.1', port())).toBe(true);
        await shot(page, `2-failed-restart-${locale}`);
        expect(unexpectedErrors(watch)).toEqual([]);
      }

      // Once the port is free, the next save (here a theme change) sends the failed change again.
      const { page } = watch!;
      const puts = configPuts(page);
      await new Promise<void>((done) => blocker.close(() => done()));
      await page.locator('.gcs-header__theme').click();
      await waitFor(async () => (await status()).allowLan, 'LAN access at the gateway once the port is free');
      expect(puts).toEqual([true]);
      expect(await status()).toMatchObject({ running: true, allowLan: true, bindAddress: '0.0.0.0', lastError: null });
      expect(await accepts(other, port())).toBe(true);
      const { lanUrls } = await status();
      await waitFor(async () => {
        const shown = await panel(page);
        return !shown.busy && shown.switchOn && shown.scope === text('uk-UA', 'state.lan') && shown.mismatch === null;
      }, 'the panel on the local network');
      expect((await panel(page)).lanRow).toBe(lanUrls.length > 0 ? lanUrls.join('') : text('uk-UA', 'addressPending'));
      await shot(page, '3-sent-again-once-the-port-was-free');
      expect(unexpectedErrors(watch!)).toEqual([]);
    } finally {
      await watch?.context.close();
      if (blocker.listening) await new Promise<void>((done) => blocker.close(() => done()));
    }
  }, 180_000);
});
