import type { FlightCommand } from './gatewayWire';
import { leftToSay, saysEveryLeft } from './leftSaid';
import { CLOSE_FOLLOWS_MS } from './leaving';
import { endpointText, type Operation } from './operations';
import { sessionTruth, STATE_SETTLED_MS } from './known';
import { linkVehicle, reportedFlying, takeOff } from './flight';
import { flownByPage, sessionOfPage } from './pageCommands';
import type { VehicleSlot } from './vehicle';
import { PAGE_STEP_FAILED, stepFailed, type PageWatcher } from './page';
import { PAGE_SETTLE_MS, pageLines, readFacts, texts } from './pageReading';
import { backToBay, notLive, pressGoTo, notAtOnce, pressRecoveryFor, type Recovery } from './pageSteps';
import { FEED_FRESH_MS, FEED_STALE_MS, goesStale } from './pageVerdicts';
import type { World } from './world';
import { stepWallClock } from '../wallClock';

// What the operator meets on a bad network between the page and the gateway,
// and when the gateway itself goes away for a while: the page's relay
// swallows or holds its requests, the gateway program exits and starts again.

// Bounds, each from the rule it stands for:
// the page asks again within a second of each answer: a trap set now catches a request within this;
const TRAP_WAITS_MS = 5_000;
// a page whose request was swallowed has given up on it (every request has a deadline of
// seconds) and read again within this;
const READS_AGAIN_MS = 10_000;
// the page is watched this long past a swallow, so that a page that stops reading has gone stale by then;
const SWALLOW_WATCHED_MS = FEED_STALE_MS + 2_000;
// the gateway's answer to a command it took comes within this;
const ANSWERED_MS = 3_000;
// a Land or Return the gateway takes reaches the vehicle within this of coming to it;
const FLOWN_LATE_MS = 1_000;
// an answer the page applies shows within this;
const LATE_WATCHED_MS = 1_500;
// a page whose clock was stepped is watched this long before its commands are pressed.
const CLOCK_WATCHED_MS = 2_500;
// The gateway's refusal of a command its page no longer waits for.
const WINDOW_CLOSED = 'answer window closed';
const SAMPLE_MS = 200;
// an answer of the gateway to the page slower than this says the machine, not the page, was slow;
const SLOW_ANSWER_MS = 1_000;

