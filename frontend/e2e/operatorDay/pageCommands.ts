import { fitToFly, linkVehicle, makeFitToFly, recoveryDue, takeOff } from './flight';
import type { FlightCommand } from './gatewayWire';
import { endpointText, type Operation } from './operations';
import { PAGE_STEP_FAILED, stepFailed, type PageWatcher } from './page';
import { PAGE_SETTLE_MS, pageLines, readFacts, texts } from './pageReading';
import { LABELS } from './pagePresses';
import { backToBay, notLive, pressGoTo, pressRecovery, pressRecoveryFor, SENT_AT_ONCE_MS, type Pressed, type Recovery } from './pageSteps';
import { FEED_STALE_MS } from './pageVerdicts';
import { SlowClients, type SlowClientsSaw, type SlowMode } from './slowClients';
import type { LeaseFact, VehicleSlot } from './vehicle';
import { gatewayFigures } from './invariants';
import { fill } from './writeStall';
import type { World } from './world';

// The page's own commands where they meet each other and other clients: its
// Land or Return while its go-to waits on a stalled link, while slow local
// clients hold the gateway's places, and just before another client's command.

type Send = (command: FlightCommand) => Promise<{ operation: Operation; text: string }>;

// Bounds, each from the rule it stands for:
// a Land or Return pressed and confirmed is sent within this, whatever else the page waits for;
// a go-to the gateway still holds this long after it was sent waits on the stalled link;
const WAITS_MS = 300;
const GOTO_ATTEMPTS = 3;
// once slow clients have gone, the gateway lets go of their connections
// within its write deadline (10 s) and a little, down to a few more than it held before;
const RELEASED_MS = 12_000;
const DESCRIPTORS_LEFT = 16;
// the gateway ends a request not whole within its deadline (5 s), looked at each second or so;
const TRICKLE_BOUND_MS = 6_500;
// go-tos of a flood still on their way reach the vehicle within their 1 s lifetime and a little;
const FLOOD_DRAINS_MS = 1_500;
// the page follows a session the other client connected within this;
const LINKED_MS = 10_000;
// the page has a grant of control and offers Land and Return within this;
const OFFERED_MS = 3_000;
// a command another client sends is flown within this, and its outcome on the page settles within this after;
const FLOWN_MS = 3_000;
// the gateway answers a command on a held link once its kernel took it, well within this.
const ANSWER_WAITED_MS = 3_000;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const when = (world: World, t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;

// The vehicle the page links when the session is up with one of the run's vehicles.
const linkedByPage = (watcher: PageWatcher) => {
  const held = watcher.received(0);
  const vehicle = watcher.mode === 'single-uav' && held?.peerReady ? watcher.world.vehicleAt(endpointText(held.sessionVehicle)) : undefined;
  return vehicle && fitToFly(vehicle) ? vehicle : null;
};

// The page links `target` when it links none of the run's vehicles: the
// operator's other client starts a runtime for it and connects, as the
// page's manual entry does, and the page follows the session.
async function linkPage(watcher: PageWatcher, target: VehicleSlot): Promise<VehicleSlot | null> {
  await linkVehicle(watcher.world, target);
  const deadline = Date.now() + LINKED_MS;
  while (linkedByPage(watcher) !== target && Date.now() < deadline) await pause(100);
  return linkedByPage(watcher);
}

// The vehicle the page flies, once it is in the air under control, and a
// text of what was done: the one the page links, or else `target` linked for
// it; null when the page links none of the run's vehicles.
export async function flownByPage(watcher: PageWatcher, target: VehicleSlot | null, send: Send): Promise<{ vehicle: VehicleSlot; flying: string } | null> {
  const world = watcher.world;
  const session = await sessionOfPage(watcher, target);
  if (!session) return null;
  const { vehicle } = session;
  const flying = `${session.linked}${await takeOff(world, vehicle, send)}`;
  await backToBay(watcher);
  if (!vehicle.airborneAt(Date.now())) return null;
  // The bay offers Land and Return once the page has had the control the runner asked for.
  const deadline = Date.now() + OFFERED_MS;
  while (!(await recoveryOffered(watcher)) && Date.now() < deadline) await pause(100);
  return (await recoveryOffered(watcher)) ? { vehicle, flying } : null;
}

// The vehicle of the live session the page shows: the one it links, or else
// `target` linked for it; with what was done, or null when there is none.
export async function sessionOfPage(watcher: PageWatcher, target: VehicleSlot | null): Promise<{ vehicle: VehicleSlot; linked: string } | null> {
  const linked = linkedByPage(watcher);
  if (linked) return { vehicle: linked, linked: '' };
  if (watcher.mode !== 'single-uav' || !target) return null;
  // The step sets up what it needs: its vehicle fit to fly, linked for the page.
  await makeFitToFly(target);
  const vehicle = await linkPage(watcher, target);
  return vehicle ? { vehicle, linked: `linked ${vehicle.name}; ` } : null;
}

async function recoveryOffered(watcher: PageWatcher): Promise<boolean> {
  const facts = await readFacts(watcher.page);
  const usable = (text: string) => facts.buttons.some((b) => b.text === text && b.enabled);
  return usable(texts.objectPanel.actions.land) && usable(texts.objectPanel.actions.return);
}

export interface StalledGoToPlan {
  target: [number, number, number];
  recovery: Recovery;
  releasedAfterMs: number;
}

// The page's own go-to waits on a stalled link (its relay stops reading, the
// link filled) when Land or Return is pressed: that goes at once; the link is
// then released, and nothing sent before the Land or Return reaches the vehicle after it.
export async function goToOnStalledLink(watcher: PageWatcher, target: VehicleSlot | null, plan: StalledGoToPlan, send: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-lands-at-once', 'a go-to on a stalled link with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { vehicle, flying } = flown;
    await vehicle.stallWrites();
    const stalledAt = Date.now();
    try {
      const filled = await fill(world, 'A', vehicle);
      // The gateway may still take a frame or two before its write waits: the operator tries again.
      let goto: Operation | string = 'no go-to pressed';
      for (let attempt = 0; attempt < GOTO_ATTEMPTS; attempt += 1) {
        goto = await pressGoTo(watcher, [plan.target[0] + attempt, plan.target[1], plan.target[2]]);
        if (typeof goto === 'string') break;
        await pause(Math.max(0, goto.sentAt + WAITS_MS - Date.now()));
        if (goto.doneAt === null) break;
      }
      if (typeof goto === 'string') {
        // Only the runner's record excuses it: an end of the link closed it, or the stall let control run down.
        const why = stallTookLink(vehicle, stalledAt, Date.now());
        if (!why) return `${flying}${PAGE_STEP_FAILED}${goto} while the stalled link reached ${vehicle.name} and its lease was the session's`;
        world.couldNotJudge('page-lands-at-once', `a go-to not sent on a stalled link: ${why}`);
        return `${flying}${goto} (${why})`;
      }
      if (goto.doneAt !== null) {
        world.couldNotJudge('page-lands-at-once', "a page go-to that did not wait on the stalled link");
        return `${flying}${filled.sent} fill requests; go-to answered ${goto.status} ${goto.error ?? ''} at once`;
      }
      world.ledger.had('page-lands-at-once');
      const pressedAt = Date.now();
      const recovery = await pressRecoveryFor(watcher, plan.recovery);
      const late = recovery.locked || !recovery.operation || recovery.tookMs > SENT_AT_ONCE_MS;
      // On a busy machine the stall can outlast the patience of either end of
      // the link, or hold back the lease's renewals until control runs out:
      // the page then rightly locks Land and Return. Only the runner's record
      // of that, by the time the Land or Return was due (or a slow page found
      // its confirmation unusable), excuses it; a Land held behind the go-to
      // is locked from the press on, and is judged.
      const due = Math.max(pressedAt + SENT_AT_ONCE_MS, recovery.operation ? -Infinity : pressedAt + recovery.tookMs);
      const took = late ? stallTookLink(vehicle, stalledAt, due) : null;
      if (took) {
        world.couldNotJudge('page-lands-at-once', `a Land or Return on a stalled link after ${took}`);
        return `${flying}${filled.sent} fill requests, go-to waited; ${took}; ${recovery.text} after ${recovery.tookMs} ms`;
      }
      watcher.record(
        'lands-at-once',
        late
          ? `${plan.recovery} pressed while the page's own go-to (pressed at ${when(world, goto.sentAt)}) waited on the stalled link: ${recovery.locked ? recovery.text : recovery.operation ? `sent ${recovery.tookMs} ms after the press` : 'nothing was sent'}`
          : null,
      );
      await pause(plan.releasedAfterMs);
      await vehicle.releaseWrites();
      return `${flying}${filled.sent} fill requests, go-to waited; ${recovery.text} (${recovery.tookMs} ms)`;
    } finally {
      await vehicle.releaseWrites();
    }
  } catch (error) {
    return stepFailed(error);
  }
}

