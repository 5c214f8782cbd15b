// Cold start of the page in headless Chromium against tolvane_gateway on loopback:
// the bytes each kind of file costs until the mode-select page stands (plain and
// as Brotli streams), the fonts fetched, the time to its first contentful paint and
// the time until its controls take a press.
//
//   node bench/pageStartup.mjs [--baseline REV] [--runs N] [WEB_ROOT...]
//
// WEB_ROOT defaults to dist/. --baseline builds the page of a git revision into a
// scratch folder and measures it in the same run, loads of both interleaved, so
// the two figures share the machine's state. Each load has a fresh profile.
// TOLVANE_GATEWAY and CHROMIUM name other programs.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { chromium } from 'playwright-core';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repoDir = resolve(frontendDir, '..');
const gatewayPath = process.env.TOLVANE_GATEWAY ?? join(repoDir, 'build/src/bin/tolvane_gateway');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const SETTINGS_KEY = 'tolvane-gcs-shell-settings';
const LOCALES = ['zh-CN', 'en-US'];
// Nothing fetched for this long after the first paint: the screen stands.
const QUIET_MS = 1500;

function parseArgs(argv) {
  const options = { baseline: null, runs: 5, roots: [] };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--baseline') options.baseline = argv[++i];
    else if (argv[i] === '--runs') options.runs = Number(argv[++i]);
    else options.roots.push(resolve(argv[i]));
  }
  if (options.roots.length === 0) options.roots.push(join(frontendDir, 'dist'));
  return options;
}

const scratch = mkdtempSync(join(tmpdir(), 'page-startup-'));
const children = [];
function cleanUp() {
  for (const child of children) if (child.exitCode === null) child.kill('SIGINT');
  rmSync(scratch, { recursive: true, force: true });
}
process.on('exit', cleanUp);
process.on('SIGINT', () => process.exit(130));
process.on('SIGTERM', () => process.exit(143));

// The page of a revision, built from its own sources with this tree's packages.
function buildRevision(rev) {
  const tree = join(scratch, 'baseline');
  execFileSync('mkdir', ['-p', tree]);
  const archive = execFileSync('git', ['-C', repoDir, 'archive', rev, 'frontend'], { maxBuffer: 1 << 30 });
  execFileSync('tar', ['-x', '-C', tree], { input: archive });
  symlinkSync(join(frontendDir, 'node_modules'), join(tree, 'frontend/node_modules'));
  execFileSync(join(frontendDir, 'node_modules/.bin/vite'), ['build', '--logLevel', 'error'], {
    cwd: join(tree, 'frontend'),
    stdio: 'inherit',
  });
  return join(tree, 'frontend/dist');
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function startGateway(webRoot) {
  const port = await freePort();
  const child = spawn(gatewayPath, ['--port', String(port), '--web-root', webRoot], {
    env: { ...process.env, TOLVANE_GCS_CORVEX_DISCOVERY_PORT: String(await freePort()) },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  children.push(child);
  await new Promise((done, fail) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('Tolvane Gateway listening on ')) done();
    });
    child.once('exit', (code) => fail(new Error(`gateway exited with ${code}`)));
  });
  return `http://127.0.0.1:${port}`;
}

// As the desktop program's asset table compresses its files; done after the loads,
// so it takes no time from them.
function brotliSize(body) {
  const params = { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 };
  return brotliCompressSync(body, { params }).length;
}

const KINDS = { script: 'js', stylesheet: 'css', font: 'font', document: 'html', image: 'image' };