type Send = (command: FlightCommand) => Promise<{ operation: Operation; text: string }>;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const when = (world: World, t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;

export type FeedTrap = { kind: 'swallow' } | { kind: 'hold'; ms: number };

// Watches the bay until `until`. While the whole feed is stopped (`stopped`)
// it must turn stale once the page has heard nothing for the stale limit,
// and while it has, Land and Return stay offered if they were (the page
// cannot know otherwise). While only one request is lost or held, the page's
// other requests go on: it never says the gateway is not answering. The
// first broken reading is recorded; what was read, for the step's outcome.
// The longest the gateway took, over the page's silence limit before `at`, to
// answer the page's requests other than `lost`: a machine so busy that it
// answers slowly can silence the page without any fault of the page.
function slowestAnswerMs(watcher: PageWatcher, at: number, lost: Operation): number {
  const others = watcher.world.log.overlapping(at - FEED_STALE_MS, at, (o) => o.client === lost.client && o !== lost);
  return Math.max(0, ...others.map((o) => (o.doneAt ?? at) - o.sentAt));
}

async function watchFeed(watcher: PageWatcher, until: number, offered: boolean, lost: Operation | null): Promise<{ text: string; silentMs: number }> {
  let stale = 0;
  let readings = 0;
  let silentMs = 0;
  const silentWord = texts.objectPanel.liveStatus.session.silent;
  while (Date.now() < until) {
    const facts = await readFacts(watcher.page);
    const feed = watcher.feed(Date.now());
    if (facts.bay && facts.linkedView) {
      readings += 1;
      silentMs = Math.max(silentMs, feed.silentMs);
      const verdict = goesStale(facts, feed);
      if (verdict !== undefined) stale += 1;
      watcher.record('goes-stale', verdict);
      if (lost) {
        const slowest = facts.tags.includes(silentWord) ? slowestAnswerMs(watcher, Date.now(), lost) : 0;
        if (slowest > SLOW_ANSWER_MS) {
          watcher.world.couldNotJudge('page-keeps-reading', `a silence the page told while the gateway took over ${SLOW_ANSWER_MS / 1000} s to answer its other requests`);
        } else {
          watcher.record(
            'keeps-reading',
            facts.tags.includes(silentWord)
              ? `the bay says "${silentWord}" (${JSON.stringify(facts.tags)}) while only one request of the page was lost or held and the gateway answered the rest within ${slowest} ms; the page's requests since ${when(watcher.world, Date.now() - 2 * FEED_STALE_MS)}: ${pageRequests(watcher.world, Date.now() - 2 * FEED_STALE_MS)}`
              : null,
          );
        }
      }
      if (offered && feed.silentMs > FEED_STALE_MS) {
        const usable = (text: string) => facts.buttons.some((b) => b.text === text && b.enabled);
        const land = texts.objectPanel.actions.land;
        const back = texts.objectPanel.actions.return;
        watcher.record(
          'offers-recovery',
          usable(land) && usable(back) ? null : `Land and Return were offered, but with no answer for ${(feed.silentMs / 1000).toFixed(1)} s the bay locks them (a stale state keeps them)`,
        );
      }
    }
    await pause(SAMPLE_MS);
  }
  return { text: `${readings} readings, ${stale} with the feed stale`, silentMs };
}

// Whether the page's relay has given it a snapshot sent after `since`, within `ms`.
async function readsAgain(watcher: PageWatcher, since: number, ms: number): Promise<boolean> {
  const deadline = Date.now() + ms;
  while (!watcher.received(since) && Date.now() < deadline) await pause(50);
  return watcher.received(since) !== null;
}

const offersRecovery = async (watcher: PageWatcher) => {
  const facts = await readFacts(watcher.page);
  const usable = (text: string) => facts.buttons.some((b) => b.text === text && b.enabled);
  return usable(texts.objectPanel.actions.land) && usable(texts.objectPanel.actions.return);
};

// The page's relay swallows its next snapshot request, or holds it for
// seconds and then lets it through: the page's other requests go on, so its
// feed stays live (and were it to go quiet, it must turn stale), and it reads
// that request's place again.
export async function feedTrapped(watcher: PageWatcher, target: VehicleSlot | null, how: FeedTrap): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  try {
    const session = await sessionOfPage(watcher, target);
    if (!session) {
      watcher.world.couldNotJudge('page-keeps-reading', 'a lost request with no live session the page shows');
      return 'no live session shown on the page';
    }
    await backToBay(watcher);
    const offered = await offersRecovery(watcher);
    const caught = await Promise.race([watcher.trapNext({ ...how, matches: (route) => route === 'snapshot' }), pause(TRAP_WAITS_MS).then(() => null)]);
    if (!caught) {
      watcher.relay.clearTraps();
      watcher.world.couldNotJudge('page-keeps-reading', "a trap on the page's path that no request of the page came into");
      return 'the page asked for nothing';
    }
    watcher.world.ledger.had('page-keeps-reading');
    const watched = (await watchFeed(watcher, Date.now() + (how.kind === 'hold' ? how.ms : 0) + SWALLOW_WATCHED_MS, offered, caught)).text;
    const back = await readsAgain(watcher, caught.sentAt + 1, READS_AGAIN_MS);
    watcher.record('follows', back ? null : `the page read nothing within ${READS_AGAIN_MS / 1000} s after its relay ${how.kind === 'swallow' ? 'swallowed' : 'held'} one snapshot request (sent at ${when(watcher.world, caught.sentAt)})`);
    return `${session.linked}${how.kind === 'swallow' ? 'swallowed' : `held ${how.ms} ms`} a snapshot request; ${watched}; ${back ? 'read again' : 'never read again'}`;
  } catch (error) {
    return stepFailed(error);
  }
}

export interface FeedStopPlan {
  kind: 'swallow' | 'hold';
  ms: number;
}

