import type { Browser, Page, Request } from 'playwright-core';
import { launchChromium, openPageIn, type PageWatch } from '../harness';
import type { Operation, Snapshot } from './operations';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

// What the command bay shows and offers, read from the page.
export interface PageFacts {
  identity: string;
  tags: string[];
  buttons: { text: string; enabled: boolean; group: string }[];
}

export type PageRule = 'follows' | 'shows-session-vehicle' | 'says-link' | 'says-stale' | 'offers-recovery' | 'locks-takeoff';

// The page polls the snapshot twice a second; a new answer is drawn well within
// this, also with Chromium drawing the 3D view in software on a busy machine.
const PAGE_SETTLE_MS = 5_000;
const LIVE_TIMEOUT_MS = 30_000;

const pad = (id: number) => String(id).padStart(2, '0');

// What the bay must show for the snapshot the page last received.
export function judgePage(s: Snapshot, facts: PageFacts): Record<Exclude<PageRule, 'follows'>, string | null | undefined> {
  const linked = s.sessionVehicle ?? s.config;
  const own = s.vehicleTelemetry !== null && s.vehicleTelemetry.sourceId === linked.agentId;
  const fresh = own && s.telemetryFresh;
  const button = (text: string) => facts.buttons.filter((b) => b.text === text);
  const enabled = (text: string) => button(text).some((b) => b.enabled);
  const telemetryTag = fresh ? 'Live telemetry' : own ? 'Telemetry stale' : 'Waiting for telemetry';
  const linkTag = s.peerReady ? 'Session connected' : 'Disconnected';
  return {
    'shows-session-vehicle':
      linked.agentId === 0 || facts.identity.startsWith(`UAV-${pad(linked.agentId)} · `)
        ? null
        : `the bay names "${facts.identity}" while the session's vehicle is agent ${linked.agentId}`,
    'says-link': facts.tags.includes(linkTag) ? null : `the bay says ${JSON.stringify(facts.tags)}, not "${linkTag}"`,
    'says-stale': facts.tags.includes(telemetryTag) ? null : `the bay says ${JSON.stringify(facts.tags)}, not "${telemetryTag}"`,
    'offers-recovery': !(s.canSendCommands && own)
      ? undefined
      : enabled('Land') && enabled('Return')
        ? null
        : `link up and control held, but Land ${enabled('Land') ? 'usable' : 'locked'} and Return ${enabled('Return') ? 'usable' : 'locked'}`,
    'locks-takeoff': fresh ? undefined : !enabled('Takeoff') ? null : `Takeoff usable on a ${own ? 'stale' : 'missing'} state`,
  };
}

// The built page in Chromium, in the live stage of a single-vehicle session,
// watching what the steps do. Its requests are recorded as the page client's.
export class PageWatcher {
  private watch: PageWatch | null = null;
  private live = false;
  private readonly requests = new Map<Request, Operation>();
  private round: { at: number; verdicts: Promise<Record<PageRule, string | null | undefined>> } | null = null;

  private constructor(
    private readonly world: World,
    private readonly browser: Browser,
  ) {}

  static async create(world: World): Promise<PageWatcher> {
    return new PageWatcher(world, await launchChromium());
  }

  get watching(): boolean {
    return this.live;
  }

  // Script failures; a request the gateway refused is the step's outcome, not the page's failure.
  get errors(): string[] {
    return (this.watch?.errors ?? []).filter((e) => !e.startsWith('Failed to load resource'));
  }

  // Opens the page and enters the live stage with the vehicle chosen on the connection page.
  async open(vehicle: VehicleSlot): Promise<string> {
    await this.leave();
    this.watch = await openPageIn({ gateway: this.world.gateway, browser: this.browser }, 'en-US');
    const page = this.watch.page;
    page.on('request', (request) => this.sent(request));
    page.on('requestfinished', (request) => void this.answered(request));
    page.on('requestfailed', (request) => this.answered(request, request.failure()?.errorText ?? 'failed'));
    try {
      await page.getByRole('button', { name: 'Confirm Single UAV Operation' }).click({ timeout: LIVE_TIMEOUT_MS });
      const select = page.getByRole('button', { name: `Select ${vehicle.displayName}` });
      await select.waitFor({ timeout: LIVE_TIMEOUT_MS });
      if (!(await select.isEnabled())) return `not live: ${vehicle.name} is not selectable`;
      await select.click();
      await page.getByRole('button', { name: 'Establish Connection' }).click({ timeout: LIVE_TIMEOUT_MS });
      // A vehicle in the air asks before its link goes.
      const bay = page.locator('.gcs-bay');
      const question = page.locator('.gcs-workspace__confirm button').first();
      await bay.or(question).first().waitFor({ timeout: LIVE_TIMEOUT_MS });
      if (await question.isVisible()) await question.click();
      await bay.waitFor({ timeout: LIVE_TIMEOUT_MS });
      this.live = true;
      await this.requestsDone(page);
      // The first entry loads and draws the 3D view, which can hold the page a while on a busy machine.
      const entered = Date.now();
      while (!this.received(entered) && Date.now() < entered + LIVE_TIMEOUT_MS) await new Promise((r) => setTimeout(r, 50));
      return this.received(entered) ? 'live' : 'live, but reading no snapshot';
    } catch (error) {
      return `not live: ${error instanceof Error ? error.message.split('\n')[0] : String(error)}`;
    }
  }

