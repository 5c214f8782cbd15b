import type { FlightCommand } from './gatewayWire';
import { leftToSay, saysEveryLeft } from './leftSaid';
import { endpointText, type Operation } from './operations';
import { takeOff } from './flight';
import { REPORTED_MS } from './known';
import { flownByPage } from './pageCommands';
import type { VehicleSlot } from './vehicle';
import { firstLine, PAGE_SETTLE_MS, type PageWatcher } from './page';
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
// the page gives up on a command's answer after 5 s and says so: the Land follows after this;
const ANSWER_GIVEN_UP_MS = 5_500;
// the gateway's answer to a command it took comes within this.
const ANSWERED_MS = 3_000;
const SAMPLE_MS = 200;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const when = (world: World, t: number) => `+${((t - world.startedAt) / 1000).toFixed(1)}s`;

export type FeedTrap = { kind: 'swallow' } | { kind: 'hold'; ms: number };

// Watches the bay until `until`: it must turn stale once the page has heard
// nothing for the stale limit, and while it has, Land and Return stay
// offered if they were (the page cannot know otherwise). The first broken
// reading is recorded; what was read, for the step's outcome.
async function watchFeed(watcher: PageWatcher, until: number, offered: boolean): Promise<string> {
  let stale = 0;
  let readings = 0;
  while (Date.now() < until) {
    const facts = await readFacts(watcher.page);
    const feed = watcher.feed(Date.now());
    if (facts.bay && facts.linkedView) {
      readings += 1;
      const verdict = goesStale(facts, feed);
      if (verdict !== undefined) stale += 1;
      watcher.record('goes-stale', verdict);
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
  return `${readings} readings, ${stale} with the feed stale`;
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
// seconds and then lets it through; the page must turn stale while it hears
// nothing for the stale limit, and read again.
export async function feedTrapped(watcher: PageWatcher, how: FeedTrap): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  try {
    await backToBay(watcher);
    const offered = await offersRecovery(watcher);
    const caught = await Promise.race([watcher.trapNext({ ...how, matches: (route) => route === 'snapshot' }), pause(TRAP_WAITS_MS).then(() => null)]);
    if (!caught) {
      watcher.relay.clearTraps();
      watcher.world.couldNotJudge('page-goes-stale', "a trap on the page's path that no request of the page came into");
      return 'the page asked for nothing';
    }
    const watched = await watchFeed(watcher, Date.now() + (how.kind === 'hold' ? how.ms : 0) + SWALLOW_WATCHED_MS, offered);
    const back = await readsAgain(watcher, caught.sentAt + 1, READS_AGAIN_MS);
    watcher.record('follows', back ? null : `the page read nothing within ${READS_AGAIN_MS / 1000} s after its relay ${how.kind === 'swallow' ? 'swallowed' : 'held'} one snapshot request (sent at ${when(watcher.world, caught.sentAt)})`);
    return `${how.kind === 'swallow' ? 'swallowed' : `held ${how.ms} ms`} a snapshot request; ${watched}; ${back ? 'read again' : 'never read again'}`;
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
  }
}

export interface HeldGoToPlan {
  holdMs: number;
  target: [number, number, number];
  recovery: Recovery;
}

// The page's go-to is held on its way to the gateway for seconds; the page
// gives up on it, the operator presses Land or Return, which goes at once;
// then the go-to arrives. The gateway must refuse it: nothing the page issued
// before its Land or Return is taken after it.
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
    await pause(Math.max(0, goto.sentAt + ANSWER_GIVEN_UP_MS - Date.now()));
    world.ledger.had('page-lands-at-once');
    const recovery = await pressRecoveryFor(watcher, plan.recovery);
    watcher.record('lands-at-once', recovery.locked ? `${recovery.text}, while the page's own go-to (pressed at ${when(world, goto.sentAt)}) was held on its way` : null);
    const answered = (o: Operation) => o.doneAt !== null;
    const deadline = goto.sentAt + plan.holdMs + ANSWERED_MS;
    while (!answered(goto) && Date.now() < deadline) await pause(50);
    const landed = recovery.operation;
    return `${flying}go-to held ${plan.holdMs} ms; ${recovery.text}; go-to ${verdictOfHeld(watcher, goto, landed)}`;
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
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
  const watched = watching ? await watchFeed(watcher!, until, offered) : (await pause(outageMs), 'no page');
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