// The whole feed stops for seconds while the page shows a live session:
// every request of the page is swallowed (as when the gateway's machine drops
// off the LAN) or held on its way until the end. The page must turn stale
// once it has heard nothing for the stale limit, and read again once its
// requests go through, within its request deadline and a poll.
export async function feedStopped(watcher: PageWatcher, target: VehicleSlot | null, plan: FeedStopPlan): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const session = await sessionOfPage(watcher, target);
    if (!session) {
      world.couldNotJudge('page-goes-stale', 'a stopped feed with no live session the page shows');
      return 'no live session shown on the page';
    }
    await backToBay(watcher);
    const offered = await offersRecovery(watcher);
    world.ledger.had('page-goes-stale');
    const from = Date.now();
    watcher.relay.stopFeed({ kind: plan.kind, until: from + plan.ms });
    const watched = await watchFeed(watcher, from + plan.ms, offered, null);
    // The feed stopped for longer than the stale limit: the rule had its readings.
    if (watched.silentMs <= FEED_STALE_MS) {
      watcher.record('goes-stale', `the runner stopped the page's whole feed for ${plan.ms} ms, yet the bay was never read with the page ${FEED_STALE_MS} ms without an answer (at most ${watched.silentMs} ms)`);
    }
    const back = await readsAgain(watcher, from + plan.ms, READS_AGAIN_MS);
    watcher.record(
      'follows',
      back ? null : `the page read nothing within ${READS_AGAIN_MS / 1000} s after its feed came back (${plan.kind === 'swallow' ? 'swallowed' : 'held'} for ${plan.ms} ms from ${when(world, from)})`,
    );
    return `${session.linked}${plan.kind === 'swallow' ? 'swallowed' : 'held'} every request for ${plan.ms} ms; ${watched.text}; ${back ? 'read again' : 'never read again'}`;
  } catch (error) {
    return stepFailed(error);
  } finally {
    watcher.relay.clearTraps();
  }
}

export interface HeldGoToPlan {
  holdMs: number;
  // When Land or Return is pressed, after the go-to was sent.
  recoveryAfterMs: number;
  target: [number, number, number];
  recovery: Recovery;
}

// The page's go-to is held on its way to the gateway for seconds, inside the
// page's answer window or past it; meanwhile the operator presses Land or
// Return, which goes at once; then the go-to arrives. The gateway must refuse
// it: nothing the page issued before its Land or Return is taken after it.
export async function heldGoTo(watcher: PageWatcher, target: VehicleSlot | null, plan: HeldGoToPlan, send: (command: FlightCommand) => Promise<{ operation: Operation; text: string }>): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-keeps-order', 'a held go-to with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { flying } = flown;
    const held = watcher.trapNext({ kind: 'hold', ms: plan.holdMs, matches: (route, body) => route === 'commands' && /"kind":"goto"/.test(body) });
    const goto = await pressGoTo(watcher, plan.target);
    if (typeof goto === 'string') {
      watcher.relay.clearTraps();
      world.couldNotJudge('page-keeps-order', 'a held go-to the page would not send');
      return `${flying}${goto}`;
    }
    await held;
    world.ledger.had('page-keeps-order');
    await pause(Math.max(0, goto.sentAt + plan.recoveryAfterMs - Date.now()));
    world.ledger.had('page-lands-at-once');
    const recovery = await pressRecoveryFor(watcher, plan.recovery);
    const late = notAtOnce(recovery);
    watcher.record('lands-at-once', late ? `${late}, while the page's own go-to (pressed at ${when(world, goto.sentAt)}) was held on its way` : null);
    const answered = (o: Operation) => o.doneAt !== null;
    const deadline = goto.sentAt + plan.holdMs + ANSWERED_MS;
    while (!answered(goto) && Date.now() < deadline) await pause(50);
    const landed = recovery.operation;
    return `${flying}go-to held ${plan.holdMs} ms; ${recovery.text}; go-to ${verdictOfHeld(watcher, goto, landed)}`;
  } catch (error) {
    return stepFailed(error);
  }
}

export interface HeldRecoveryPlan {
  recovery: Recovery;
  holdMs: number;
}

