import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, distDir, frontendDir, launchChromium, openPage, startGateway, waitFor, type Gateway, type PageWatch } from './harness';

let gateway: Gateway;
let browser: Browser;

beforeAll(async () => {
  gateway = await startGateway();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await gateway?.stop();
});

async function loadPage(): Promise<PageWatch> {
  const watch = await openPage(browser, gateway.origin);
  await watch.page.goto(`${gateway.origin}/`);
  await watch.page.locator('.gcs-header').waitFor();
  return watch;
}

async function openSection(watch: PageWatch, section: string) {
  await watch.page.locator('.gcs-header__settings').click();
  await watch.page.locator('.gcs-settings__nav-item').nth(section === 'language' ? 1 : section === 'workspace' ? 4 : 0).click();
}

function statusReads(watch: PageWatch): number {
  return watch.requests.filter((r) => r === `GET ${gateway.origin}/api/v1/gateway/status`).length;
}

// Holds the gateway bridge's probe, so the frame cannot run until it is let go.
async function holdProbe(page: Page): Promise<{ held: () => boolean; release: () => Promise<void> }> {
  const held: Route[] = [];
  let holding = true;
  await page.route('**/api/v1/gateway/status', (route) => (holding ? held.push(route) : route.fallback()));
  return {
    held: () => held.length > 0,
    release: async () => {
      holding = false;
      for (const route of held) await route.fallback();
    },
  };
}

