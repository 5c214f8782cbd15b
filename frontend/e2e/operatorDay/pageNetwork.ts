import type { FlightCommand } from './gatewayWire';
import { leftToSay, saysEveryLeft } from './leftSaid';
import { endpointText, type Operation } from './operations';
import { takeOff } from './flight';
import { REPORTED_MS } from './known';
import { flownByPage, sessionOfPage } from './pageCommands';
import type { VehicleSlot } from './vehicle';
import { PAGE_SETTLE_MS, PAGE_STEP_FAILED, stepFailed, type PageWatcher } from './page';
import { pageLines, readFacts, texts } from './pageReading';
import { backToBay, notLive, pressGoTo, pressRecoveryFor, type Recovery } from './pageSteps';
import { FEED_STALE_MS, goesStale } from './pageVerdicts';
import type { World } from './world';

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
// a Land or Return the gateway takes reaches the vehicle within this of coming to it.
const FLOWN_LATE_MS = 1_000;
const SAMPLE_MS = 200;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const when = (world: World, t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;

export type FeedTrap = { kind: 'swallow' } | { kind: 'hold'; ms: number };

// Watches the bay until `until`. While the whole feed is stopped (`stopped`)
// it must turn stale once the page has heard nothing for the stale limit,
// and while it has, Land and Return stay offered if they were (the page
// cannot know otherwise). While only one request is lost or held, the page's
// other requests go on: it never says the gateway is not answering. The
// first broken reading is recorded; what was read, for the step's outcome.
async function watchFeed(watcher: PageWatcher, until: number, offered: boolean, stopped: boolean): Promise<{ text: string; silentMs: number }> {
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
      if (!stopped) {
        watcher.record(
          'keeps-reading',
          facts.tags.includes(silentWord)
            ? `the bay says "${silentWord}" (${JSON.stringify(facts.tags)}) while only one request of the page was lost or held and the gateway answered the rest`
            : null,
        );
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
    const watched = (await watchFeed(watcher, Date.now() + (how.kind === 'hold' ? how.ms : 0) + SWALLOW_WATCHED_MS, offered, false)).text;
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
    const watched = await watchFeed(watcher, from + plan.ms, offered, true);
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
    watcher.record('lands-at-once', recovery.locked ? `${recovery.text}, while the page's own go-to (pressed at ${when(world, goto.sentAt)}) was held on its way` : null);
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
    const arrived = () => vehicle.flown.find((f) => f.kind === plan.recovery && f.at >= reachedAt);
    while (o.status === 200 && !arrived() && Date.now() < reachedAt + FLOWN_LATE_MS) await pause(20);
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
      flownAt !== undefined && flownAt - reachedAt <= FLOWN_LATE_MS
        ? null
        : `the ${plan.recovery} pressed at ${when(world, o.sentAt)}, held ${plan.holdMs} ms on its way (past the page's answer window), reached the gateway at ${when(world, reachedAt)}, was answered ${answer} and ${flownAt === undefined ? `never reached ${vehicle.name}` : `reached ${vehicle.name} ${flownAt - reachedAt} ms later`}`,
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

// The gateway program exits as on Ctrl-C while vehicles fly, stays away for
// a while and starts again with its state folder. Meanwhile the page must not
// read live; after it, every vehicle left in the air must be on every page.
export async function gatewayRestart(world: World, outageMs: number, send: (command: FlightCommand) => Promise<{ operation: Operation; text: string }>): Promise<string> {
  // The session's vehicle flies first, long enough for the gateway to have a report of it in the air.
  const held = await world.snapshot();
  const linked = held?.peerReady ? world.vehicleAt(endpointText(held.sessionVehicle)) : undefined;
  const flying = linked && linked.status === 'alive' && !linked.cut ? await takeOff(world, linked, send) : '';
  if (linked?.airborneAt(Date.now())) await pause(REPORTED_MS + SAMPLE_MS);
  const watcher = world.page;
  const watching = watcher?.watching ?? false;
  if (watching) await backToBay(watcher!);
  const offered = watching ? await offersRecovery(watcher!) : false;
  const exit = world.log.begin('program', 'exit');
  await world.gateway.interrupt();
  world.log.finish(exit, 200, '');
  const until = Date.now() + outageMs;
  const watched = watching ? (await watchFeed(watcher!, until, offered, true)).text : (await pause(outageMs), 'no page');
  await world.gateway.restart();
  let seen = '';
  if (watcher?.isOpen) {
    const back = await readsAgain(watcher, world.gateway.startedAt, READS_AGAIN_MS);
    if (watcher.watching) watcher.record('follows', back ? null : `the page read nothing within ${READS_AGAIN_MS / 1000} s after the gateway started again`);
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
  return `${flying}away ${outageMs} ms (${watched}), started again${seen}`;
}