// The page's Land or Return is held on its way past the page's answer window:
// the gateway takes it whenever it comes (a Land or Return is never refused
// for its window), and the vehicle flies it within a second of its coming.
export async function heldRecovery(watcher: PageWatcher, target: VehicleSlot | null, plan: HeldRecoveryPlan, send: (command: FlightCommand) => Promise<{ operation: Operation; text: string }>): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-lands-late', 'a held Land or Return with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { vehicle, flying } = flown;
    const held = watcher.trapNext({ kind: 'hold', ms: plan.holdMs, matches: (route, body) => route === 'commands' && body.includes(`"kind":"${plan.recovery}"`) });
    const pressed = await pressRecoveryFor(watcher, plan.recovery);
    const o = pressed.operation;
    if (!o) {
      watcher.relay.clearTraps();
      return `${flying}${PAGE_STEP_FAILED}${pressed.text} while the page flew ${vehicle.name} under control`;
    }
    await held;
    while (o.doneAt === null && Date.now() < o.sentAt + plan.holdMs + ANSWERED_MS) await pause(50);
    const reachedAt = o.reachedAt ?? Date.now();
    const arrived = () => vehicle.flownFor(plan.recovery, o.ack, reachedAt);
    // The gateway's part of the wait: what is left once the time the runner was behind is taken out.
    const lateness = world.lateness;
    while (o.status === 200 && !arrived() && lateness.productPart(reachedAt, Date.now()) < FLOWN_LATE_MS) await pause(20);
    const answer = o.doneAt === null ? 'unanswered' : `${o.status}${o.error ? ` ${o.error}` : ''}`;
    // Control or the link may have gone meanwhile, by the runner's own record: then the gateway rightly refuses it.
    const lease = vehicle.leaseAt(reachedAt);
    const lost = vehicle.relay.closedSince(o.sentAt).length > 0 || !lease || lease.session === null || lease.expiresAt <= reachedAt;
    world.ledger.had('page-lands-late');
    if (lost && !arrived()) {
      world.couldNotJudge('page-lands-late', "a held Land or Return that reached the gateway after the vehicle's link or lease ended");
      return `${flying}${plan.recovery} held ${plan.holdMs} ms, answered ${answer}; the link or lease ended meanwhile`;
    }
    const flownAt = arrived()?.at;
    watcher.record(
      'lands-late',
      flownAt !== undefined && lateness.productPart(reachedAt, flownAt) <= FLOWN_LATE_MS
        ? null
        : `the ${plan.recovery} pressed at ${when(world, o.sentAt)}, held ${plan.holdMs} ms on its way (past the page's answer window), reached the gateway at ${when(world, reachedAt)}, was answered ${answer} and ${flownAt === undefined ? `never reached ${vehicle.name}` : `reached ${vehicle.name} ${flownAt - reachedAt} ms later`} (${lateness.describe(reachedAt, flownAt ?? Date.now())})`,
    );
    return `${flying}${plan.recovery} held ${plan.holdMs} ms, answered ${answer}${flownAt === undefined ? ', not flown' : `, flown ${flownAt - reachedAt} ms after it came`}`;
  } catch (error) {
    return stepFailed(error);
  }
}

// A go-to that reached the gateway after the page's Land or Return was taken must be refused.
function verdictOfHeld(watcher: PageWatcher, goto: Operation, recovery: Operation | null): string {
  const world = watcher.world;
  const answer = goto.doneAt === null ? 'unanswered' : `${goto.status}${goto.error ? ` ${goto.error}` : ''}`;
  if (!recovery || recovery.status !== 200 || recovery.doneAt === null) {
    world.couldNotJudge('page-keeps-order', 'a held go-to whose Land or Return the gateway did not take');
    return answer;
  }
  if (goto.doneAt === null || goto.reachedAt === null || goto.reachedAt <= recovery.doneAt) {
    world.couldNotJudge('page-keeps-order', 'a held go-to that reached the gateway before its Land or Return was taken');
    return answer;
  }
  watcher.record(
    'keeps-order',
    goto.status === 200
      ? `the go-to pressed at ${when(world, goto.sentAt)}, held on its way, reached the gateway ${goto.reachedAt - recovery.doneAt} ms after the page's ${recovery.detail} was taken, and was accepted`
      : null,
  );
  return answer;
}

export interface RestartPlan {
  // As on Ctrl-C, or killed outright (kill -9).
  how: 'interrupt' | 'kill';
  outageMs: number;
}