  // A picture of the page as it is, for a report.
  async picture(path: string): Promise<void> {
    await this.watch?.page.screenshot({ path, timeout: 30_000 }).catch(() => {});
  }

  async leave(): Promise<void> {
    this.live = false;
    this.round = null;
    await this.watch?.context.close();
    this.watch = null;
  }

  async close(): Promise<void> {
    await this.leave();
    await this.browser.close();
  }

  // How the page's share of the invariants stands after the step that ended
  // at `stepEnd`: one reading for all of them, shared by their checks.
  verdicts(stepEnd: number): Promise<Record<PageRule, string | null | undefined>> {
    if (this.round?.at !== stepEnd) this.round = { at: stepEnd, verdicts: this.settle(stepEnd) };
    return this.round.verdicts;
  }

  // The page's newest snapshot answered after `since`.
  private received(since: number): Snapshot | null {
    let newest: Operation | null = null;
    for (const operation of this.requests.values()) {
      if (operation.snapshot && operation.doneAt! >= since && (!newest || operation.doneAt! > newest.doneAt!)) newest = operation;
    }
    return newest?.snapshot ?? null;
  }

  // Waits until what the bay shows agrees with the snapshot the page holds, or the time is up.
  private async settle(stepEnd: number): Promise<Record<PageRule, string | null | undefined>> {
    const page = this.watch!.page;
    const deadline = stepEnd + PAGE_SETTLE_MS;
    for (;;) {
      const snapshot = this.received(stepEnd);
      const facts = snapshot ? await readFacts(page) : null;
      const verdicts: Record<PageRule, string | null | undefined> = snapshot
        ? { follows: null, ...judgePage(snapshot, facts!) }
        : {
            follows: 'the page read no snapshot since the step',
            'shows-session-vehicle': undefined,
            'says-link': undefined,
            'says-stale': undefined,
            'offers-recovery': undefined,
            'locks-takeoff': undefined,
          };
      if (Object.values(verdicts).every((v) => !v) || Date.now() > deadline) return verdicts;
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  private sent(request: Request): void {
    const match = /\/api\/v1\/corvex\/(.+)$/.exec(request.url());
    if (!match) return;
    const body = request.postData() ?? '';
    // A command is known by its kind, as the runner's own are.
    const kind = match[1] === 'commands' ? /"kind":"(\w+)"/.exec(body)?.[1] : undefined;
    this.requests.set(request, this.world.log.begin('page', match[1], kind ?? (body.length < 200 ? body : '')));
    // Only the newest answers matter; the oldest are let go.
    if (this.requests.size > 400) this.requests.delete(this.requests.keys().next().value!);
  }

  private async answered(request: Request, failure?: string): Promise<void> {
    const operation = this.requests.get(request);
    if (!operation || operation.doneAt !== null) return;
    const response = failure ? null : await request.response().catch(() => null);
    const text = response ? await response.text().catch(() => '') : '';
    if (response) this.world.log.finish(operation, response.status(), text);
    else {
      operation.doneAt = Date.now();
      operation.status = 0;
      operation.error = failure ?? 'no answer';
    }
  }

  // Waits until the page has no operation in flight but its polls.
  private async requestsDone(page: Page): Promise<void> {
    const deadline = Date.now() + LIVE_TIMEOUT_MS;
    const busy = () => [...this.requests.values()].some((o) => o.doneAt === null && o.route !== 'snapshot');
    while (busy() && Date.now() < deadline && !page.isClosed()) await new Promise((r) => setTimeout(r, 50));
  }
}

function readFacts(page: Page): Promise<PageFacts> {
  return page.evaluate(() => {
    const bay = document.querySelector('.gcs-bay');
    const text = (node: Element | null | undefined) => node?.textContent?.trim() ?? '';
    return {
      identity: text(bay?.querySelector('.gcs-bay__identity')),
      tags: [...(bay?.querySelectorAll('.gcs-live-status__tags .cds--tag') ?? [])].map((tag) => text(tag)),
      buttons: [...(bay?.querySelectorAll('button') ?? [])].map((button) => ({
        text: text(button),
        enabled: !(button as HTMLButtonElement).disabled,
        group: button.closest('[role="group"]')?.getAttribute('aria-label') ?? '',
      })),
    };
  });
}