// Whether a lease the vehicle granted still runs at `at`, by its own record.
const leaseRuns = (lease: LeaseFact | null, at: number) => !!lease && lease.session !== null && lease.expiresAt > at;

// How a write stall took the link from the page by `by`, by the runner's
// record: an end of the link closed it, or the held renewals let the
// vehicle's lease run out; null when neither.
function stallTookLink(vehicle: VehicleSlot, stalledAt: number, by: number): string | null {
  const closed = vehicle.relay.closedSince(stalledAt).find((c) => (c.closedAt ?? Infinity) <= by);
  if (closed) return `the ${closed.closedBy === 'vehicle' ? 'vehicle' : 'gateway'} ended the stalled link`;
  const lapsed = vehicle.leases.some((f) => f.at >= stalledAt && f.at <= by && f.session === null) || !leaseRuns(vehicle.leaseAt(by), by);
  return lapsed ? "the stall's held renewals let the vehicle's lease run out" : null;
}

export interface CutLinkPlan {
  recovery: Recovery;
  // Whether the vehicle's state goes by UDP, which the cut stops at its publisher.
  stall: boolean;
}

// Land or Return pressed in the bay while the link is cut (the relay holds
// it), and then the link lost (the relay closes what it held) once the page
// has its answer or the wait is over; then the station links the vehicle
// again and another client lands it. The command status is judged against
// what the vehicle got: the lost command must never read done by the later
// session's landing.
export async function recoveryOnCutLink(watcher: PageWatcher, target: VehicleSlot, plan: CutLinkPlan, send: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = watcher.mode === 'single-uav' ? await flownByPage(watcher, target, send) : null;
    const vehicle = flown?.vehicle ?? target;
    await backToBay(watcher);
    const facts = await readFacts(watcher.page);
    if (!facts.buttons.some((b) => b.text === LABELS[plan.recovery] && b.enabled)) {
      world.couldNotJudge('page-says-command', 'a Land or Return on a cut link, not usable before the cut (the fleet, or no vehicle the page flies)');
      return `${flown?.flying ?? ''}${plan.recovery} not usable`;
    }
    vehicle.hold();
    if (plan.stall) await vehicle.setStalled('cut', true);
    const since = Date.now();
    const pressed = await pressRecovery(watcher, plan.recovery);
    const sent = watcher.requestSince('commands', since);
    const deadline = Date.now() + ANSWER_WAITED_MS;
    while (sent && sent.doneAt === null && Date.now() < deadline) await pause(20);
    vehicle.drop();
    await vehicle.setStalled('cut', false);
    vehicle.forward();
    const linked = await linkVehicle(world, vehicle);
    const relinked = linked ? `linked again; ${await takeOff(world, vehicle, send)}land ${(await send({ kind: 'land' })).text}` : 'not linked again';
    // On the ground by the later session's Land, as the page's feed tells it: the lost command must not read done by it.
    const landedBy = linked ? Date.now() + LANDED_MS : 0;
    const landed = () => vehicle.flight.at(-1)?.mode === 'landed' && !vehicle.flight.at(-1)!.armed;
    while (!landed() && Date.now() < landedBy) await pause(50);
    if (landed()) await watcher.requestsDone();
    return `${flown?.flying ?? ''}${pressed}; answered ${answerOf(sent)} before the link was lost; ${relinked}${landed() ? ', landed' : ''}`;
  } catch (error) {
    return stepFailed(error);
  } finally {
    await backToBay(watcher);
  }
}