// What a restart needs, by the runner's own doing: a vehicle left in the air
// earlier (flown, then the session moved to another) and the session's
// vehicle in the air, each reported to the gateway in the air. What was
// done; the vehicles flying, or why there are not two.
async function leftAndFlying(world: World, send: Send): Promise<{ text: string; flying: VehicleSlot[] }> {
  const ready = (v: VehicleSlot) => v.status === 'alive' && !v.cut && !v.stalled && !v.relay.writesStalled;
  // A vehicle that is gone is started again: the step needs two.
  for (const v of world.vehicles) if (world.vehicles.filter(ready).length < 2 && v.status === 'dead') await v.start();
  const held = await world.snapshot();
  const session = world.vehicleAt(endpointText(held?.sessionVehicle));
  // The session's vehicle stays the one under control; another is left earlier.
  const ordered = world.vehicles.filter(ready).sort((a, b) => Number(a === session) - Number(b === session));
  const done: string[] = [];
  const flying: VehicleSlot[] = [];
  for (const vehicle of ordered.slice(-2)) {
    const now = await world.snapshot();
    const linked = !!now?.peerReady && endpointText(now.sessionVehicle) === vehicle.endpoint;
    if (!linked && !(await linkVehicle(world, vehicle))) {
      done.push(`${vehicle.name} not linked`);
      continue;
    }
    done.push(`${vehicle.name}: ${await takeOff(world, vehicle, send)}${(await reportedFlying(world, vehicle)) ? 'reported in the air' : 'not reported in the air'}`);
    if (vehicle.airborneAt(Date.now())) flying.push(vehicle);
  }
  return { text: done.join('; '), flying };
}

// The gateway program exits as on Ctrl-C, or is killed outright, with a
// vehicle left in the air earlier and the session's vehicle in the air under
// control; it stays away for a while and starts again with its state folder.
// Meanwhile the page must not read live; after it, every vehicle left in the
// air must be in the gateway's record and on every page, with the cause the
// runner's record gives (the program's end, or its own exit).
export async function gatewayRestart(world: World, plan: RestartPlan, send: Send): Promise<string> {
  const set = await leftAndFlying(world, send);
  if (set.flying.length < 2) world.couldNotJudge('gateway-records-left', 'a restart the runner could not set up with two vehicles in the air');
  // Far enough from the connect that moved the session that the runner's record tells the end's cause alone.
  const moved = world.log.latest(['connect'], (o) => o.doneAt !== null);
  await pause(Math.max(0, (moved?.doneAt ?? 0) + CLOSE_FOLLOWS_MS + SAMPLE_MS - Date.now()));
  const watcher = world.page;
  const watching = watcher?.watching ?? false;
  if (watching) await backToBay(watcher!);
  const offered = watching ? await offersRecovery(watcher!) : false;
  const exit = world.log.begin('program', 'exit', plan.how);
  if (plan.how === 'kill') await world.gateway.kill();
  else await world.gateway.interrupt();
  world.log.finish(exit, 200, '');
  const until = Date.now() + plan.outageMs;
  const watched = watching ? (await watchFeed(watcher!, until, offered, null)).text : (await pause(plan.outageMs), 'no page');
  await world.gateway.restart();
  let seen = '';
  if (watcher?.isOpen) {
    const back = await readsAgain(watcher, world.gateway.startedAt, READS_AGAIN_MS);
    if (watcher.watching) watcher.record('follows', back ? null : `the page read nothing within ${READS_AGAIN_MS / 1000} s after the gateway started again`);
  }
  if (watcher) {
    // A second page, opened after the restart, says every vehicle left in the air too.
    const wanted = leftToSay(world, `restart ${world.gateway.startedAt}`);
    if (wanted.length > 0) {
      world.ledger.had('page-says-left-in-air');
      const verdict = await watcher.besides(async (page) => {
        const deadline = Date.now() + PAGE_SETTLE_MS;
        for (;;) {
          const v = saysEveryLeft(world, wanted, await pageLines(page), ['header'], 'a page opened after the gateway started again');
          if (!v || Date.now() > deadline) return v;
          await pause(100);
        }
      });
      watcher.record('says-left-in-air', verdict);
      seen = `; ${wanted.length} left in the air`;
    }
  }
  return `${set.text}; ${plan.how === 'kill' ? 'killed' : 'interrupted'}, away ${plan.outageMs} ms (${watched}), started again${seen}`;
}

// The answers that reached the page since `from`: when each was asked and
// came, and what it said of the session and its link.
// Each request of the page since `from`: its route, when it was asked, and what became of it.
function pageRequests(world: World, from: number): string {
  const fate = (o: Operation) =>
    o.swallowed ? 'swallowed' : o.deliveredAt !== null ? `came ${when(world, o.deliveredAt)}` : o.abandonedAt !== null ? `given up ${when(world, o.abandonedAt)}` : 'in flight';
  return world.log
    .overlapping(from, Date.now(), (o) => o.client === 'page')
    .map((o) => `${o.route} asked ${when(world, o.sentAt)} ${fate(o)}`)
    .join('; ');
}

