import type { Browser, Page, Request } from 'playwright-core';
import { launchChromium, openPageIn, type PageWatch } from '../harness';
import { LeftInAir } from './leftInAir';
import type { Operation, Snapshot } from './operations';
import { judgePage, readFacts, texts, vehicleTitle, type PageRule, type Verdicts } from './pageRules';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

export type PageMode = 'single-uav' | 'multi-uav';

// The page polls the snapshot twice a second; a new answer is drawn well within
// this, also with Chromium drawing the 3D view in software on a busy machine.
export const PAGE_SETTLE_MS = 5_000;
export const LIVE_TIMEOUT_MS = 30_000;
// A page connect follows the press that dialled it within this, after its selection and start.
const DIAL_KEPT_MS = 10_000;

const RULES: PageRule[] = ['follows', 'shows-session-vehicle', 'says-link', 'says-stale', 'offers-recovery', 'locks-takeoff', 'keeps-typed', 'says-stop', 'says-left-in-air'];

// The built page in Chromium, watching what the steps do and doing what the
// page's own steps ask of it. Its requests are recorded as the page client's.
export class PageWatcher {
  private watch: PageWatch | null = null;
  private stage: 'closed' | 'mode-select' | 'live' = 'closed';
  mode: PageMode = 'single-uav';
  private readonly requests = new Map<Request, Operation>();
  // The answer whose snapshot the page holds now, as far as the runner can
  // tell, and the newest snapshot answered to the page at all.
  private applied: Operation | null = null;
  private newest: Operation | null = null;
  private round: { at: number; verdicts: Promise<Verdicts> } | null = null;
  // What the page's own steps read while they ran, judged with the step.
  private stepVerdicts: Verdicts = {};
  // The endpoint the next connect the page sends was dialled for, by the step that pressed it.
  private dial: { endpoint: string; since: number } | null = null;
  // The vehicles the page last saw armed or in the air that its session has left.
  readonly left = new LeftInAir();

  private constructor(
    readonly world: World,
    private readonly browser: Browser,
  ) {}

  static async create(world: World): Promise<PageWatcher> {
    return new PageWatcher(world, await launchChromium());
  }

  get watching(): boolean {
    return this.stage === 'live';
  }

  get page(): Page {
    return this.watch!.page;
  }

  // Script failures; a request the gateway refused is the step's outcome, not the page's failure.
  get errors(): string[] {
    return (this.watch?.errors ?? []).filter((e) => !e.startsWith('Failed to load resource'));
  }

  // Opens the page, or goes on from its mode selection, and enters the live
  // stage: single-UAV with the vehicle chosen on the connection page, or the
  // fleet with two vehicles, which opens no link of its own.
  async open(vehicles: VehicleSlot[], mode: PageMode): Promise<string> {
    if (this.stage !== 'mode-select') {
      await this.leave();
      this.watch = await openPageIn({ gateway: this.world.gateway, browser: this.browser }, 'en-US');
      const page = this.watch.page;
      page.on('request', (request) => this.sent(request));
      page.on('requestfinished', (request) => void this.answered(request));
      page.on('requestfailed', (request) => this.answered(request, request.failure()?.errorText ?? 'failed'));
    }
    this.stage = 'mode-select';
    this.mode = mode;
    this.left.reset();
    const page = this.page;
    const options = texts.entry.modeSelect.options[mode];
    try {
      await page.getByRole('button', { name: `${options.cta} ${options.title}` }).click({ timeout: LIVE_TIMEOUT_MS });
      for (const vehicle of vehicles) {
        const select = page.getByRole('button', { name: texts.entry.connection.actions.select.replace('{{title}}', vehicle.displayName) });
        // The page's scan starts discovery again: a listing gone stale meanwhile comes back fresh.
        await select.click({ timeout: LIVE_TIMEOUT_MS });
      }
      if (mode === 'single-uav') this.dialNext(vehicles[0].endpoint);
      await page.getByRole('button', { name: texts.entry.connection.actions.connect }).click({ timeout: LIVE_TIMEOUT_MS });
      if (mode === 'single-uav') {
        // A vehicle in the air asks before its link goes.
        const bay = page.locator('.gcs-bay');
        const question = page.locator('.gcs-workspace__confirm button').first();
        await bay.or(question).first().waitFor({ timeout: LIVE_TIMEOUT_MS });
        if (await question.isVisible()) await question.click();
        await bay.waitFor({ timeout: LIVE_TIMEOUT_MS });
      } else {
        await this.showWorkspace('operations');
        await this.focusLinked();
      }
      this.stage = 'live';
      await this.requestsDone();
      // The first entry loads and draws the 3D view, which can hold the page a while on a busy machine.
      // With the runtime stopped the page polls nothing: it goes on with what it holds.
      const entered = Date.now();
      const reading = () => this.received(entered) || !this.polling;
      while (!reading() && Date.now() < entered + LIVE_TIMEOUT_MS) await new Promise((r) => setTimeout(r, 50));
      return reading() ? 'live' : 'live, but reading no snapshot';
    } catch (error) {
      // Somewhere between the stages: the next opening starts afresh.
      await this.leave();
      return `not live: ${firstLine(error)}`;
    }
  }