// another client's Land brings a vehicle down from the heights the runner flies within this long;
const LANDED_MS = 15_000;

const answerOf = (o: Operation | null) => (!o ? 'not sent' : o.doneAt === null ? 'in flight' : `${o.status}${o.error ? ` ${o.error}` : ''}`);

export interface SlowClientsPlan {
  mode: SlowMode;
  recovery: Recovery;
}

// How each crowd is made, from the fault it stands for: how many clients (for
// those that post and never read, how many new ones a second), how long they
// crowd the gateway before Land or Return is pressed, and how long they are
// kept at least.
const CROWDS: Record<SlowMode, { count: number; beforeMs: number; keptMs: number }> = {
  // Fewer than the gateway's places, so that only its request deadline ends
  // them: kept past it, each must have been ended within it.
  trickle: { count: 200, beforeMs: 1_000, keptMs: TRICKLE_BOUND_MS + 1_000 },
  // More than its places.
  'slow-read': { count: 300, beforeMs: 1_000, keptMs: 0 },
  // A steady stream of new connections that never take their answers.
  'post-never-read': { count: 200, beforeMs: 6_000, keptMs: 0 },
  // Fifty keep-alive clients, each sending its next go-to as soon as the last is answered.
  'goto-flood': { count: 50, beforeMs: 2_000, keptMs: 0 },
};