function pageAnswers(world: World, from: number): string {
  const answers = world.log.overlapping(from, Date.now(), (o) => o.client === 'page' && o.route === 'snapshot' && o.deliveredAt !== null && o.snapshot !== null);
  return answers.map((o) => `asked ${when(world, o.sentAt)} came ${when(world, o.deliveredAt!)} ${o.snapshot!.sessionState} link ${o.snapshot!.linkState}`).join('; ');
}

export interface LateAnswerPlan {
  heldMs: number;
}

// One snapshot's answer is held back on its way to the page while the
// session's link goes (the vehicle's relay closes it); it comes after newer
// answers that said the link was gone. The page must not bring back what the
// late one said: an older answer never replaces a newer one.
export async function lateAnswer(watcher: PageWatcher, target: VehicleSlot | null, plan: LateAnswerPlan): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  const live = texts.objectPanel.liveStatus;
  const green = [live.session.connected, live.authority.confirmed];
  try {
    const session = await sessionOfPage(watcher, target);
    if (!session) {
      world.couldNotJudge('page-keeps-newest', 'a late answer with no live session the page shows');
      return 'no live session shown on the page';
    }
    const { vehicle } = session;
    await backToBay(watcher);
    const saysSession = async (word: string) => (await readFacts(watcher.page)).tags.includes(word);
    // Only a page that shows the link up can be seen to bring it back: one
    // still showing an older answer that said it was down shows the late one
    // as its newest.
    const upBy = Date.now() + TRAP_WAITS_MS;
    while (!(await saysSession(live.session.connected)) && Date.now() < upBy) await pause(50);
    if (!(await saysSession(live.session.connected))) {
      world.couldNotJudge('page-keeps-newest', 'a late answer while the page did not show the link up');
      return `${session.linked}the page did not show the link up`;
    }
    const caught = await Promise.race([watcher.trapNext({ kind: 'hold-answer', ms: plan.heldMs, matches: (route) => route === 'snapshot' }), pause(TRAP_WAITS_MS).then(() => null)]);
    if (!caught) {
      watcher.relay.clearTraps();
      world.couldNotJudge('page-keeps-newest', "a trap on the page's path that no request of the page came into");
      return `${session.linked}the page asked for nothing`;
    }
    while (caught.doneAt === null && Date.now() < caught.sentAt + ANSWERED_MS) await pause(10);
    vehicle.drop();
    const droppedAt = Date.now();
    if (!caught.snapshot?.peerReady) {
      world.couldNotJudge('page-keeps-newest', 'a held answer that did not say the link was up');
      return `${session.linked}held an answer that said the link was down; ${vehicle.name}'s link closed`;
    }
    // The page shows a newer answer that says the link is gone before the held
    // one comes. Not every answer the page reads is one it shows (its
    // telemetry poll only listens), so what counts is the bay's word.
    while (!(await saysSession(live.session.disconnected)) && caught.deliveredAt === null && caught.abandonedAt === null) await pause(50);
    if (caught.deliveredAt !== null || caught.abandonedAt !== null) {
      world.couldNotJudge('page-keeps-newest', "a late answer that came before the page had and showed a newer one");
      return `${session.linked}${vehicle.name}'s link closed; the held answer came before the page had a newer one`;
    }
    const shownAt = Date.now();
    // Whatever green the page shows from now on, however briefly.
    await watcher.page.evaluate((words) => {
      const seen: string[] = [];
      (window as unknown as { lateGreen: string[] }).lateGreen = seen;
      const look = () => {
        for (const tag of document.querySelectorAll('.gcs-bay .gcs-live-status__tags .cds--tag')) {
          const text = tag.textContent?.trim() ?? '';
          if (words.includes(text) && !seen.includes(text)) seen.push(text);
        }
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    }, green);
    world.ledger.had('page-keeps-newest');
    while (caught.deliveredAt === null && caught.abandonedAt === null) await pause(20);
    if (caught.deliveredAt === null) {
      world.couldNotJudge('page-keeps-newest', 'a held answer the page gave up on before it came');
      return `${session.linked}${vehicle.name}'s link closed; the page gave up on the held answer`;
    }
    await pause(LATE_WATCHED_MS);
    const seen = await watcher.page.evaluate(() => (window as unknown as { lateGreen?: string[] }).lateGreen ?? []);
    // The link came back meanwhile, by an answer asked after the gateway had said it was gone: then green is right.
    const answered = world.log.overlapping(droppedAt, Date.now(), (o) => o.seen !== null && o.doneAt !== null && o.doneAt > droppedAt);
    const gone = answered.filter((o) => !o.seen!.linkUp).reduce((first, o) => Math.min(first, o.doneAt!), Infinity);
    const back = answered.some((o) => o.sentAt > gone && o.seen!.linkUp);
    watcher.record(
      'keeps-newest',
      seen.length > 0 && !back
        ? `an answer asked at ${when(world, caught.sentAt)} that said the link was up, held ${plan.heldMs} ms on its way, came at ${when(world, caught.deliveredAt)} after newer answers said ${vehicle.name}'s link was gone (closed at ${when(world, droppedAt)}, shown gone at ${when(world, shownAt)}), and the bay showed ${JSON.stringify(seen)} again; the page's answers since the close: ${pageAnswers(world, droppedAt)}`
        : null,
    );
    return `${session.linked}held an answer ${plan.heldMs} ms while ${vehicle.name}'s link closed; ${seen.length > 0 ? `the bay showed ${JSON.stringify(seen)} after it came` : 'nothing older came back'}`;
  } catch (error) {
    return stepFailed(error);
  } finally {
    watcher.relay.clearTraps();
  }
}