  // Shows a workspace by its place on the rail.
  async showWorkspace(id: keyof typeof texts.workspaceRail.items): Promise<void> {
    const rail = this.page.getByRole('navigation', { name: texts.workspaceRail.ariaLabel });
    await rail.getByRole('button', { name: texts.workspaceRail.items[id] }).click({ timeout: LIVE_TIMEOUT_MS });
  }

  // In the fleet, focuses the vehicle the session flies when the object list shows it.
  async focusLinked(): Promise<boolean> {
    const agentId = this.received(0)?.sessionVehicle?.agentId;
    return agentId !== undefined && this.focus(vehicleTitle(agentId));
  }

  // Presses the object list's item with this title (a placeholder only when nothing else has it).
  async focus(title: string): Promise<boolean> {
    const items = this.page.locator('.gcs-nav__item').filter({ has: this.page.locator('.gcs-nav__title', { hasText: title }) });
    const own = items.filter({ hasNot: this.page.locator('.gcs-sample') });
    const item = (await own.count()) > 0 ? own.first() : items.first();
    if ((await item.count()) === 0) return false;
    await item.click({ timeout: LIVE_TIMEOUT_MS });
    return true;
  }

  // The page's session ended at its closeout and it is back at mode selection.
  ended(): void {
    this.stage = 'mode-select';
    this.round = null;
  }

  // A picture of the page as it is, for a report.
  async picture(path: string): Promise<void> {
    await this.watch?.page.screenshot({ path, timeout: 30_000 }).catch(() => {});
  }

  async leave(): Promise<void> {
    this.stage = 'closed';
    this.round = null;
    this.applied = null;
    this.newest = null;
    this.dial = null;
    this.left.reset();
    await this.watch?.context.close();
    this.watch = null;
  }

  async close(): Promise<void> {
    await this.leave();
    await this.browser.close();
  }

  // The next connect the page sends was dialled for this endpoint.
  dialNext(endpoint: string): void {
    this.dial = { endpoint, since: Date.now() };
  }

  // A reading the step made itself; a broken one stands for the step.
  record(rule: PageRule, verdict: string | null | undefined): void {
    if (verdict === undefined || this.stepVerdicts[rule]) return;
    this.stepVerdicts[rule] = verdict;
  }

  // The page's request to this route sent since `since`, once it has been sent.
  requestSince(route: string, since: number): Operation | null {
    for (const operation of this.requests.values()) if (operation.route === route && operation.sentAt >= since) return operation;
    return null;
  }

  // How the page's share of the invariants stands after the step that ended
  // at `stepEnd`: one reading for all of them, shared by their checks.
  verdicts(stepEnd: number): Promise<Verdicts> {
    if (this.round?.at !== stepEnd) {
      const own = this.stepVerdicts;
      this.stepVerdicts = {};
      this.round = { at: stepEnd, verdicts: this.settle(stepEnd, own) };
    }
    return this.round.verdicts;
  }

  // The snapshot the page holds now, once it was applied after `since`.
  received(since: number): Snapshot | null {
    return this.applied && this.applied.doneAt! >= since ? this.applied.snapshot : null;
  }

  // Whether the page's views poll: only while the snapshot it holds says the runtime runs.
  private get polling(): boolean {
    return !!this.applied?.snapshot?.runtimeStarted;
  }