// Whether the vehicle's own lease stayed the session's from `from` to `to`,
// renewed before each grant ran out; null when it did, else how it ended.
function leaseKept(vehicle: VehicleSlot, session: number, from: number, to: number): string | null {
  let held = vehicle.leaseAt(from);
  for (const fact of [...vehicle.leases.filter((f) => f.at > from && f.at <= to), null]) {
    const until = fact?.at ?? to;
    if (!held || held.session !== session) return `${vehicle.name}'s lease was ${held?.session ? `session ${held.session}'s` : 'none'} at ${until}`;
    if (held.expiresAt < until) return `${vehicle.name}'s lease ran out at ${held.expiresAt}, not renewed until ${until}`;
    held = fact;
  }
  return null;
}

// Local clients crowd the gateway while the page flies a vehicle: they
// trickle requests, read slowly, post and never read, or send go-tos as fast
// as they are answered. Land or Return pressed on the page must reach the
// vehicle within a second, control must hold, and the page keeps reading;
// trickling clients kept past the gateway's request deadline must each have
// been ended within it.
export async function recoveryThroughSlowClients(watcher: PageWatcher, target: VehicleSlot | null, plan: SlowClientsPlan, send: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  const crowd = CROWDS[plan.mode];
  try {
    const flown = await flownByPage(watcher, target, send);
    const due = flown === null ? null : await recoveryDue(world);
    if (!flown || due !== flown.vehicle) {
      world.couldNotJudge('page-lands-at-once', 'a Land or Return through slow clients with no vehicle the page flies under control');
      return `${flown?.flying ?? ''}no vehicle flown by the page under control`;
    }
    const { vehicle, flying } = flown;
    const session = vehicle.leaseAt(Date.now())?.session ?? null;
    const descriptorsBefore = gatewayFigures(world)?.descriptors ?? 0;
    const floodFrom = Date.now();
    const clients = await SlowClients.start(world.gateway.port, crowd.count, plan.mode, TRICKLE_BOUND_MS);
    let saw: SlowClientsSaw | null = null;
    let pressed: Pressed | null = null;
    let flownAt: number | null = null;
    try {
      await pause(crowd.beforeMs);
      world.ledger.had('page-lands-at-once');
      pressed = await pressRecoveryFor(watcher, plan.recovery);
      // Its arrival within the bound is judged with every Land or Return sent with control held.
      if (pressed.operation) world.expectations.push({ operation: pressed.operation, vehicle });
      const sentAt = pressed.operation?.sentAt ?? Date.now();
      while (!vehicle.flown.some((f) => f.kind === plan.recovery && f.at >= sentAt) && Date.now() < sentAt + FLOWN_MS) await pause(20);
      flownAt = vehicle.flown.find((f) => f.kind === plan.recovery && f.at >= sentAt)?.at ?? null;
      await pause(Math.max(0, floodFrom + crowd.keptMs - Date.now()));
    } finally {
      saw = await clients.stop();
      if (plan.mode === 'goto-flood') world.floods.push({ from: floodFrom, until: Date.now() + FLOOD_DRAINS_MS });
    }
    // The gateway lets go of what the clients held within its own deadlines, before the next step's checks.
    const released = Date.now() + RELEASED_MS;
    while ((gatewayFigures(world)?.descriptors ?? 0) > descriptorsBefore + DESCRIPTORS_LEFT && Date.now() < released) await pause(100);
    // Control held through the crowd until the Land or Return was flown.
    const kept = session === null ? null : leaseKept(vehicle, session, floodFrom, flownAt ?? Date.now());
    watcher.record(
      'lands-at-once',
      pressed.locked || !pressed.operation
        ? `${plan.recovery} pressed while ${crowd.count} clients (${plan.mode}) crowded the gateway: ${pressed.text}`
        : kept
          ? `control did not hold while ${crowd.count} clients (${plan.mode}) crowded the gateway: ${kept}`
          : null,
    );
    if (plan.mode === 'trickle') {
      world.stepVerdict(
        'gateway-ends-slow-requests',
        !saw
          ? 'the trickling clients said nothing of their connections'
          : saw.outlived > 0
            ? `${saw.outlived} of ${saw.opened} trickling connections lived ${TRICKLE_BOUND_MS} ms or more (the oldest ${saw.oldestMs} ms), past the gateway's request deadline`
            : null,
      );
    }
    // The page kept reading: no gap between its answers as long as the stale limit.
    const gaps = world.log
      .overlapping(floodFrom, Date.now(), (o) => o.client === 'page' && o.route === 'snapshot' && o.deliveredAt !== null)
      .map((o) => o.deliveredAt!)
      .sort((a, b) => a - b);
    const times = [floodFrom, ...gaps, Date.now()];
    const widest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
    watcher.record('follows', widest > FEED_STALE_MS ? `the page read no snapshot for ${(widest / 1000).toFixed(1)} s while ${crowd.count} clients (${plan.mode}) crowded the gateway` : null);
    const sawText = saw ? `opened ${saw.opened}, ended by the gateway ${saw.ended}, oldest ${saw.oldestMs} ms${Object.keys(saw.statuses).length ? `, answers ${JSON.stringify(saw.statuses)}` : ''}` : 'said nothing';
    return `${flying}${crowd.count} clients ${plan.mode}; ${pressed.text}${flownAt !== null ? `, flown ${flownAt - pressed.operation!.sentAt} ms after` : ', not flown'}; clients ${sawText}`;
  } catch (error) {
    return stepFailed(error);
  }
}