describe('built page', () => {
  it('holds no inline script or style, so the desktop policy admits it', () => {
    const html = readFileSync(join(distDir, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/\bsrc="\/assets\/index-[\w-]{8}\.js"/);
      expect(body.trim()).toBe('');
    }
    expect(html).not.toMatch(/<style\b/);
    expect(html).not.toMatch(/\sstyle=/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
  });

  it('runs the entry before the first render, so the start faces are asked for before the empty page is styled', () => {
    const html = readFileSync(join(distDir, 'index.html'), 'utf8');
    expect(html).toMatch(/<script type="module" blocking="render" crossorigin src="\/assets\/index-[\w-]{8}\.js">/);
  });

  it('names its chunks and loads every file from the own origin', () => {
    const files = readdirSync(join(distDir, 'assets'));
    const chunks = [
      'index',
      'droneStore',
      'webBridge',
      'gatewayBridge',
      'nativeBridge',
      'SettingsWorkspace',
      'CorvexMonitorWorkspace',
      'FleetWorkspace',
      'VideoWorkspace',
      'DiagnosticsWorkspace',
    ];
    for (const chunk of chunks) expect(files.some((f) => new RegExp(`^${chunk}-[\\w-]{8}\\.js$`).test(f)), chunk).toBe(true);
    for (const file of files) expect(file).toMatch(/-[\w-]{8}\.\w+$/);
    const css = readFileSync(join(distDir, 'assets', files.find((f) => f.endsWith('.css'))!), 'utf8');
    const urls = [...css.matchAll(/url\(\s*['"]?([^'")]+)/g)].map((m) => m[1]);
    expect(urls.length).toBeGreaterThan(0);
    expect(urls.filter((u) => !u.startsWith('/assets/') && !u.startsWith('data:') && !/^(#|%23)/.test(u))).toEqual([]);
  });

  it('keeps the shell interface in the native bridge chunk, so a browser never loads it', () => {
    const scripts = readdirSync(join(distDir, 'assets')).filter((n) => n.endsWith('.js'));
    const holding = scripts.filter((n) => readFileSync(join(distDir, 'assets', n), 'utf8').includes('plugin:event|listen'));
    expect(holding).toHaveLength(1);
    expect(holding[0]).toMatch(/^nativeBridge-[\w-]{8}\.js$/);
  });
});

describe('the link secret', () => {
  // The link's built-in default, as the monitor's defaults header spells it.
  const secret = /default_shared_secret = "([^"]+)"/.exec(
    readFileSync(resolve(frontendDir, '../src/corvex_monitor/defaults.hpp'), 'utf8'),
  )![1];

  it('is in no file of the built page', () => {
    const files = ['index.html', ...readdirSync(join(distDir, 'assets')).filter((n) => /\.(js|css)$/.test(n)).map((n) => `assets/${n}`)];
    for (const file of files) expect(readFileSync(join(distDir, file), 'utf8').includes(secret), file).toBe(false);
  });

  it('is masked in the defaults the host hands the page', async () => {
    const defaults = await (await fetch(`${gateway.origin}/api/v1/corvex/defaults`)).json();
    expect(defaults.sharedSecret).toBe('');
  });
});

describe('page on the gateway', () => {
  it('chooses the gateway bridge, keeps to loopback and breaks no policy rule', async () => {
    const watch = await loadPage();
    try {
      // The gateway bridge polls the snapshot once a second for the life of the page.
      await waitFor(() => watch.requests.some((r) => r === `GET ${gateway.origin}/api/v1/corvex/snapshot`), 'the snapshot poll');
      await openSection(watch, 'workspace');
      const toggle = watch.page.locator('#gcs-lan-toggle');
      await waitFor(async () => (await watch.page.locator('.gcs-lan__local').textContent()) === `${gateway.origin}`, 'the gateway status');
      expect(await toggle.isEnabled()).toBe(true);
      expect(await watch.page.locator('.gcs-lan .cds--inline-notification--error').count()).toBe(0);
      expect(watch.requests.some((r) => r.includes('/api/v1/gateway/status'))).toBe(true);
      expect(watch.foreign).toEqual([]);
      expect(watch.policyViolations).toEqual([]);
      expect(watch.errors).toEqual([]);

      // The watch does see a violation: an inline script is refused under the policy.
      await watch.page.addScriptTag({ content: 'window.inlineRan = true;' }).catch(() => {});
      await waitFor(() => watch.policyViolations.length > 0, 'the refused inline script');
      expect(await watch.page.evaluate(() => (window as { inlineRan?: boolean }).inlineRan)).toBeUndefined();
    } finally {
      await watch.context.close();
    }
  });

  it('shows the start screen of the stored settings before the frame runs, and the frame replaces it', async () => {
    const watch = await openPage(browser, gateway.origin);
    const { page } = watch;
    const probe = await holdProbe(page);
    await page.addInitScript(() =>
      localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ locale: 'en-US', themeMode: 'light', uiScalePercent: 110 })),
    );
    try {
      mkdirSync(artifactsDir, { recursive: true });
      await page.goto(`${gateway.origin}/`);
      await waitFor(() => probe.held(), 'the held probe');
      const app = page.locator('.gcs-app');
      expect(await app.getAttribute('inert')).toBe('');
      expect(await app.getAttribute('data-gcs-theme')).toBe('white');
      expect(await page.locator('.gcs-stage--mode-select h1').textContent()).toBe('Select Mode');
      expect(await page.evaluate(() => [document.documentElement.lang, getComputedStyle(document.documentElement).fontSize])).toEqual([
        'en-US',
        '17.6px',
      ]);
      expect(await page.locator('.gcs-header__update').count()).toBe(0);
      await page.screenshot({ path: join(artifactsDir, 'start-picture-en-US-light.png') });

      await probe.release();
      await page.locator('.gcs-header__update').waitFor();
      expect(await app.count()).toBe(1);
      expect(await app.getAttribute('inert')).toBeNull();
      expect(await app.getAttribute('data-gcs-theme')).toBe('white');
      await page.screenshot({ path: join(artifactsDir, 'start-frame-en-US-light.png') });
      await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click();
      await page.locator('.gcs-stage--connection').waitFor();
      expect(watch.policyViolations).toEqual([]);
      expect(watch.errors).toEqual([]);
    } finally {
      await watch.context.close();
    }
  });

  // Below the header, which gains the update indicator once the frame runs.
  const belowHeader = { x: 0, y: 60, width: 1440, height: 840 };

  it.each([
    ['zh-CN', null, '选择模式', ['noto-sans-sc-start-400-normal', 'noto-sans-sc-start-700-normal']],
    ['en-US', 'en-US', 'Select Mode', ['noto-sans-latin-400-normal', 'noto-sans-latin-700-normal']],
  ] as const)('draws the %s start screen in its own faces alone, pixel for pixel as the frame draws it', async (locale, stored, heading, faces) => {
    const watch = await openPage(browser, gateway.origin);
    const { page } = watch;
    const probe = await holdProbe(page);
    if (stored) await page.addInitScript((value) => localStorage.setItem('tolvane-gcs-shell-settings', value), JSON.stringify({ locale: stored }));
    const fonts = () =>
      watch.requests
        .filter((request) => /\.woff2?$/.test(request))
        .map((request) => request.replace(/^.*\/assets\//, '').replace(/-[\w-]{8}\.woff2?$/, ''))
        .sort();
    const settled = () => page.evaluate(() => new Promise(requestAnimationFrame).then(() => document.fonts.ready));
    try {
      mkdirSync(artifactsDir, { recursive: true });
      // Nothing else stored: the dark start screen.
      await page.goto(`${gateway.origin}/`);
      await waitFor(() => probe.held(), 'the held probe');
      await page.locator('.gcs-app[inert]').waitFor();
      // Laid out, and every face the layout asked for is in.
      await settled();
      expect(await page.locator('.gcs-stage--mode-select h1').textContent()).toBe(heading);
      // The Chinese faces are the build's cuts; the others the stylesheet's own files.
      expect(fonts()).toEqual(faces);
      // The frame's chunks wait for the bridge choice, so nothing of them competes with the start screen.
      expect(watch.requests.filter((request) => /\/assets\/(vendor|droneStore|launchFrame)-/.test(request))).toEqual([]);
      await page.screenshot({ path: join(artifactsDir, `start-picture-${locale}-dark.png`) });
      const picture = await page.screenshot({ clip: belowHeader });

      await probe.release();
      await page.locator('.gcs-header__update').waitFor();
      expect(await page.locator('.gcs-app').getAttribute('inert')).toBeNull();
      await settled();
      await page.screenshot({ path: join(artifactsDir, `start-frame-${locale}-dark.png`) });
      expect((await page.screenshot({ clip: belowHeader })).equals(picture)).toBe(true);
      expect(watch.policyViolations).toEqual([]);
      expect(watch.errors).toEqual([]);
    } finally {
      await watch.context.close();
    }
  });

  it('switches language, keeps it across a reload, and shows each locale', async () => {
    const watch = await loadPage();
    const { page } = watch;
    try {
      mkdirSync(artifactsDir, { recursive: true });
      const settingsLabel = () => page.locator('.gcs-header__settings').getAttribute('aria-label');
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
      const chinese = await settingsLabel();
      await page.screenshot({ path: join(artifactsDir, 'main-zh-CN.png') });

      const dialogTitle = () => page.locator('.gcs-settings').getAttribute('aria-label');
      for (const locale of ['en-US', 'uk-UA'] as const) {
        await openSection(watch, 'language');
        const before = await dialogTitle();
        await page.locator(`label[for="locale-${locale}"]`).click();
        await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.gcsLocale)) === locale, locale);
        // The dialog itself redrawn in the new language: the switch is done.
        await waitFor(async () => (await dialogTitle()) !== before, `the dialog in ${locale}`);
        await page.keyboard.press('Escape');
        await page.locator('.gcs-header__settings').waitFor();
        expect(await settingsLabel()).not.toBe(chinese);
        await page.screenshot({ path: join(artifactsDir, `main-${locale}.png`) });
      }
      await openSection(watch, 'language');
      await page.screenshot({ path: join(artifactsDir, 'settings-language-uk-UA.png') });

      await page.reload();
      await page.locator('.gcs-header').waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('uk-UA');
      expect(watch.policyViolations).toEqual([]);
    } finally {
      await watch.context.close();
    }
  });

  it('applies the theme and the zoom keys', async () => {
    const watch = await loadPage();
    const { page } = watch;
    try {
      mkdirSync(artifactsDir, { recursive: true });
      const theme = () => page.locator('.gcs-app').getAttribute('data-gcs-theme');
      const background = () => page.locator('.gcs-app').evaluate((el) => getComputedStyle(el).backgroundColor);
      expect(await theme()).toBe('g100');
      const dark = await background();
      await page.locator('.gcs-header__theme').click();
      await waitFor(async () => (await theme()) === 'white', 'the light theme');
      expect(await background()).not.toBe(dark);

      const rootSize = () => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
      expect(await rootSize()).toBe('16px');
      await page.keyboard.press('Control+Equal');
      await page.keyboard.press('Control+Equal');
      await waitFor(async () => (await rootSize()) === '17.6px', 'zoom to 110%');
      await page.keyboard.press('Control+Minus');
      await waitFor(async () => (await rootSize()) === '16.8px', 'zoom to 105%');
      await page.keyboard.press('Control+Digit0');
      await waitFor(async () => (await rootSize()) === '16px', 'reset to 100%');

      // Both survive a reload through the browser's storage.
      await page.keyboard.press('Control+Equal');
      await waitFor(async () => (await rootSize()) === '16.8px', 'zoom to 105%');
      await page.reload();
      await page.locator('.gcs-header').waitFor();
      expect(await theme()).toBe('white');
      // The root size is set by an effect after the first drawing.
      await waitFor(async () => (await rootSize()) === '16.8px', 'the stored 105% after the reload');
      await openSection(watch, 'appearance');
      await page.screenshot({ path: join(artifactsDir, 'settings-appearance-light.png') });
    } finally {
      await watch.context.close();
    }
  });

  it('polls the gateway status after the LAN toggle until the try limit', async () => {
    const watch = await loadPage();
    const { page } = watch;
    const configBodies: unknown[] = [];
    // Answer the configuration change here: a real one would open the gateway
    // beyond loopback, which these tests never do.
    await page.route('**/api/v1/gateway/config', async (route) => {
      configBodies.push(route.request().postDataJSON());
      await route.fulfill({ status: 200, contentType: 'application/json', body: route.request().postData() ?? '{}' });
    });
    try {
      mkdirSync(artifactsDir, { recursive: true });
      await openSection(watch, 'workspace');
      await waitFor(async () => (await page.locator('.gcs-lan__local').textContent()) === gateway.origin, 'the first status');
      const before = statusReads(watch);
      await page.locator('label[for="gcs-lan-toggle"]').click();
      // The save reads until the gateway shows the change, the panel ten times: the gateway keeps saying allowLan false.
      await waitFor(() => statusReads(watch) >= before + 11, 'ten status polls');
      expect(configBodies).toEqual([{ allowLan: true, port: Number(new URL(gateway.origin).port), webRoot: expect.any(String) }]);
      expect(await page.locator('.gcs-lan__lan').textContent()).toBeTruthy();
      await page.screenshot({ path: join(artifactsDir, 'settings-local-network.png') });
      expect(watch.foreign).toEqual([]);
    } finally {
      await watch.context.close();
    }
  });
});
