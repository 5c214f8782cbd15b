import type { Browser, Page, Request } from 'playwright-core';
import { launchChromium, openPageIn, type PageWatch } from '../harness';
import { gatewaySessionVehicle, inAirWithoutStation, LEFT_SETTLED_MS, nameClashes, sessionTruth, type LeftVehicle } from './known';
import { endpointText, type Operation, type Snapshot } from './operations';
import { pageLines, readFacts, texts, vehicleTitle } from './pageReading';
import { judgePage, type PageRule, type Verdicts } from './pageVerdicts';
import { namesVehicle, NOT_SENT_WORDS, readCommandStatus, saysLeft, saysNotSent, TAKEN_WORDS, type Named } from './pageSays';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

export type PageMode = 'single-uav' | 'multi-uav';

// The page polls the snapshot twice a second; a new answer is drawn well within
// this, also with Chromium drawing the 3D view in software on a busy machine.
export const PAGE_SETTLE_MS = 5_000;
// A page starved of the machine's time may poll late; one that read no
// snapshot for this long while live no longer follows the gateway.
const PAGE_SILENT_MS = 20_000;
const NO_SNAPSHOT = 'the page read no snapshot since the step';
export const LIVE_TIMEOUT_MS = 30_000;
// A page connect follows the press that dialled it within this, after its selection and start.
const DIAL_KEPT_MS = 10_000;

const RULES: PageRule[] = [
  'follows',
  'shows-session-vehicle',
  'says-link',
  'says-stale',
  'offers-recovery',
  'locks-takeoff',
  'keeps-typed',
  'says-stop',
  'says-left-in-air',
  'says-command',
  'acknowledge-ends',
];

// A Land or Return the runner pressed on the page: its request, and the session's vehicle the page showed then.
export interface Pressed {
  operation: Operation;
  vehicle: VehicleSlot | null;
}

// How a vehicle left in the air is named on the page, by the runner's own
// record: beside the others left in the air and the session's vehicle.
export function leftNamed(world: World, left: LeftVehicle, all: readonly LeftVehicle[]): Named {
  const known = [...all.map((l) => l.vehicle), ...[gatewaySessionVehicle(world)].filter((v): v is VehicleSlot => v !== null)];
  return { agentId: left.vehicle.agentId, endpoint: left.endpoint, clashes: nameClashes(left.vehicle, known) };
}

const describeLeft = (world: World, left: LeftVehicle) =>
  `${left.vehicle.name} (${vehicleTitle(left.vehicle.agentId)} at ${left.endpoint}, its last link closed at +${((left.since - world.startedAt) / 1000).toFixed(1)}s)`;

// The lines of a reading that speak of vehicles, for a report.
const vehicleLines = (lines: string[]) => lines.filter((line) => /UAV-\d/.test(line)).slice(0, 12);

