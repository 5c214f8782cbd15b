import type { Browser, Page } from 'playwright-core';
import { launchChromium, openPageIn, type Gateway, type PageWatch } from '../harness';
import { steppableWallClock } from '../wallClock';
import { sessionTruth } from './known';
import { describeLeft, leftToSay, saysEveryLeft, type LeftToSay } from './leftSaid';
import { endpointText, type Operation, type Snapshot } from './operations';
import { PageRelay, type Trap } from './pageRelay';
import { LogMirror, readLog } from './pageLog';
import { cardFits, LABELS, logFits, ownedLines, settled, SETTLES_AFTER_ANSWER_MS, unrefusedClaim, type Press, type PressedCommand } from './pagePresses';
import { PAGE_SETTLE_MS, pageLines, readFacts, texts } from './pageReading';
import { expectedOfBay, FEED_FRESH_MS, judgePage, type FeedTruth, type PageRule, type SettledRule, type Verdicts } from './pageVerdicts';
import { namesVehicle, readCommandStatus, saysNotSent, type Named } from './pageSays';
import type { World } from './world';

export type PageMode = 'single-uav' | 'multi-uav';

// A page starved of the machine's time may poll late; one that read no
// snapshot for this long while live no longer follows the gateway.
const PAGE_SILENT_MS = 20_000;
// The page asks for a snapshot at least once a second after its last answer:
// a request sent this much later than that, or answered this much after it
// was sent, is a late one.
const REQUEST_LATE_MS = 2_500;
const NO_SNAPSHOT = 'the page read no snapshot since the step';
export const LIVE_TIMEOUT_MS = 30_000;
// A press's answer comes, or the page gives up on it, within this.
const PRESS_SETTLES_MS = 15_000;
// The presses whose record is watched for a later turn for the worse: more than a step makes.
const RECENT_PRESSES = 20;
// A page connect follows the press that dialled it within this, after its selection and start.
const DIAL_KEPT_MS = 10_000;

const RULES: PageRule[] = [
  'follows',
  'shows-session-vehicle',
  'says-link',
  'says-stale',
  'goes-stale',
  'offers-recovery',
  'locks-takeoff',
  'keeps-typed',
  'says-stop',
  'says-left-in-air',
  'says-command',
  'acknowledge-ends',
  'lands-at-once',
  'lands-late',
  'keeps-order',
  'says-elsewhere',
  'keeps-reading',
  'keeps-newest',
  'ignores-clock',
];
const SETTLED_RULES: SettledRule[] = ['shows-session-vehicle', 'says-link', 'says-stale', 'goes-stale', 'offers-recovery', 'locks-takeoff'];
// The rules a page starved of the machine may break by drawing late.
const FEED_RULES: PageRule[] = ['follows', 'goes-stale', 'says-link', 'says-stale', 'offers-recovery'];

// What a page's relay needs to know of a request: what it is for, by the runner's own record.
const commandKind = (route: string, body: string) => (route === 'commands' ? /"kind":"(\w+)"/.exec(body)?.[1] : undefined);

// Only an origin is read of it: the page loads through its relay.
const through = (relay: PageRelay) => ({ origin: relay.origin }) as Gateway;

// The built page in Chromium, watching what the steps do and doing what the
// page's own steps ask of it. It loads through a relay of the runner's own
// (and a second page beside it through another), which records its requests
// as the page client's.
export class PageWatcher {
  private watch: PageWatch | null = null;
  private stage: 'closed' | 'mode-select' | 'live' = 'closed';
  mode: PageMode = 'single-uav';
  // When the page was last loaded, and since when it has been live without a break.
  private loadedAt = 0;
  private liveSince: number | null = null;
  // The answers whose snapshots the page holds now and held before, as they reached it.
  private applied: Operation | null = null;
  private before: Operation | null = null;
  // Since when answers have reached the page without a gap longer than its feed allows.
  private steadySince = 0;
  private round: { at: number; verdicts: Promise<Verdicts> } | null = null;
  // What the page's own steps read while they ran, judged with the step.
  private stepVerdicts: Verdicts = {};
  // The endpoint the next connect the page sends was dialled for, by the step that pressed it.
  private dial: { endpoint: string; since: number } | null = null;
  // The commands pressed on the page, newest last, and when a command button was last pressed.
  readonly pressed: Press[] = [];
  private buttonPressedAt = 0;
  private pressesJudged = 0;
  // The page's operation record, as the runner read it since the page was loaded.
  private readonly record_ = new LogMirror();
  // What the page was found to say wrongly of a press.
  private saidWrong: string | null = null;
  // Whether the page was ever live, and since when the runner's records have
  // held something for a page check other than `follows` that none has judged since.
  wentLive = false;
  unjudgedSince: number | null = null;
  private besideRelay: PageRelay | null = null;