  // Waits until what the page shows agrees with the snapshot it holds, or the time is up.
  private async settle(stepEnd: number, own: Verdicts): Promise<Verdicts> {
    // Out of the live stage only what the step read itself is judged.
    if (!this.watching) return own;
    const deadline = stepEnd + PAGE_SETTLE_MS;
    for (;;) {
      const verdicts = merged(own, await this.shown(stepEnd));
      if (Object.values(verdicts).every((v) => !v) || Date.now() > deadline) return verdicts;
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // What the page shows, judged against the snapshot it holds. Where the
  // runner cannot tell whether the page applied the newest answer (a poll for
  // its notices, or its own, once the runtime it last saw had stopped), the
  // page may show either.
  private async shown(stepEnd: number): Promise<Verdicts> {
    const held = this.polling ? this.received(stepEnd) : this.received(0);
    const newest = this.newest && this.newest.doneAt! >= stepEnd ? this.newest.snapshot : null;
    const candidates = [...new Set([held, newest])].filter((s): s is Snapshot => s !== null);
    if (!held) return { follows: 'the page read no snapshot since the step' };
    const facts = await readFacts(this.page);
    const left = await this.listsLeft();
    const judged = candidates.map((s): Verdicts => ({ follows: null, ...judgePage(s, facts, (e) => this.world.namesAt(e)), 'says-left-in-air': left }));
    // Each rule holds when it holds for one of them.
    const verdicts: Verdicts = {};
    for (const rule of RULES) {
      const holding = judged.find((v) => !v[rule]);
      verdicts[rule] = (holding ?? judged[0])[rule];
    }
    return verdicts;
  }

  // In the fleet's object list, every vehicle the session left in the air keeps an entry of its own, not a placeholder's.
  private async listsLeft(): Promise<string | null | undefined> {
    const left = this.left.titles();
    if (this.mode !== 'multi-uav' || left.length === 0) return undefined;
    const listed = await this.page.evaluate(() =>
      [...document.querySelectorAll('.gcs-nav__item')]
        .filter((item) => !item.querySelector('.gcs-sample'))
        .map((item) => item.querySelector('.gcs-nav__title')?.textContent?.trim() ?? ''),
    );
    if (listed.length === 0) return undefined;
    const missing = left.filter((title) => !listed.some((text) => text.startsWith(title)));
    return missing.length === 0 ? null : `the object list leaves out ${missing.join(', ')}, last seen armed or in the air (it lists ${JSON.stringify(listed)})`;
  }

  private sent(request: Request): void {
    const match = /\/api\/v1\/corvex\/(.+)$/.exec(request.url());
    if (!match) return;
    const route = match[1];
    const body = request.postData() ?? '';
    // A command is known by its kind, as the runner's own are.
    const kind = route === 'commands' ? /"kind":"(\w+)"/.exec(body)?.[1] : undefined;
    const intended = this.world.intendedBy(route, body);
    // A dial whose connect never came (a question not confirmed, a device the page did not dial) is let go.
    if (this.dial && Date.now() - this.dial.since > DIAL_KEPT_MS) this.dial = null;
    if (route === 'connect' && this.dial) {
      intended.dialled = this.dial.endpoint;
      intended.dialSince = this.dial.since;
      this.dial = null;
    }
    this.requests.set(request, this.world.log.begin('page', route, kind ?? (body.length < 200 ? body : ''), intended));
    // Only the newest answers matter; the oldest are let go.
    if (this.requests.size > 400) this.requests.delete(this.requests.keys().next().value!);
  }

  private async answered(request: Request, failure?: string): Promise<void> {
    const operation = this.requests.get(request);
    if (!operation || operation.doneAt !== null) return;
    const response = failure ? null : await request.response().catch(() => null);
    const text = response ? await response.text().catch(() => '') : '';
    if (response) this.world.log.finish(operation, response.status(), text);
    else this.world.log.fail(operation, failure ?? 'no answer');
    if (operation.snapshot && (!this.newest || operation.doneAt! >= this.newest.doneAt!)) this.newest = operation;
    if (operation.snapshot && this.applies(operation)) {
      this.applied = operation;
      if (this.stage !== 'closed') this.left.seen(operation.snapshot);
    }
  }

  // Whether the page applies this answer: the answers of its operations, and
  // its polls while it polls. The page also reads the snapshot for its
  // telemetry notices, once a second whatever the runtime does, and applies
  // none of those: with the runtime stopped, its views do not poll.
  private applies(operation: Operation): boolean {
    if (this.applied && operation.doneAt! < this.applied.doneAt!) return false;
    return operation.route !== 'snapshot' || !this.applied || this.polling;
  }

  // Waits until the page has no operation in flight but its polls.
  async requestsDone(timeoutMs = LIVE_TIMEOUT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    const busy = () => [...this.requests.values()].some((o) => o.doneAt === null && o.route !== 'snapshot');
    while (busy() && Date.now() < deadline && this.watch && !this.page.isClosed()) await new Promise((r) => setTimeout(r, 50));
  }
}

// The step's own readings and the settled ones: a broken one wins, then a held one.
function merged(own: Verdicts, shown: Verdicts): Verdicts {
  const all: Verdicts = {};
  for (const rule of RULES) {
    const [a, b] = [own[rule], shown[rule]];
    all[rule] = a || b || (a === null || b === null ? null : undefined);
  }
  return all;
}

// An error's first line and, for Playwright's, the action it waited for.
export const firstLine = (error: unknown) => {
  if (!(error instanceof Error)) return String(error);
  const lines = error.message.split('\n');
  const waited = lines.find((line) => line.includes('waiting for'));
  return waited ? `${lines[0]} (${waited.trim()})` : lines[0];
};