export interface OverriddenPlan {
  recovery: Recovery;
  // What the second client sends after it, and how long after.
  later: 'goto' | 'land';
  afterMs: number;
}

// Land or Return pressed on the page, and another client's command just
// after it that the vehicle flies instead: the page must say its command was
// overridden by a later one (judged with its other presses, once settled).
export async function overriddenByAnother(watcher: PageWatcher, target: VehicleSlot | null, plan: OverriddenPlan, send: Send, sendOther: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-says-command', 'a command overridden by another client with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { vehicle, flying } = flown;
    const pressed = await pressRecoveryFor(watcher, plan.recovery);
    await pause(plan.afterMs);
    const other = plan.later === 'goto' ? await sendOther({ kind: 'goto', xM: 4, yM: 4, zM: 3, yawRad: 0 }) : await sendOther({ kind: 'land' });
    // The vehicle flies the other client's command; what the page says of its own is judged after the step.
    const deadline = Date.now() + FLOWN_MS;
    const flownLater = () => vehicle.flown.find((f) => f.kind === plan.later && f.at >= other.operation.sentAt);
    while (!flownLater() && Date.now() < deadline) await pause(50);
    return `${flying}${pressed.text}; B ${plan.later} ${other.text}; ${flownLater() ? `${vehicle.name} flew it` : `${vehicle.name} did not fly it`}`;
  } catch (error) {
    return stepFailed(error);
  }
}