export interface ClockStepPlan {
  // How far the browser's wall clock is stepped: back (negative) or ahead.
  stepMs: number;
  recovery: Recovery;
}

// The browser's wall clock is stepped back or ahead while the page flies a
// vehicle under control (a time sync correcting a LAN laptop): nothing the
// operator can do or sees changes. The bay does not turn stale on a fresh
// feed, a go-to right after is not refused for its answer window, and Land or
// Return reaches the vehicle at once.
export async function clockStepped(watcher: PageWatcher, target: VehicleSlot | null, plan: ClockStepPlan, send: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  const live = texts.objectPanel.liveStatus;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-ignores-clock', 'a clock step with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { vehicle, flying } = flown;
    world.ledger.had('page-ignores-clock');
    // Every time the bay says stale or silent, however briefly: a step ahead
    // may show it only until the next answer.
    const alarms = [live.telemetry.stale, live.session.silent];
    await watcher.page.evaluate((words) => {
      const said: string[][] = [];
      (window as unknown as { clockSaid: string[][] }).clockSaid = said;
      new MutationObserver(() => {
        const tags = [...document.querySelectorAll('.gcs-bay .gcs-live-status__tags .cds--tag')].map((tag) => tag.textContent?.trim() ?? '');
        const alarm = tags.filter((tag) => words.includes(tag));
        if (alarm.length > 0) said.push(alarm);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    }, alarms);
    const freshAt = (now: number) => {
      const held = watcher.received(0);
      const truth = held ? sessionTruth(world, held, now) : null;
      return watcher.feed(now).silentMs < FEED_FRESH_MS && !!truth?.dueUp && truth.stateFlowedMs >= STATE_SETTLED_MS;
    };
    // What the bay said between two looks counts only when the feed was fresh at both.
    let freshBefore = freshAt(Date.now());
    const steppedAt = Date.now();
    await stepWallClock(watcher.page, plan.stepMs);
    const stepped = `clock ${plan.stepMs > 0 ? 'ahead' : 'back'} ${Math.abs(plan.stepMs) / 1000} s`;
    // The bay on a fresh feed of a vehicle whose state flows: never stale, never silent.
    let wrong: string | null = null;
    let told = 0;
    while (Date.now() < steppedAt + CLOCK_WATCHED_MS && !wrong) {
      const facts = await readFacts(watcher.page);
      const since = await watcher.page.evaluate((from) => (window as unknown as { clockSaid: string[][] }).clockSaid.slice(from), told);
      told += since.length;
      const now = Date.now();
      const fresh = freshAt(now);
      const said = [...new Set([...since.flat(), ...facts.tags.filter((tag) => alarms.includes(tag))])];
      if (fresh && freshBefore && said.length > 0) wrong = `by ${when(world, now)}, ${now - steppedAt} ms after the step, the bay said ${JSON.stringify(said)} while the page's feed was fresh and ${vehicle.name}'s state flowed`;
      freshBefore = fresh;
      await pause(100);
    }
    const goto = await pressGoTo(watcher, [vehicle.flight.at(-1)!.position[0] + 1, vehicle.flight.at(-1)!.position[1], 2.5]);
    if (typeof goto !== 'string') {
      while (goto.doneAt === null && Date.now() < goto.sentAt + ANSWERED_MS) await pause(20);
      if (goto.status === 400 && goto.error === WINDOW_CLOSED) wrong ??= `the go-to pressed at ${when(world, goto.sentAt)}, just after the step, was refused: ${goto.error}`;
    }
    const recovery = await pressRecoveryFor(watcher, plan.recovery);
    // Counted from the press of its confirmation: finding and opening it is the browser's, not the page's.
    const pressedAt = recovery.confirmedAt ?? Date.now();
    const sentAt = recovery.operation?.sentAt ?? pressedAt;
    const flownNow = () => vehicle.flownFor(plan.recovery, recovery.operation?.ack ?? null, sentAt);
    const lateness = world.lateness;
    while (!flownNow() && lateness.productPart(pressedAt, Date.now()) < FLOWN_LATE_MS + ANSWERED_MS) await pause(20);
    const arrived = flownNow();
    const answer = (o: Operation | null) => (!o ? 'not sent' : o.doneAt === null ? 'unanswered' : `${o.status}${o.error ? ` ${o.error}` : ''}`);
    // The page's part (sent within a second of its confirmation) and the
    // gateway's (flown within a second of reaching it) each get their second,
    // as for every other Land: a busy machine may take both.
    const reachedAt = recovery.operation?.reachedAt ?? sentAt;
    const slow = notAtOnce(recovery);
    if (slow || !arrived || lateness.productPart(reachedAt, arrived.at) > FLOWN_LATE_MS) {
      wrong ??= `${plan.recovery} pressed at ${when(world, pressedAt)}, after the step, ${slow ?? (recovery.operation ? `answered ${answer(recovery.operation)}` : recovery.text)}, ${arrived ? `reached ${vehicle.name} ${arrived.at - reachedAt} ms after the gateway got it` : `never reached ${vehicle.name}`} (${lateness.describe(reachedAt, arrived?.at ?? Date.now())})`;
    }
    watcher.record('ignores-clock', wrong ? `the browser's ${stepped}: ${wrong}` : null);
    const gotoText = typeof goto === 'string' ? goto : `go-to ${answer(goto)}`;
    return `${flying}${stepped}; ${gotoText}; ${recovery.text}${arrived ? `, flown ${arrived.at - pressedAt} ms after the press` : ', not flown'}`;
  } catch (error) {
    return stepFailed(error);
  }
}

export interface LostCommandPlan {
  // Where the page's go-to is lost: its request on the way to the gateway, or its answer on the way back.
  where: 'request' | 'answer';
}

// The page's go-to is lost on its path, its connection cut: on the way to
// the gateway (nothing was sent; the page cannot know, and must not say so)
// or on its answer's way back (the vehicle flies it, and the gateway's
// record lists it sent, which the page must say). Judged with the page's
// other presses, once its outcome settles.
export async function lostCommand(watcher: PageWatcher, target: VehicleSlot | null, plan: LostCommandPlan, send: Send): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const world = watcher.world;
  try {
    const flown = await flownByPage(watcher, target, send);
    if (flown === null) {
      world.couldNotJudge('page-says-command', 'a lost go-to with no vehicle the page flies');
      return 'no vehicle flown by the page';
    }
    const { vehicle, flying } = flown;
    const lost = watcher.trapNext({ kind: plan.where === 'request' ? 'reset' : 'reset-answer', matches: (route, body) => route === 'commands' && body.includes('"kind":"goto"') });
    const here = vehicle.flight.at(-1)?.position ?? [0, 0, 2.5];
    const goto = await pressGoTo(watcher, [Math.round(here[0]) + 1, Math.round(here[1]), 2.5]);
    if (typeof goto === 'string') {
      watcher.relay.clearTraps();
      return `${flying}${PAGE_STEP_FAILED}${goto} while the page flew ${vehicle.name} under control`;
    }
    await lost;
    // Its outcome settles before the step ends, so that the page's record of it is judged with this step.
    const press = watcher.pressed.find((p) => p.operation === goto);
    if (press) await watcher.pressShown(press);
    const got = vehicle.flown.some((f) => f.kind === 'goto' && f.at >= goto.sentAt);
    return `${flying}go-to ${plan.where === 'request' ? 'cut on its way' : 'answered, its answer cut on the way back'}; ${got ? `${vehicle.name} flew it` : `${vehicle.name} never got it`}`;
  } catch (error) {
    return stepFailed(error);
  }
}