// Whether every vehicle in the air without this station, by the runner's own record, is said in these lines.
export function saysEveryLeft(world: World, lines: string[], where: string): string | null | undefined {
  const left = inAirWithoutStation(world, Date.now(), world.acknowledged);
  if (left.length === 0) return undefined;
  const unsaid = left.filter((l) => !saysLeft(lines, leftNamed(world, l, left)));
  if (unsaid.length === 0) return null;
  return `${unsaid.map((l) => describeLeft(world, l)).join(', ')} flies without this station by its own record, but ${where} does not say so (it shows ${JSON.stringify(vehicleLines(lines))})`;
}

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
  // The Land and Return pressed on the page, newest last.
  readonly pressed: Pressed[] = [];
  // Whether the page was ever live, and when a page check last judged anything.
  wentLive = false;
  judgedAt: number | null = null;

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
      this.wentLive = true;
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
      this.world.couldNotJudge('an opening of the page that did not go live');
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

  // Reloads the page, as F5 does: it starts again at mode selection.
  async reload(): Promise<void> {
    this.stage = 'mode-select';
    this.round = null;
    this.applied = null;
    this.newest = null;
    this.dial = null;
    await this.page.reload({ timeout: LIVE_TIMEOUT_MS });
    const options = texts.entry.modeSelect.options['single-uav'];
    await this.page.getByRole('button', { name: `${options.cta} ${options.title}` }).waitFor({ timeout: LIVE_TIMEOUT_MS });
  }

  // Opens another page beside this one, at mode selection, for `look`; closes it after.
  async besides<T>(look: (page: Page) => Promise<T>): Promise<T> {
    const other = await openPageIn({ gateway: this.world.gateway, browser: this.browser }, 'en-US');
    try {
      const options = texts.entry.modeSelect.options['single-uav'];
      await other.page.getByRole('button', { name: `${options.cta} ${options.title}` }).waitFor({ timeout: LIVE_TIMEOUT_MS });
      return await look(other.page);
    } finally {
      await other.context.close();
    }
  }

  // Whether the page is open at all (live or at mode selection).
  get isOpen(): boolean {
    return this.stage !== 'closed' && this.watch !== null;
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

  // A Land or Return the step pressed, once its request was sent.
  notePress(operation: Operation): void {
    this.pressed.push({ operation, vehicle: this.world.vehicleAt(endpointText(this.received(0)?.sessionVehicle)) ?? null });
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

  // Waits until what the page shows agrees with the snapshot it holds and
  // with the runner's own record, or the time is up. At mode selection only
  // what it says of vehicles without this station is judged; closed, only
  // what the step read itself.
  private async settle(stepEnd: number, own: Verdicts): Promise<Verdicts> {
    if (!this.isOpen) return this.judged(own);
    const deadline = stepEnd + PAGE_SETTLE_MS;
    for (;;) {
      const verdicts = merged(own, this.watching ? await this.shown(stepEnd) : await this.shownAtModeSelect());
      if (Object.values(verdicts).every((v) => !v)) return this.judged(verdicts);
      if (Date.now() > deadline) return this.judged(this.excusingLatePoll(verdicts));
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // A step after which the page polled late is not judged, unless the page
  // has read nothing for so long that it no longer follows.
  private excusingLatePoll(verdicts: Verdicts): Verdicts {
    const lastRead = this.applied?.doneAt ?? null;
    if (verdicts.follows !== NO_SNAPSHOT || lastRead === null || Date.now() - lastRead > PAGE_SILENT_MS) return verdicts;
    this.world.couldNotJudge('a step after which the page read no snapshot in time');
    return { ...verdicts, follows: undefined };
  }

  // Notes when a page check last judged anything.
  private judged(verdicts: Verdicts): Verdicts {
    if (Object.values(verdicts).some((v) => v !== undefined)) this.judgedAt = Date.now();
    return verdicts;
  }

  private async shownAtModeSelect(): Promise<Verdicts> {
    return { 'says-left-in-air': saysEveryLeft(this.world, await pageLines(this.page), 'the page at mode selection') };
  }

  // What the page shows, judged against the snapshot it holds and the
  // runner's record. Where the runner cannot tell whether the page applied
  // the newest answer (a poll for its notices, or its own, once the runtime
  // it last saw had stopped), the page may show either.
  private async shown(stepEnd: number): Promise<Verdicts> {
    const lines = await pageLines(this.page);
    const left = merged({ 'says-left-in-air': saysEveryLeft(this.world, lines, 'the page') }, { 'says-left-in-air': await this.listsLeft() })['says-left-in-air'];
    const held = this.polling ? this.received(stepEnd) : this.received(0);
    const newest = this.newest && this.newest.doneAt! >= stepEnd ? this.newest.snapshot : null;
    const candidates = [...new Set([held, newest])].filter((s): s is Snapshot => s !== null);
    if (!held) return { follows: NO_SNAPSHOT, 'says-left-in-air': left };
    const facts = await readFacts(this.page);
    const said = await this.saysCommand(lines);
    const now = Date.now();
    const judged = candidates.map(
      (s): Verdicts => ({ follows: null, ...judgePage(s, facts, sessionTruth(this.world, s, now), (e) => this.world.namesAt(e)), 'says-left-in-air': left, 'says-command': said }),
    );
    // Each rule holds when it holds for one of them.
    const verdicts: Verdicts = {};
    for (const rule of RULES) {
      const holding = judged.find((v) => !v[rule]);
      verdicts[rule] = (holding ?? judged[0])[rule];
    }
    return verdicts;
  }

  // In the fleet's object list, every vehicle in the air without this station
  // by the runner's own record keeps an entry of its own, not a placeholder's.
  private async listsLeft(): Promise<string | null | undefined> {
    const left = inAirWithoutStation(this.world, Date.now(), this.world.acknowledged);
    if (this.mode !== 'multi-uav' || left.length === 0) return undefined;
    const listed = await this.page.evaluate(() =>
      [...document.querySelectorAll('.gcs-nav__item')]
        .filter((item) => !item.querySelector('.gcs-sample'))
        .map((item) => item.querySelector('.gcs-nav__title')?.textContent?.trim() ?? ''),
    );
    if (listed.length === 0) return undefined;
    const missing = left.filter((l) => !listed.some((title) => namesVehicle(title, leftNamed(this.world, l, left))));
    return missing.length === 0
      ? null
      : `the object list leaves out ${missing.map((l) => describeLeft(this.world, l)).join(', ')} (it lists ${JSON.stringify(listed)})`;
  }

  // The command status after the Land or Return pressed last, against the
  // vehicle's own record: never "not sent" for one the vehicle got, never
  // taken for one it never got once its link is gone.
  private async saysCommand(lines: string[]): Promise<string | null | undefined> {
    const press = this.pressed.at(-1);
    if (!press || press.operation.doneAt === null || !press.vehicle) return undefined;
    const { operation: o, vehicle } = press;
    const label = o.detail === 'land' ? texts.objectPanel.actions.land : texts.objectPanel.actions.return;
    const status = await readCommandStatus(this.page);
    const about = status?.command === label;
    const got = vehicle.arrivals.find((a) => this.world.memory.sentBy.get(a) === o);
    const named: Named = { agentId: vehicle.agentId, endpoint: vehicle.endpoint, clashes: false };
    const when = (t: number) => `+${((t - this.world.startedAt) / 1000).toFixed(1)}s`;
    const notSent = (about && NOT_SENT_WORDS.includes(status.state)) || saysNotSent(lines, label, named);
    if (got) {
      return notSent ? `the page says the ${o.detail} pressed at ${when(o.sentAt)} was not sent (status ${JSON.stringify(status)}), but ${vehicle.name} got it at ${when(got.at)}` : null;
    }
    // Gone for good: every link connection that could carry it has closed (a later one carries
    // nothing sent before it), and the gateway and the page have had the close a while.
    const carriers = vehicle.relay.connections.filter((c) => c.openedAt <= o.sentAt);
    const now = Date.now();
    const linkGone = carriers.length > 0 && carriers.every((c) => c.closeTold !== null && now - c.closeTold >= LEFT_SETTLED_MS);
    if (!linkGone) return undefined;
    const taken = about && TAKEN_WORDS.includes(status.state);
    return taken ? `the page says "${status.state}" of the ${o.detail} pressed at ${when(o.sentAt)}, which ${vehicle.name} never got; its link is gone` : null;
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
    if (operation.snapshot && this.applies(operation)) this.applied = operation;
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