// The page's words that a Stop or an end of session came from another page
// or client, where its catalogue has them.
// (Not the words of a release, which another client's connect also does.)
const ELSEWHERE = catalogueLeaves(texts).filter((w) => /another (page|client)|elsewhere/i.test(w) && !/station holds control|released/i.test(w));

function catalogueLeaves(branch: unknown): string[] {
  if (typeof branch === 'string') return [branch];
  if (!branch || typeof branch !== 'object') return [];
  return Object.values(branch).flatMap(catalogueLeaves);
}

const templatePattern = (template: string) => new RegExp(template.split(/\{\{\w+\}\}/).map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.+?'));

// Another client's Stop, or another page's end of session, cuts the vehicle
// this page flies: the page must say that it was done elsewhere, with a toast.
export async function endedElsewhere(watcher: PageWatcher, target: VehicleSlot | null, how: 'stop' | 'session-end', send: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-says-elsewhere', 'a Stop from elsewhere with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { vehicle, flying } = flown;
    const toasts = () => watcher.page.locator('.gcs-toasts .cds--toast-notification').allInnerTexts();
    const before = await toasts();
    const stopped = await world.log.call('B', 'stop', { reason: how === 'stop' ? 'operator' : 'session-end' }, JSON.stringify({ reason: how === 'stop' ? 'operator' : 'session-end' }));
    world.ledger.had('page-says-elsewhere');
    if (ELSEWHERE.length === 0) {
      watcher.record('says-elsewhere', `another client's ${how === 'stop' ? 'Stop' : 'end of session'} cut ${vehicle.name}, which the page flew: the page's catalogue has no words for a Stop or end of session from another page or client`);
      return `${flying}B stop ${stopped.status}`;
    }
    const patterns = ELSEWHERE.map(templatePattern);
    const deadline = Date.now() + PAGE_SETTLE_MS;
    let said = false;
    let toasted = false;
    while (Date.now() < deadline && !(said && toasted)) {
      const now = await toasts();
      toasted ||= now.some((text) => !before.includes(text));
      said ||= (await pageLines(watcher.page)).some((line) => patterns.some((p) => p.test(line))) || now.some((text) => patterns.some((p) => p.test(text)));
      await pause(100);
    }
    watcher.record(
      'says-elsewhere',
      said && toasted ? null : `another client's ${how === 'stop' ? 'Stop' : 'end of session'} cut ${vehicle.name}, which the page flew, but the page ${said ? '' : 'does not say it was done elsewhere'}${!said && !toasted ? ' and ' : ''}${toasted ? '' : 'shows no toast'}`,
    );
    return `${flying}B stop (${how}) ${stopped.status}; ${said ? 'said elsewhere' : 'not said'}, ${toasted ? 'toast' : 'no toast'}`;
  } catch (error) {
    return stepFailed(error);
  }
}