  private constructor(
    readonly world: World,
    private readonly browser: Browser,
    readonly relay: PageRelay,
  ) {}

  static async create(world: World): Promise<PageWatcher> {
    let watcher: PageWatcher | null = null;
    const relay = await PageRelay.start(
      'page',
      world.log,
      () => world.gateway.origin,
      (route, body) => watcher!.describe(route, body),
      (operation) => watcher?.answered(operation),
    );
    watcher = new PageWatcher(world, await launchChromium(), relay);
    return watcher;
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
  async open(vehicles: { displayName: string; endpoint: string }[], mode: PageMode): Promise<string> {
    if (this.stage !== 'mode-select') {
      await this.leave();
      this.loadedAt = Date.now();
      this.watch = await openPageIn({ gateway: through(this.relay), browser: this.browser }, 'en-US', steppableWallClock, true);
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
      this.liveSince = Date.now();
      this.wentLive = true;
      // The operation record is shown from the start, so that reading it later moves nothing.
      await this.readRecord();
      await this.requestsDone();
      // The first entry loads and draws the 3D view, which can hold the page a while on a busy machine.
      const entered = Date.now();
      while (!this.received(entered) && Date.now() < entered + LIVE_TIMEOUT_MS) await new Promise((r) => setTimeout(r, 50));
      return this.received(entered) ? 'live' : 'live, but reading no snapshot';
    } catch (error) {
      // Somewhere between the stages: the next opening starts afresh.
      await this.leave();
      this.world.couldNotJudge('page-steps', 'an opening of the page that did not go live');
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
    return agentId !== undefined && this.focus(`UAV-${String(agentId).padStart(2, '0')}`);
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
    this.liveSince = null;
    this.round = null;
  }

  // Reloads the page, as F5 does: it starts again at mode selection.
  async reload(): Promise<void> {
    this.stage = 'mode-select';
    this.liveSince = null;
    this.round = null;
    this.forget();
    this.loadedAt = Date.now();
    await this.page.reload({ timeout: LIVE_TIMEOUT_MS });
    const options = texts.entry.modeSelect.options['single-uav'];
    await this.page.getByRole('button', { name: `${options.cta} ${options.title}` }).waitFor({ timeout: LIVE_TIMEOUT_MS });
  }

  // Opens another page beside this one, at mode selection and through a relay
  // of its own (its requests the second page's), for `look`; closes it after.
  async besides<T>(look: (page: Page) => Promise<T>): Promise<T> {
    this.besideRelay ??= await PageRelay.start(
      'page2',
      this.world.log,
      () => this.world.gateway.origin,
      (route, body) => ({ detail: commandKind(route, body) ?? (body.length < 200 ? body : ''), intended: this.world.intendedBy(route, body) }),
      () => {},
    );
    const other = await openPageIn({ gateway: through(this.besideRelay), browser: this.browser }, 'en-US', steppableWallClock, true);
    try {
      const options = texts.entry.modeSelect.options['single-uav'];
      await other.page.getByRole('button', { name: `${options.cta} ${options.title}` }).waitFor({ timeout: LIVE_TIMEOUT_MS });
      return await look(other.page);
    } finally {
      await other.context.close();
    }
  }

  // The page's relay swallows or holds the next request that matches.
  trapNext(trap: Trap): Promise<Operation> {
    return this.relay.trapNext(trap);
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
    this.liveSince = null;
    this.round = null;
    this.forget();
    this.relay.clearTraps();
    await this.watch?.context.close();
    this.watch = null;
  }

  async close(): Promise<void> {
    await this.leave();
    await this.browser.close();
    await this.relay.close();
    await this.besideRelay?.close();
  }

  private forget(): void {
    this.applied = null;
    this.before = null;
    this.dial = null;
    this.dropRecord();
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

  // A command button is pressed: the command is pending, and the card cleared until it is sent or cancelled.
  pressedButton(): void {
    this.buttonPressedAt = Date.now();
  }

  // A command the step pressed, once its request was sent.
  notePress(command: PressedCommand, operation: Operation, logMark: number | null): void {
    const vehicle = this.world.vehicleAt(endpointText(this.received(0)?.sessionVehicle)) ?? null;
    this.pressed.push({ command, operation, vehicle, logMark, judged: null, setAside: false });
  }

  // Reads the page's operation record; how many of its entries the runner has
  // read so far, or null when the page shows no record now.
  async readRecord(): Promise<number | null> {
    if (!this.watch) return null;
    const read = await readLog(this.page).catch(() => null);
    if (!read) return null;
    this.record_.take(read);
    return this.record_.entries.length;
  }

  // Waits until the press's outcome can have settled (its answer, or the page
  // giving up on it, and the watch for a command that replaces it) and, for
  // one the gateway sent, until the page's record names it or the settle time
  // after is up: its judgement then needs no later step.
  async pressShown(press: Press): Promise<void> {
    const o = press.operation;
    const deadline = Date.now() + PRESS_SETTLES_MS;
    while (o.doneAt === null && o.abandonedAt === null && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const settledBy = Math.max(o.doneAt ?? 0, o.abandonedAt ?? 0) + SETTLES_AFTER_ANSWER_MS;
    await new Promise((r) => setTimeout(r, Math.max(0, settledBy - Date.now())));
    if (!o.ack) return;
    const named = () => ownedLines(this.record_.commandLines(), this.pressed, press).some((l) => l.correlation !== null);
    while (Date.now() < settledBy + PAGE_SETTLE_MS && !((await this.readRecord()) !== null && named())) await new Promise((r) => setTimeout(r, 100));
  }

  // The page is loaded anew or closed: its record starts again, and what it
  // said of the presses before is gone with it. Those not judged by then are
  // counted as not judged, for that reason.
  private dropRecord(): void {
    for (const press of this.pressed) {
      if (!press.judged && !press.setAside && press.logMark !== null) {
        press.setAside = true;
        this.world.ledger.had('page-says-command');
        this.world.couldNotJudge('page-says-command', 'a command whose outcome had not settled when the page was loaded anew or closed');
      }
      press.logMark = null;
    }
    this.record_.clear();
  }

  // The page's own requests, newest last.
  requests(route: string, since: number): Operation[] {
    return this.world.log.overlapping(since, Date.now(), (o) => o.client === 'page' && o.route === route && o.sentAt >= since);
  }

  // The page's request to this route sent since `since`, once it has been sent.
  requestSince(route: string, since: number): Operation | null {
    return this.requests(route, since)[0] ?? null;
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

  // The snapshot the page holds now, once it reached it after `since`.
  received(since: number): Snapshot | null {
    return this.applied && this.applied.deliveredAt! >= since ? this.applied.snapshot : null;
  }

  // How old what the page shows is, by when its answers reached it.
  feed(now: number): FeedTruth {
    const last = this.applied;
    if (!last) return { silentMs: now - this.loadedAt, steadyMs: 0, telemetryAgeMs: null };
    const age = last.snapshot?.telemetryAgeMs ?? null;
    const silentMs = now - last.deliveredAt!;
    return { silentMs, steadyMs: silentMs > FEED_FRESH_MS ? 0 : now - this.steadySince, telemetryAgeMs: age === null ? null : age + (now - last.doneAt!) };
  }

  // Waits until what the page shows agrees with the snapshot it holds and
  // with the runner's own record, or the time is up. At mode selection only
  // what it says of vehicles without this station is judged; closed, only
  // what the step read itself.
  private async settle(stepEnd: number, own: Verdicts): Promise<Verdicts> {
    if (!this.isOpen) return this.judged(own, [own]);
    const deadline = stepEnd + PAGE_SETTLE_MS;
    const wanted = leftToSay(this.world, `step ${stepEnd}`);
    this.had(wanted);
    for (;;) {
      const reading = this.watching ? await this.shown(stepEnd, wanted) : { verdicts: await this.shownAtModeSelect(wanted), expected: [] };
      const verdicts = merged(own, reading.verdicts);
      const done = Object.values(verdicts).every((v) => !v) || Date.now() > deadline;
      if (!done) {
        await new Promise((r) => setTimeout(r, 100));
        continue;
      }
      this.hadOfBay(reading.expected);
      // What the held snapshot gave a bay rule to judge, that the reading did not decide.
      for (const rule of reading.expected) {
        if (this.mode !== 'single-uav' || verdicts[rule] !== undefined) continue;
        this.world.couldNotJudge(`page-${rule}`, reading.bayShown === false ? 'a step after which the page showed no bay' : "a step after which the page's two latest snapshots did not both give the rule its case");
      }
      return this.judged(Object.values(verdicts).every((v) => !v) ? verdicts : await this.excusingStarvation(verdicts, stepEnd), [own, reading.verdicts]);
    }
  }

  // What the runner's own record held for the page's rules after this step:
  // a page that is live, a session the gateway named with one of the run's
  // vehicles, a feed gone quiet, vehicles to say left in the air.
  private had(wanted: LeftToSay[]): void {
    const ledger = this.world.ledger;
    const had = (rule: string) => {
      ledger.had(rule);
      this.unjudgedSince ??= Date.now();
    };
    if (wanted.length > 0) had('page-says-left-in-air');
    if (!this.watching) return;
    ledger.had('page-follows');
  }

  // The bay's rules that had something to judge in the reading a step settled
  // on: in single-UAV, where the bay always shows the linked vehicle, what the
  // runner knows of the session the page holds.
  private hadOfBay(expected: SettledRule[]): void {
    if (this.mode !== 'single-uav') return;
    for (const rule of expected) this.world.ledger.had(`page-${rule}`);
    if (expected.length > 0) this.unjudgedSince ??= Date.now();
  }

  // A step after which the page, its feed gone quiet, broke a rule of its feed
  // is not judged when the page's own requests show it was starved of the
  // machine: its next request, waited for up to the silent limit, came late
  // (or was answered late). A page that asks nothing again is not excused.
  private async excusingStarvation(verdicts: Verdicts, stepEnd: number): Promise<Verdicts> {
    const broken = FEED_RULES.filter((rule) => verdicts[rule]);
    if (broken.length === 0 || this.feed(Date.now()).silentMs <= FEED_FRESH_MS) return verdicts;
    const asked = () => this.world.log.overlapping(stepEnd, Date.now(), (o) => o.client === 'page' && !o.swallowed && o.sentAt >= this.loadedAt);
    const lastAsked = asked().reduce((latest, o) => Math.max(latest, o.sentAt), this.loadedAt);
    const lastRead = this.applied?.deliveredAt ?? this.loadedAt;
    const next = () => asked().find((o) => o.sentAt > lastAsked);
    while (!next() && Date.now() - lastRead < PAGE_SILENT_MS) await new Promise((r) => setTimeout(r, 100));
    const late = next();
    const now = Date.now();
    if (!late || (late.sentAt - lastAsked <= REQUEST_LATE_MS && (late.deliveredAt ?? now) - late.sentAt <= REQUEST_LATE_MS)) return verdicts;
    for (const rule of broken) this.world.couldNotJudge(`page-${rule}`, 'a step after which the page, starved of the machine, asked late');
    const excused = { ...verdicts };
    for (const rule of broken) excused[rule] = undefined;
    return excused;
  }

  // Notes when a page check other than `follows` last judged anything, and what each judged.
  // The step's own readings and the settled one are each counted (each had
  // its own record of something to judge), unless the verdict was excused.
  private judged(verdicts: Verdicts, readings: Verdicts[]): Verdicts {
    const ledger = this.world.ledger;
    // A press is counted where it is judged.
    for (const rule of RULES) {
      if (rule === 'says-command' || verdicts[rule] === undefined) continue;
      for (const reading of readings) if (reading[rule] !== undefined) ledger.judged(`page-${rule}`);
    }
    if (RULES.some((rule) => rule !== 'follows' && verdicts[rule] !== undefined)) this.unjudgedSince = null;
    return verdicts;
  }

  private async shownAtModeSelect(wanted: LeftToSay[]): Promise<Verdicts> {
    return { 'says-left-in-air': saysEveryLeft(this.world, wanted, await pageLines(this.page), ['header'], 'the page at mode selection') };
  }

  // What the page shows, judged against the snapshots it held last and the
  // runner's record, and the bay's rules that had something to judge.
  private async shown(stepEnd: number, wanted: LeftToSay[]): Promise<{ verdicts: Verdicts; expected: SettledRule[]; bayShown?: boolean }> {
    const lines = await pageLines(this.page);
    const left = merged(
      { 'says-left-in-air': saysEveryLeft(this.world, wanted, lines, ['notice'], 'the page') },
      { 'says-left-in-air': await this.listsLeft(wanted) },
    )['says-left-in-air'];
    const said = await this.saysCommand(lines);
    const held = this.received(stepEnd);
    if (!held) return { verdicts: { follows: NO_SNAPSHOT, 'says-left-in-air': left, 'says-command': said }, expected: [] };
    const candidates = [...new Set([this.applied?.snapshot, this.before?.snapshot])].filter((s): s is Snapshot => !!s);
    const facts = await readFacts(this.page);
    const now = Date.now();
    const feed = this.feed(now);
    const clashes = (s: Snapshot) => wanted.some((w) => w.left.vehicle.agentId === s.sessionVehicle?.agentId && w.left.endpoint !== endpointText(s.sessionVehicle));
    const single = this.mode === 'single-uav';
    const judged = candidates.map((s): Verdicts => judgePage(s, facts, sessionTruth(this.world, s, now), feed, (e) => this.world.namesAt(e), single, clashes(s)));
    // Each rule holds when it holds for one of them.
    const verdicts: Verdicts = { follows: null, 'says-left-in-air': left, 'says-command': said };
    for (const rule of SETTLED_RULES) {
      const holding = judged.find((v) => !v[rule]);
      verdicts[rule] = (holding ?? judged[0])[rule];
    }
    return { verdicts, expected: expectedOfBay(held, sessionTruth(this.world, held, now), feed), bayShown: facts.bay };
  }

  // In the fleet's object list, every vehicle in the air without this station
  // by the runner's own record keeps an entry of its own, not a placeholder's.
  private async listsLeft(wanted: LeftToSay[]): Promise<string | null | undefined> {
    if (this.mode !== 'multi-uav' || wanted.length === 0) return undefined;
    const listed = await this.page.evaluate(() =>
      [...document.querySelectorAll('.gcs-nav__item')]
        .filter((item) => !item.querySelector('.gcs-sample'))
        .map((item) => item.querySelector('.gcs-nav__title')?.textContent?.trim() ?? ''),
    );
    if (listed.length === 0) return undefined;
    const missing = wanted.filter((w) => !listed.some((title) => namesVehicle(title, w.named)));
    return missing.length === 0
      ? null
      : `the object list leaves out ${missing.map((w) => describeLeft(this.world, w.left)).join(', ')} (it lists ${JSON.stringify(listed)})`;
  }

  // Each command pressed on the page, judged once its outcome has settled:
  // in the page's operation record, which keeps every command's outcome, and
  // on the card while it shows the newest; then only a later turn for the
  // worse is looked for on the card. Null when one was judged and all held,
  // undefined when none was.
  private async saysCommand(lines: string[]): Promise<string | null | undefined> {
    // A press found wrong is judged once: the settle's next reading must not forget it.
    const verdict = await this.saysCommandNow(lines);
    if (verdict) this.saidWrong ??= verdict;
    return this.saidWrong ?? verdict;
  }

  private async saysCommandNow(lines: string[]): Promise<string | null | undefined> {
    const now = Date.now();
    const ledger = this.world.ledger;
    const readable = (await this.readRecord()) !== null;
    const commandLines = this.record_.commandLines();
    if (readable) {
      const refusals = this.world.log.overlapping(this.loadedAt, now, (o) => o.client === 'page' && o.route === 'commands' && o.sentAt >= this.loadedAt && o.status === 400 && o.deliveredAt !== null);
      const claim = unrefusedClaim(commandLines, this.record_.entries, refusals);
      if (claim) return claim;
    }
    let verdict: string | null | undefined;
    for (const press of this.pressed.slice(this.pressesJudged)) {
      if (press.judged || press.setAside) continue;
      const outcome = settled(this.world, press, now);
      if (!outcome) continue;
      const due = now >= outcome.at + PAGE_SETTLE_MS;
      const newest = this.pressed.at(-1) === press;
      const card = newest ? await readCommandStatus(this.page) : null;
      const shows = !!card && card.command === LABELS[press.command];
      if (newest && !shows) {
        const why = this.cardGone(press, outcome.at);
        if (why) return why;
      }
      const onCard = shows ? cardFits(this.world, press, outcome.outcome, card!, now) : null;
      // A record not shown now (the page at mode selection) is read once it is again.
      if (press.logMark !== null && !readable) continue;
      const inRecord = press.logMark === null ? undefined : logFits(this.world, press, outcome.outcome, ownedLines(commandLines, this.pressed, press), now);
      // The card and the record may take the settle time to agree; an
      // override is judged only then, since the page may yet hear of the
      // later command and must then say so.
      if (!due && (onCard || inRecord || outcome.outcome.kind === 'overridden')) continue;
      const judged = this.world.figures.outcomesJudged;
      if (onCard) {
        press.judged = outcome.outcome;
        ledger.met('page-says-command');
        judged.set(outcome.outcome.kind, (judged.get(outcome.outcome.kind) ?? 0) + 1);
        return onCard;
      }
      if (inRecord === undefined && !shows) {
        press.setAside = true;
        ledger.had('page-says-command');
        this.world.couldNotJudge(
          'page-says-command',
          press.logMark === null ? "a command pressed while the page's operation record could not be read" : 'a command overridden whose answer never reached the page',
        );
        continue;
      }
      press.judged = outcome.outcome;
      ledger.met('page-says-command');
      judged.set(outcome.outcome.kind, (judged.get(outcome.outcome.kind) ?? 0) + 1);
      if (inRecord) return inRecord;
      verdict = null;
    }
    while (this.pressesJudged < this.pressed.length && (this.pressed[this.pressesJudged].judged || this.pressed[this.pressesJudged].setAside)) this.pressesJudged += 1;
    // A press its vehicle never got must not read done later, whatever session came after.
    for (const press of this.pressed.slice(-RECENT_PRESSES)) {
      if (press.logMark === null || (press.judged?.kind !== 'lost' && press.judged?.kind !== 'unanswered')) continue;
      const last = ownedLines(commandLines, this.pressed, press).filter((l) => l.correlation !== null).at(-1);
      if (last?.state === 'executed') {
        return `later: the page's record says "executed" of the ${press.command} pressed at +${((press.operation.sentAt - this.world.startedAt) / 1000).toFixed(1)}s, which ${press.vehicle?.name ?? 'its vehicle'} never got`;
      }
    }
    // The newest press, once judged, must not turn for the worse while the card shows it.
    const last = this.pressed.at(-1);
    if (last?.judged) {
      const card = await readCommandStatus(this.page);
      if (card && card.command === LABELS[last.command]) {
        const fits = cardFits(this.world, last, last.judged, card, Date.now());
        if (fits) return `later: ${fits}`;
      }
    }
    // A Land or Return the session moved away from before it was confirmed may be said not sent, but not one the vehicle got.
    for (const press of this.pressed.slice(-3)) {
      const got = press.vehicle?.arrivals.some((a) => this.world.memory.sentBy.get(a) === press.operation);
      if (!got || !press.vehicle || press.command === 'goto') continue;
      const named: Named = { agentId: press.vehicle.agentId, endpoint: press.vehicle.endpoint, clashes: false };
      if (saysNotSent(lines, LABELS[press.command], named)) return `the page says the ${press.command} pressed at +${((press.operation.sentAt - this.world.startedAt) / 1000).toFixed(1)}s was not sent, but ${press.vehicle.name} got it`;
    }
    return verdict;
  }

  // Why the card ought still to show the newest press: the page stayed in its
  // live stage on the same vehicle since the press; null when it need not.
  private cardGone(press: Press, settledAt: number): string | null {
    if (this.pressed.at(-1) !== press || this.mode !== 'single-uav' || this.liveSince === null || this.liveSince > press.operation.sentAt) return null;
    if (this.buttonPressedAt > press.operation.sentAt) return null;
    const vehicle = this.world.vehicleAt(endpointText(this.received(0)?.sessionVehicle));
    if (vehicle !== press.vehicle || Date.now() < settledAt + PAGE_SETTLE_MS) return null;
    return `the card no longer shows the ${press.command} pressed at +${((press.operation.sentAt - this.world.startedAt) / 1000).toFixed(1)}s, the page's newest command, though the page stayed live with ${vehicle?.name ?? 'its vehicle'}`;
  }

  // What a request of the page is, for its relay's record.
  describe(route: string, body: string): { detail: string; intended: ReturnType<World['intendedBy']> } {
    const intended = this.world.intendedBy(route, body);
    // A dial whose connect never came (a question not confirmed, a device the page did not dial) is let go.
    if (this.dial && Date.now() - this.dial.since > DIAL_KEPT_MS) this.dial = null;
    if (route === 'connect' && this.dial) {
      intended.dialled = this.dial.endpoint;
      intended.dialSince = this.dial.since;
      this.dial = null;
    }
    return { detail: commandKind(route, body) ?? (body.length < 200 ? body : ''), intended };
  }

  // The page shows the newest answer that reached it, by when the gateway
  // made it: an older one, however late it comes, changes nothing.
  private answered(operation: Operation): void {
    if (!operation.snapshot || operation.deliveredAt === null || operation.sentAt < this.loadedAt || this.stage === 'closed') return;
    if (this.applied && madeAt(operation) < madeAt(this.applied)) return;
    // A gap longer than the feed allows starts its steady run again.
    if (!this.applied || operation.deliveredAt - this.applied.deliveredAt! > FEED_FRESH_MS) this.steadySince = operation.deliveredAt;
    this.before = this.applied;
    this.applied = operation;
  }

  // Waits until the page has no operation in flight but its polls.
  async requestsDone(timeoutMs = LIVE_TIMEOUT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    const since = this.loadedAt;
    const busy = () =>
      this.world.log.overlapping(since, Date.now(), (o) => o.client === 'page' && o.route !== 'snapshot' && o.doneAt === null && !o.swallowed && o.abandonedAt === null).length > 0;
    while (busy() && Date.now() < deadline && this.watch && !this.page.isClosed()) await new Promise((r) => setTimeout(r, 50));
  }
}

// When the gateway made an answer's snapshot: by its own clock where it says, else when it answered.
const madeAt = (o: Operation) => o.snapshot?.nowMs ?? o.doneAt!;

// The step's own readings and the settled ones: a broken one wins, then a held one.
function merged(own: Verdicts, shown: Verdicts): Verdicts {
  const all: Verdicts = {};
  for (const rule of RULES) {
    const [a, b] = [own[rule], shown[rule]];
    all[rule] = a || b || (a === null || b === null ? null : undefined);
  }
  return all;
}

// What a page step that could not do what it was there for says, and why.
export const PAGE_STEP_FAILED = 'page step failed: ';
export const stepFailed = (error: unknown) => `${PAGE_STEP_FAILED}${firstLine(error)}`;

// An error's first line and, for Playwright's, the action it waited for.
export const firstLine = (error: unknown) => {
  if (!(error instanceof Error)) return String(error);
  // Without the terminal's colours: the report is read as text.
  const lines = error.message.replace(/\u001b\[[0-9;]*m/g, '').split('\n');
  const waited = lines.find((line) => line.includes('waiting for'));
  // What kept the action from happening, as Playwright logged it last (not enabled, not stable, covered, gone).
  const kept = lines.filter((line) => /element is|intercepts pointer|not attached|detached|outside of the viewport|resolved to/.test(line)).at(-1)?.trim();
  return waited ? `${lines[0]} (${waited.trim()}${kept ? `; ${kept}` : ''})` : lines[0];
};