async function coldLoad(origin, locale) {
  const profile = mkdtempSync(join(scratch, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    await context.addInitScript(
      ([key, value]) => window.localStorage.getItem(key) ?? window.localStorage.setItem(key, value),
      [SETTINGS_KEY, JSON.stringify({ locale })],
    );
    // When the mode-select page takes a press: its picture drawn by the build is
    // inert until the frame has replaced it.
    await context.addInitScript(() => {
      const observer = new MutationObserver(() => {
        const stage = document.querySelector('.gcs-stage--mode-select');
        if (!stage || stage.closest('[inert]')) return;
        window.__modeSelectLive = performance.now();
        observer.disconnect();
      });
      observer.observe(document, { subtree: true, childList: true, attributes: true });
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const files = [];
    const pending = [];
    let lastActivity = Date.now();
    // The gateway bridge polls the snapshot every second for the life of the page.
    const isFile = (url) => !new URL(url).pathname.startsWith('/api/');
    page.on('request', (request) => isFile(request.url()) && (lastActivity = Date.now()));
    page.on('response', (response) => {
      if (isFile(response.url())) lastActivity = Date.now();
      const kind = KINDS[response.request().resourceType()] ?? 'other';
      pending.push(
        response.body().then(
          (body) => files.push({ kind, path: new URL(response.url()).pathname, body }),
          () => {},
        ),
      );
    });
    // The browser's own start is not the page's: it is up before the clock starts.
    await page.goto('about:blank');
    await page.goto(origin);
    await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, null, { timeout: 60_000 });
    await page.waitForFunction(() => window.__modeSelectLive !== undefined, null, { timeout: 60_000 });
    const [paint, scripts, live] = await page.evaluate(() => [
      performance.getEntriesByName('first-contentful-paint')[0].startTime,
      performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      window.__modeSelectLive,
    ]);
    while (Date.now() - lastActivity < QUIET_MS) await page.waitForTimeout(100);
    await Promise.all(pending);
    return { paint, scripts, live, files };
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

function summarise(label, loads) {
  // Bytes come from the last load (the same files every time); time from all.
  const files = loads.at(-1).files.filter((file) => !file.path.startsWith('/api/'));
  const lines = [
    `${label}: first contentful paint median ${median(loads.map((l) => l.paint)).toFixed(0)} ms (${loads.map((l) => l.paint.toFixed(0)).join(', ')})`,
    `  entry scripts evaluated (DOMContentLoaded) median ${median(loads.map((l) => l.scripts)).toFixed(0)} ms`,
    `  mode-select page takes a press median ${median(loads.map((l) => l.live)).toFixed(0)} ms (${loads.map((l) => l.live.toFixed(0)).join(', ')})`,
  ];
  for (const kind of ['html', 'js', 'css', 'font', 'image', 'other']) {
    const some = files.filter((file) => file.kind === kind);
    if (some.length === 0) continue;
    const bytes = some.reduce((sum, file) => sum + file.body.length, 0);
    const brotli = some.reduce((sum, file) => sum + brotliSize(file.body), 0);
    lines.push(`  ${kind.padEnd(5)} ${String(some.length).padStart(3)} files ${kb(bytes).padStart(11)} plain ${kb(brotli).padStart(10)} brotli`);
  }
  const fonts = files.filter((file) => file.kind === 'font').map((file) => file.path.replace(/^\/assets\//, ''));
  lines.push(`  fonts: ${fonts.length ? fonts.join(', ') : 'none'}`);
  return lines.join('\n');
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!existsSync(gatewayPath)) throw new Error(`gateway program not built: ${gatewayPath}`);
  const roots = options.baseline ? [{ label: `baseline ${options.baseline}`, dir: buildRevision(options.baseline) }] : [];
  for (const dir of options.roots) roots.push({ label: dir, dir });
  for (const root of roots) {
    if (!existsSync(join(root.dir, 'index.html'))) throw new Error(`no page in ${root.dir}: run npm run build first`);
    root.origin = await startGateway(root.dir);
    root.loads = Object.fromEntries(LOCALES.map((locale) => [locale, []]));
  }
  for (let run = 0; run < options.runs; run += 1) {
    for (const locale of LOCALES) {
      for (const root of roots) root.loads[locale].push(await coldLoad(root.origin, locale));
    }
  }
  for (const locale of LOCALES) {
    console.log(`\n== ${locale}, ${options.runs} cold loads each`);
    for (const root of roots) console.log(summarise(root.label, root.loads[locale]));
    if (roots.length > 1) {
      const first = median(roots[0].loads[locale].map((l) => l.paint));
      for (const root of roots.slice(1)) {
        console.log(`  ${root.label}: ${(median(root.loads[locale].map((l) => l.paint)) / first).toFixed(2)}x the first paint time of ${roots[0].label}`);
      }
    }
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
