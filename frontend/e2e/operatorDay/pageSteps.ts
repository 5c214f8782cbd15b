import type { Locator, Page, Route } from 'playwright-core';
import { linkedInAir, nameClashes, REPORTED_MS, sessionTruth } from './known';
import { leftToSay, saysEveryLeft, type LeftToSay } from './leftSaid';
import { endpointText, type Operation } from './operations';
import { firstLine, LIVE_TIMEOUT_MS, stepFailed, type PageWatcher } from './page';
import { listedTitles, PAGE_SETTLE_MS, pageLines, readFacts, texts, vehicleTitle } from './pageReading';
import { judgePage, type SettledRule } from './pageVerdicts';
import { namesVehicle, saysLeft, type LeftPlace, type Named } from './pageSays';
import { RELAY_ADDRESSES } from './relay';
import type { VehicleSlot } from './vehicle';

// What a page step dials: a listed device by its name on the discovery list.
export interface PageTarget {
  name: string;
  endpoint: string;
  agentId: number;
  displayName(): string;
}

export type Recovery = 'land' | 'return';

// A device row's button, or a question, shows within this; the page draws in software on a busy machine.
const SHOWN_MS = 5_000;
// A Land or Return goes out within this long of its confirmation.
export const SENT_AT_ONCE_MS = 1_000;
// A Land's answer is held back from the page this long at most, for the switch's snapshot to come first.
const ANSWER_HELD_MS = 10_000;
// The Corvex Monitor polls once a second: two answers show whether a poll overwrote what was typed.
const POLLS_AFTER_TYPING = 2;
const monitor = texts.corvexMonitor;
const recoveryLabel = { land: texts.objectPanel.actions.land, return: texts.objectPanel.actions.return };
const commandLabel = (recovery: Recovery) => recoveryLabel[recovery];

// The rules the bay must keep while the page's own operation is in flight,
// and how long it may disagree with the snapshot it holds meanwhile (a connect
// to a device that never answers runs about 5 s).
const DURING: SettledRule[] = ['shows-session-vehicle', 'offers-recovery'];
const DURING_SETTLE_MS = 2_500;

// What a page step says when the page it would press is not in its live stage
// (it did not get there when opened), counted as a step that could not be judged; null when it is.
export function notLive(watcher: PageWatcher): string | null {
  if (watcher.watching) return null;
  watcher.world.couldNotJudge('page-steps', 'a page step on a page that is not live');
  return 'the page is not live';
}

// "Connect device" on the target's row of the Corvex Monitor, confirmed when asked;
// then, back in the bay while the page connects, Land or Return pressed where usable.
export async function connectDevice(watcher: PageWatcher, target: PageTarget, recovery: Recovery | null): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  try {
    const pressed = await pressConnectDevice(watcher, target);
    if (typeof pressed === 'string') return pressed;
    return await whileConnecting(watcher, pressed, recovery);
  } catch (error) {
    return stepFailed(error);
  } finally {
    await backToBay(watcher);
  }
}

// The target's endpoint typed in the Corvex Monitor's connection fields, each
// value other than what the page's polls write there (the target's port and
// agent id, and the other of the addresses that reach it), which the fields
// must still show after the next polls; then "Connect manual", confirmed when
// asked, with Land or Return pressed meanwhile where usable.
export async function connectManual(watcher: PageWatcher, target: PageTarget, recovery: Recovery | null): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const page = watcher.page;
  try {
    // "Connect manual" is for a link that is not up; with a session up the monitor's own fields are shown.
    if (watcher.received(0)?.peerReady) return 'the session is up: nothing typed';
    await watcher.showWorkspace('corvex');
    const fields = { ip: page.locator('#gcs-corvex-ip'), port: page.locator('#gcs-corvex-port'), agent: page.locator('#gcs-corvex-agent') };
    const before = { ip: await fields.ip.inputValue(), port: await fields.port.inputValue(), agent: await fields.agent.inputValue() };
    const ip = RELAY_ADDRESSES.find((address) => address !== before.ip)!;
    const typed = { ip, port: target.endpoint.split(':')[1], agent: String(target.agentId) };
    for (const key of ['ip', 'port', 'agent'] as const) await fields[key].fill(typed[key], { timeout: LIVE_TIMEOUT_MS });
    const typedAt = Date.now();
    const same = (['ip', 'port', 'agent'] as const).filter((key) => typed[key] === before[key]);
    watcher.world.ledger.had('page-keeps-typed');
    const came = await polled(watcher, typedAt, POLLS_AFTER_TYPING);
    const shown = { ip: await fields.ip.inputValue(), port: await fields.port.inputValue(), agent: await fields.agent.inputValue() };
    const kept = shown.ip === typed.ip && shown.port === typed.port && shown.agent === typed.agent;
    if (!came) watcher.world.couldNotJudge('page-keeps-typed', 'typed fields with no poll after them');
    else if (same.length > 0) watcher.world.couldNotJudge('page-keeps-typed', 'typed fields equal to what a poll writes');
    else {
      watcher.record(
        'keeps-typed',
        kept ? null : `typed ${JSON.stringify(typed)} over ${JSON.stringify(before)} in the connection fields; after the page's polls they show ${JSON.stringify(shown)}`,
      );
    }
    const button = page.getByRole('button', { name: monitor.buttons.connectManual, exact: true });
    if (!(await button.isEnabled())) {
      const held = watcher.received(0);
      return `typed ${target.name} at ${typed.ip}${kept ? '' : ' (overwritten)'}; Connect manual locked (runtime ${held?.runtimeStarted ? 'running' : 'stopped'}, session ${held?.peerReady ? 'ready' : 'not ready'})`;
    }
    const since = Date.now();
    watcher.dialNext(`${shown.ip}:${shown.port}`);
    await button.click();
    await confirmIfAsked(page.getByRole('group', { name: monitor.connectCheck.ariaLabel }), monitor.buttons.confirmConnect);
    return `typed ${target.name} at ${typed.ip}${kept ? '' : ' (overwritten)'}${came ? '' : ', no poll came'}; ${await whileConnecting(watcher, since, recovery)}`;
  } catch (error) {
    return stepFailed(error);
  } finally {
    await backToBay(watcher);
  }
}

// "Connect device" on the target, then the Corvex Monitor's Stop (confirmed
// when asked) while that connect is in flight; the bay must then say the
// link was stopped, not that the connect the Stop cut short failed.
export async function stopDuringConnect(watcher: PageWatcher, target: PageTarget): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const page = watcher.page;
  try {
    const pressed = await pressConnectDevice(watcher, target);
    if (typeof pressed === 'string') return pressed;
    const connect = await requestSent(watcher, 'connect', pressed);
    // The vehicle the bay speaks of the link for: the session's before the Stop.
    const linkedAgent = watcher.received(0)?.sessionVehicle?.agentId;
    const stopAt = Date.now();
    await pressStop(page);
    const stop = await requestSent(watcher, 'stop', stopAt);
    await watcher.requestsDone();
    const cut = !!connect && !!stop && stop.sentAt < (connect.doneAt ?? Infinity);
    if (stop?.status === 200) {
      // What the bay says of the link of the vehicle the session had, when it had one.
      if (linkedAgent !== undefined) watcher.world.ledger.had('page-says-stop');
      await backToBay(watcher);
      if (watcher.mode === 'multi-uav' && linkedAgent !== undefined) await watcher.focus(vehicleTitle(linkedAgent)).catch(() => false);
      watcher.record('says-stop', await saysStopped(watcher, cut));
    }
    return `connect ${answer(connect)}; stop ${answer(stop)}${cut ? ' while the connect ran' : ''}`;
  } catch (error) {
    return stepFailed(error);
  } finally {
    await backToBay(watcher);
  }
}

// A vehicle a page must name, the risk words it may be named under, and how the report calls it.
interface MustName {
  named: Named;
  words: string[];
  label: string;
}

const risks = texts.header.endSessionGate.risks;

// The risk words for the session's vehicle by its own word: in the air, or
// armed on the ground; either when its state changed within the last report's time.
function linkedRiskWords(vehicle: VehicleSlot, now: number): string[] {
  const words = (at: number) => {
    const fact = vehicle.flightAt(at);
    if (!fact) return [];
    return fact.mode !== 'landed' ? [risks.airborne] : fact.armed ? [risks.armed] : [];
  };
  return [...new Set([...words(now), ...words(now - REPORTED_MS)])];
}

// Every vehicle armed or in the air by the runner's own record that the
// gateway knows of: those without this station, with the words of how each
// was left, and the session's own, in the air or armed.
function armedOrInAir(watcher: PageWatcher, wanted: LeftToSay[]): MustName[] {
  const world = watcher.world;
  const now = Date.now();
  const must = wanted.map((w) => ({
    named: w.named,
    words: w.words,
    label: `${w.left.vehicle.name} (${vehicleTitle(w.left.vehicle.agentId)} at ${w.left.endpoint}, without this station, ${[...w.leaving.causes].join(' or ') || 'left'})`,
  }));
  const held = watcher.received(0);
  const endpoint = endpointText(held?.sessionVehicle);
  const linked = world.vehicleAt(endpoint);
  if (!linked || !endpoint || must.some((w) => w.named.endpoint === endpoint)) return must;
  const inAir = linkedInAir(world, linked, endpoint, now);
  if (inAir === 'unreported') {
    world.couldNotJudgeOnce('page-says-left-in-air', "the session's vehicle before a report on its current link, named by an earlier leaving the gateway may keep", `${linked.name} ${now}`);
  } else if (inAir === 'reported') {
    must.push({
      named: { agentId: linked.agentId, endpoint, clashes: nameClashes(linked, wanted.map((w) => w.left.vehicle)) },
      words: linkedRiskWords(linked, now),
      label: `${linked.name} (${vehicleTitle(linked.agentId)} at ${endpoint}, the session's vehicle, armed or in the air)`,
    });
  }
  return must;
}

// Ends the session from the header: the end-session check must name every
// vehicle armed or in the air, the linked one included, each under the risk
// the runner's record gives it, and the post-flight record must name them;
// the risk is then marked reviewed, and the page returns to mode selection.
export async function endSession(watcher: PageWatcher): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const page = watcher.page;
  const gateTexts = texts.header.endSessionGate;
  try {
    await page.locator('.gcs-header__end').click({ timeout: LIVE_TIMEOUT_MS });
    const gate = page.getByRole('group', { name: gateTexts.ariaLabel });
    await gate.waitFor({ timeout: LIVE_TIMEOUT_MS });
    const riskTags = async () => (await gate.locator('.cds--tag').allTextContents()).filter((tag) => tag.trim().startsWith(`${gateTexts.riskLabel}:`));
    const wanted = armedOrInAir(watcher, leftToSay(watcher.world, `end ${Date.now()}`));
    if (wanted.length > 0) watcher.world.ledger.had('page-says-left-in-air');
    watcher.record('says-left-in-air', await named('the end-session check', wanted, riskTags, true));
    await gate.getByRole('button', { name: texts.header.endSessionConfirm }).click({ timeout: LIVE_TIMEOUT_MS });
    const record = page.getByRole('article', { name: texts.postFlight.exitGate.heading });
    await record.waitFor({ timeout: LIVE_TIMEOUT_MS });
    await watcher.requestsDone();
    const recordLines = async () => (await record.innerText()).split('\n').map((line) => line.trim()).filter((line) => line !== '');
    watcher.record('says-left-in-air', await named('the post-flight record', wanted, recordLines, false));
    const review = record.getByRole('button', { name: texts.postFlight.actions.markRiskReviewed });
    const reviewed = await review.isVisible();
    if (reviewed) await review.click();
    await record.getByRole('button', { name: texts.postFlight.actions.returnToModeSelect }).click({ timeout: LIVE_TIMEOUT_MS });
    watcher.ended();
    return `ended${reviewed ? ', risk reviewed' : ''}${wanted.length > 0 ? `, with ${wanted.length} armed or in the air` : ''}`;
  } catch (error) {
    return stepFailed(error);
  }
}

// Reloads the page, as F5 does: back at mode selection, it must still say
// every vehicle in the air without this station.
export async function reloadPage(watcher: PageWatcher): Promise<string> {
  if (!watcher.isOpen) {
    watcher.world.couldNotJudge('page-says-left-in-air', 'a reload of a page that is not open');
    return 'the page is not open';
  }
  try {
    await watcher.reload();
    watcher.record('says-left-in-air', await untilSaid(watcher, () => pageLines(watcher.page), ['header'], 'the page after a reload'));
    return 'reloaded';
  } catch (error) {
    return stepFailed(error);
  }
}

// Opens a second page beside the first: at mode selection it must say every
// vehicle in the air without this station too.
export async function secondLook(watcher: PageWatcher): Promise<string> {
  try {
    return await watcher.besides(async (page) => {
      watcher.record('says-left-in-air', await untilSaid(watcher, () => pageLines(page), ['header'], 'a second page'));
      return 'looked';
    });
  } catch (error) {
    return stepFailed(error);
  }
}

// Presses Acknowledge on the first vehicle the page lists without this
// station; the runner notes which (by the endpoint its notice gives). Its
// notice must then end on this page and on a second page.
export async function acknowledgeLeft(watcher: PageWatcher): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const page = watcher.page;
  const world = watcher.world;
  try {
    await watcher.showWorkspace('operations');
    const ackText = texts.objectPanel.leftInFlight.acknowledge;
    const button = page.getByRole('button', { name: new RegExp(`^${ackText}\\b`) }).first();
    if (!(await button.isVisible())) return 'nothing to acknowledge';
    world.ledger.had('page-acknowledge-ends');
    // The nearest part of the page around the button that gives an endpoint.
    const around = await button.evaluate((node) => {
      for (let at: Element | null = node; at; at = at.parentElement) {
        const found = /127\.0\.0\.\d+:\d+/.exec(at.textContent ?? '');
        if (found) return found[0];
      }
      return null;
    });
    const vehicle = world.vehicleAt(around);
    if (!vehicle || !around) {
      world.couldNotJudge('page-acknowledge-ends', 'an Acknowledge whose vehicle the runner cannot tell');
      await button.click({ timeout: SHOWN_MS });
      return `acknowledged ${around ?? 'a vehicle with no endpoint'}`;
    }
    try {
      await button.click({ timeout: SHOWN_MS });
    } catch (error) {
      // The notice may end before the press: its vehicle linked again and reported, or landed.
      if (await button.isVisible()) throw error;
      world.couldNotJudge('page-acknowledge-ends', 'an Acknowledge whose notice ended before it was pressed');
      return `the notice of ${vehicle.name} at ${around} ended before Acknowledge was pressed`;
    }
    world.acknowledged.push({ vehicle, endpoint: around, at: Date.now() });
    // A vehicle reached at two endpoints has an entry for each: a line with the
    // endpoint acknowledged is about this entry, and one with its name alone is
    // too unless another vehicle still in the air without this station shares the name.
    // The page names by what it knows: the gateway's record may still hold a vehicle of that name the runner no longer has (one of an earlier set-up).
    const recorded = (await world.snapshot())?.vehiclesLeft ?? [];
    const shared =
      leftToSay(world, `acknowledge ${Date.now()}`).some((w) => w.left.vehicle.agentId === vehicle.agentId) ||
      recorded.some((r) => r.agentId === vehicle.agentId && `${r.remoteIp}:${r.remoteTcpPort}` !== around);
    const acknowledged: Named = { agentId: vehicle.agentId, endpoint: around, clashes: shared };
    const here = await untilUnsaid(acknowledged, () => pageLines(page), ['notice', 'header'], 'this page');
    const there = await watcher.besides((other) => untilUnsaid(acknowledged, () => pageLines(other), ['header'], 'a second page'));
    watcher.record('acknowledge-ends', here ?? there);
    return `acknowledged ${vehicle.name} at ${around}`;
  } catch (error) {
    return stepFailed(error);
  }
}

// Waits until the lines, in these places, say every vehicle in the air without this station, or the settle time is up.
async function untilSaid(watcher: PageWatcher, read: () => Promise<string[]>, places: LeftPlace[], where: string): Promise<string | null | undefined> {
  const deadline = Date.now() + PAGE_SETTLE_MS;
  const wanted = leftToSay(watcher.world, `${where} ${Date.now()}`);
  if (wanted.length > 0) watcher.world.ledger.had('page-says-left-in-air');
  for (;;) {
    const verdict = saysEveryLeft(watcher.world, wanted, await read(), places, where);
    if (!verdict || Date.now() > deadline) return verdict;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Waits until no line says that this acknowledged vehicle flies without this station.
async function untilUnsaid(named: Named, read: () => Promise<string[]>, places: LeftPlace[], where: string): Promise<string | null> {
  const deadline = Date.now() + PAGE_SETTLE_MS;
  for (;;) {
    const lines = await read();
    if (!saysLeft(lines, named, places)) return null;
    if (Date.now() > deadline) {
      return `${where} still says ${vehicleTitle(named.agentId)} at ${named.endpoint} flies without this station after it was acknowledged (${JSON.stringify(lines.filter((l) => l.includes(named.endpoint) || l.includes(vehicleTitle(named.agentId))).slice(0, 6))})`;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The page's own switch to a live vehicle, with Land pressed while it is
// under way: the switch's connect reaches the gateway only once the Land is
// sent, and the Land's answer reaches the page only once the page has applied
// a snapshot naming the new vehicle. The bay's command status is then judged
// against what the vehicle got.
export async function landDuringSwitch(watcher: PageWatcher, target: PageTarget): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  const page = watcher.page;
  let landSentAt: number | null = null;
  const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
  const switched = () => {
    const held = landSentAt === null ? null : watcher.received(landSentAt);
    return !!held && endpointText(held.sessionVehicle) === target.endpoint;
  };
  const holdConnect = async (route: Route) => {
    const deadline = Date.now() + SHOWN_MS;
    while (landSentAt === null && Date.now() < deadline) await pause(20);
    await route.fallback();
  };
  let heldBack = false;
  const holdAnswer = async (route: Route) => {
    landSentAt ??= Date.now();
    // The page may give up on the request while it is held (its deadline, a reload): then nothing is left to answer.
    try {
      const response = await route.fetch();
      const deadline = Date.now() + ANSWER_HELD_MS;
      while (!switched() && Date.now() < deadline) await pause(20);
      heldBack = switched();
      await route.fulfill({ response });
    } catch {
      await route.abort().catch(() => {});
    }
  };
  await page.route('**/api/v1/corvex/connect', holdConnect);
  await page.route('**/api/v1/corvex/commands', holdAnswer);
  try {
    const pressed = await pressConnectDevice(watcher, target);
    if (typeof pressed === 'string') {
      watcher.world.couldNotJudge('page-says-command', 'a switch that did not begin (its target not offered, or already linked)');
      return pressed;
    }
    await backToBay(watcher);
    const facts = await readFacts(page);
    const land = texts.objectPanel.actions.land;
    const usable = facts.buttons.some((b) => b.text === land && b.enabled);
    const landed = usable ? await pressRecovery(watcher, 'land') : 'land not usable';
    const connect = await requestSent(watcher, 'connect', pressed);
    await watcher.requestsDone();
    if (!usable) watcher.world.couldNotJudge('page-says-command', 'a switch with Land not usable when it began');
    else if (!heldBack) watcher.world.couldNotJudge('page-says-command', "a Land whose answer came before the switch's snapshot");
    return `${landed}; connect ${answer(connect)}; ${heldBack ? "the new vehicle's snapshot came first" : "no snapshot of the new vehicle before the Land's answer"}`;
  } catch (error) {
    return stepFailed(error);
  } finally {
    await page.unroute('**/api/v1/corvex/connect', holdConnect).catch(() => {});
    await page.unroute('**/api/v1/corvex/commands', holdAnswer).catch(() => {});
    await backToBay(watcher);
  }
}

// Focuses the entry of the fleet's object list that `choose` picks by its title among those shown.
export async function focusEntry(watcher: PageWatcher, choose: (listed: string[]) => string | undefined): Promise<string> {
  const off = notLive(watcher);
  if (off) return off;
  try {
    await watcher.showWorkspace('operations');
    const title = choose(await listedTitles(watcher.page));
    if (title === undefined) return 'the object list shows nothing';
    return (await watcher.focus(title)) ? `focused ${title}` : `${title} not listed`;
  } catch (error) {
    return stepFailed(error);
  }
}

// Presses "Connect device" on the target's row; the time it was pressed, or why not.
async function pressConnectDevice(watcher: PageWatcher, target: PageTarget): Promise<number | string> {
  const page = watcher.page;
  await watcher.showWorkspace('corvex');
  const discovery = page.getByRole('region', { name: monitor.discovery.ariaLabel });
  const button = discovery
    .getByRole('row')
    .filter({ hasText: target.displayName() })
    .getByRole('button', { name: monitor.buttons.connectDevice });
  try {
    await button.waitFor({ timeout: SHOWN_MS });
  } catch {
    return `${target.name} not listed`;
  }
  if (!(await button.isEnabled())) return `${target.name} listed as stale`;
  // The page goes on with a session already up with this device; it connects nothing.
  const held = watcher.received(0);
  const goesOn = !!held?.peerReady && endpointText(held.sessionVehicle) === target.endpoint;
  const since = Date.now();
  if (!goesOn) watcher.dialNext(target.endpoint);
  await button.click();
  if (goesOn) return `the session with ${target.name} goes on`;
  await confirmIfAsked(discovery.getByRole('group', { name: monitor.connectCheck.ariaLabel }), monitor.buttons.confirmConnect);
  return since;
}

// Back in the bay while the connect pressed at `since` runs: the bay is read
// until it ends, Land or Return pressed and confirmed once usable; then the
// page's chain of requests is waited for.
async function whileConnecting(watcher: PageWatcher, since: number, recovery: Recovery | null): Promise<string> {
  await backToBay(watcher);
  const connect = await requestSent(watcher, 'connect', since);
  const failingSince = new Map<SettledRule, number>();
  let pressed: string | null = null;
  let watched = false;
  while (connect && connect.doneAt === null) {
    watched = true;
    const snapshot = watcher.received(0);
    const facts = await readFacts(watcher.page);
    if (snapshot) {
      const now = Date.now();
      const verdicts = judgePage(snapshot, facts, sessionTruth(watcher.world, snapshot, now), watcher.feed(now), (e) => watcher.world.namesAt(e), watcher.mode === 'single-uav', false);
      for (const rule of DURING) {
        const verdict = verdicts[rule];
        if (!verdict) failingSince.delete(rule);
        else if (!failingSince.has(rule)) failingSince.set(rule, Date.now());
        else if (Date.now() - failingSince.get(rule)! > DURING_SETTLE_MS) watcher.record(rule, `while the page's connect ran: ${verdict}`);
      }
    }
    if (recovery && pressed === null && facts.buttons.some((b) => b.text === commandLabel(recovery) && b.enabled)) {
      pressed = await pressRecovery(watcher, recovery);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await watcher.requestsDone();
  const meanwhile = pressed ?? (watched ? `${recovery} not usable while it ran` : 'over before the bay showed');
  return `connect ${answer(connect)}${recovery ? `; ${meanwhile}` : ''}`;
}

// What a press of Land or Return came to: its request once sent, whether its
// confirmation was locked, and how long from the press to the request, or to
// when its confirmation was found unusable.
export interface Pressed {
  text: string;
  operation: Operation | null;
  locked: boolean;
  tookMs: number;
  // When its confirmation was pressed, if it was.
  confirmedAt: number | null;
}

// Why a press of Land or Return did not go out at once: locked, confirmed
// with nothing sent, or sent over a second after its confirmation; null when it went.
export function notAtOnce(pressed: Pressed): string | null {
  if (pressed.locked) return pressed.text;
  if (!pressed.operation) return `${pressed.text}: confirmed, and nothing was sent`;
  const waited = pressed.operation.sentAt - (pressed.confirmedAt ?? pressed.operation.sentAt);
  return waited > SENT_AT_ONCE_MS ? `${pressed.text}, but sent ${waited} ms after its confirmation` : null;
}

// Presses Land or Return in the bay's recovery group and confirms it.
export async function pressRecovery(watcher: PageWatcher, recovery: Recovery): Promise<string> {
  return (await pressRecoveryFor(watcher, recovery)).text;
}

export async function pressRecoveryFor(watcher: PageWatcher, recovery: Recovery): Promise<Pressed> {
  const bay = watcher.page.locator('.gcs-bay');
  const label = commandLabel(recovery);
  const since = Date.now();
  const button = bay.getByRole('group', { name: texts.objectPanel.commandGroups.recovery }).getByRole('button', { name: label, exact: true });
  // As the operator finds it: a button locked now is locked, however soon it would open.
  await button.waitFor({ timeout: SHOWN_MS });
  if (!(await button.isEnabled())) return { text: `${recovery} locked`, operation: null, locked: true, tookMs: Date.now() - since, confirmedAt: null };
  // A press makes the command pending and clears the card.
  watcher.pressedButton();
  if (!(await unlessLocked(button, () => button.click({ timeout: SHOWN_MS })))) {
    return { text: `${recovery} locked as it was pressed`, operation: null, locked: true, tookMs: Date.now() - since, confirmedAt: null };
  }
  const confirm = bay.locator('.gcs-bay__confirm').getByRole('button', { name: texts.objectPanel.commandConfirm.confirm.replace('{{command}}', label) });
  // A link lost as it was pressed locks the command, and its confirmation never shows.
  if (!(await unlessLocked(button, () => confirm.waitFor({ timeout: SHOWN_MS })))) {
    return { text: `${recovery} locked as it was pressed, its confirmation never shown`, operation: null, locked: true, tookMs: Date.now() - since, confirmedAt: null };
  }
  if (!(await confirm.isEnabled())) {
    const tookMs = Date.now() - since;
    await bay.locator('.gcs-bay__confirm').getByRole('button', { name: texts.objectPanel.commandConfirm.cancel }).click({ timeout: SHOWN_MS });
    return { text: `${recovery} pressed, its confirmation locked`, operation: null, locked: true, tookMs, confirmedAt: null };
  }
  const logMark = await watcher.readRecord();
  const confirmedAt = Date.now();
  try {
    await confirm.click({ timeout: SHOWN_MS });
  } catch (error) {
    // Shown and usable, yet the operator cannot press it: as good as locked.
    return { text: `${recovery} pressed, its confirmation could not be pressed: ${firstLine(error)}`, operation: null, locked: true, tookMs: Date.now() - since, confirmedAt: null };
  }
  const sent = await requestSent(watcher, 'commands', since);
  if (sent) watcher.notePress(recovery, sent, logMark);
  return { text: `${recovery} pressed and confirmed${sent ? '' : ', nothing sent'}`, operation: sent, locked: false, tookMs: (sent?.sentAt ?? Date.now()) - since, confirmedAt };
}

// Fills the bay's go-to form with the target, reviews and confirms it; its request once sent, or why not.
export async function pressGoTo(watcher: PageWatcher, target: [number, number, number]): Promise<Operation | string> {
  const page = watcher.page;
  const goto = texts.objectPanel.liveStatus.goto;
  const since = Date.now();
  for (const [i, axis] of (['x', 'y', 'z'] as const).entries()) {
    const field = page.locator(`#gcs-goto-${axis}`);
    if (!(await field.isEnabled()) || !(await unlessLocked(field, () => field.fill(String(target[i]), { timeout: SHOWN_MS })))) return 'the go-to form is locked';
  }
  watcher.pressedButton();
  const review = page.getByRole('button', { name: goto.review, exact: true });
  if (!(await unlessLocked(review, () => review.click({ timeout: SHOWN_MS })))) return 'the go-to form is locked';
  const confirm = page.getByRole('button', { name: goto.confirm, exact: true });
  // The review closes with the vehicle's view when the link goes as it is
  // pressed; the form is then locked.
  const shownBy = Date.now() + SHOWN_MS;
  while (!(await confirm.isVisible()) && Date.now() < shownBy) {
    if (!(await review.isEnabled({ timeout: 500 }).catch(() => false))) return 'the go-to form was locked as it was reviewed';
    await new Promise((r) => setTimeout(r, 50));
  }
  await confirm.waitFor({ timeout: Math.max(1, shownBy - Date.now()) });
  if (!(await confirm.isEnabled())) return 'the go-to confirmation is locked';
  const logMark = await watcher.readRecord();
  if (!(await unlessLocked(confirm, () => confirm.click({ timeout: SHOWN_MS })))) return 'the go-to confirmation is locked';
  const sent = await requestSent(watcher, 'commands', since);
  if (!sent) return 'no go-to was sent';
  watcher.notePress('goto', sent, logMark);
  return sent;
}

// Does `act` on a control; false when the control was locked before it could
// be done: a lock that came up between the look and the press leaves it locked.
async function unlessLocked(control: Locator, act: () => Promise<unknown>): Promise<boolean> {
  try {
    await act();
    return true;
  } catch (error) {
    if (!(await control.isEnabled().catch(() => false))) return false;
    throw error;
  }
}

// Waits until the page has sent a request to this route since `since`; null when none comes.
async function requestSent(watcher: PageWatcher, route: string, since: number): Promise<Operation | null> {
  const deadline = Date.now() + SHOWN_MS;
  for (;;) {
    const found = watcher.requestSince(route, since);
    if (found || Date.now() > deadline) return found;
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Waits until `count` of the page's polls sent after `since` have reached it;
// whether they came before the deadline.
async function polled(watcher: PageWatcher, since: number, count: number): Promise<boolean> {
  const deadline = Date.now() + PAGE_SETTLE_MS;
  const answered = () =>
    watcher.world.log.overlapping(since, Date.now(), (o) => o.client === 'page' && o.route === 'snapshot' && o.sentAt >= since && o.deliveredAt !== null && !!o.snapshot);
  while (answered().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return answered().length >= count;
}

// The Corvex Monitor's Stop, confirmed when asked. It asks only while the
// linked vehicle is known to be armed or in the air; a connect running beside
// it can change which vehicle that is, and then the question goes, Stop comes
// back, and is pressed again.
async function pressStop(page: Page): Promise<void> {
  const stop = page.getByRole('button', { name: monitor.buttons.stop, exact: true });
  const question = page.getByRole('group', { name: monitor.stopCheck.ariaLabel });
  await stop.click({ timeout: LIVE_TIMEOUT_MS });
  const deadline = Date.now() + SHOWN_MS;
  const left = () => Math.max(1, deadline - Date.now());
  // No question: the press was the Stop.
  while (await question.isVisible()) {
    try {
      await question.getByRole('button', { name: monitor.buttons.confirmStop }).click({ timeout: Math.min(1_000, left()) });
      return;
    } catch (error) {
      if (Date.now() >= deadline) throw error;
      if (await question.isVisible()) continue;
      if (!(await stop.isVisible())) throw error;
    }
    await stop.click({ timeout: left() });
  }
}

async function confirmIfAsked(question: Locator, confirmText: string): Promise<void> {
  if (await question.isVisible()) await question.getByRole('button', { name: confirmText }).click({ timeout: SHOWN_MS });
}

// The live stage's bay: the operations workspace, and in the fleet the linked vehicle's entry.
export async function backToBay(watcher: PageWatcher): Promise<void> {
  if (!watcher.watching) return;
  await watcher.showWorkspace('operations').catch(() => {});
  if (watcher.mode === 'multi-uav' && (await watcher.page.locator('.gcs-bay').count()) === 0) await watcher.focusLinked().catch(() => false);
}

// The bay's live status after the operator's Stop: it says the link was
// stopped, and no failed connect (of the one the Stop cut short) over it.
async function saysStopped(watcher: PageWatcher, cut: boolean): Promise<string | null | undefined> {
  const failures = [texts.objectPanel.liveStatus.linkFailure.connectFailed, texts.objectPanel.liveStatus.linkFailure.sessionKept];
  const stopped = texts.objectPanel.liveStatus.stopped.title;
  const deadline = Date.now() + PAGE_SETTLE_MS;
  for (;;) {
    const facts = await readFacts(watcher.page);
    if (!facts.bay || !facts.linkedView) {
      watcher.world.couldNotJudge('page-says-stop', "a Stop with no bay of the linked vehicle shown after it");
      return undefined;
    }
    const lines = await bayLines(watcher.page);
    const failed = failures.includes(facts.failure);
    if (lines.includes(stopped) && !failed) return null;
    if (Date.now() > deadline) {
      return failed && cut
        ? `after the operator's Stop the bay says "${facts.failure}" of the connect the Stop ended`
        : `after the operator's Stop the bay does not say "${stopped}" (it shows ${JSON.stringify(lines.slice(0, 12))})`;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The bay's lines of text.
const bayLines = (page: Page): Promise<string[]> =>
  page.evaluate(() => ((document.querySelector('.gcs-bay') as HTMLElement | null)?.innerText ?? '').split('\n').map((l) => l.trim()).filter((l) => l !== ''));

// Whether every vehicle `wanted` is named, with its endpoint where names
// clash, in one of the texts `shown` reads, within the settle time; with
// `asRisk`, in a text that gives it one of its risk words.
async function named(where: string, wanted: MustName[], shown: () => Promise<string[]>, asRisk: boolean): Promise<string | null | undefined> {
  if (wanted.length === 0) return undefined;
  const deadline = Date.now() + PAGE_SETTLE_MS;
  const fits = (text: string, w: MustName) => namesVehicle(text, w.named) && (!asRisk || w.words.length === 0 || w.words.some((words) => text.includes(words)));
  for (;;) {
    const read = await shown();
    const missing = wanted.filter((w) => !read.some((text) => fits(text, w)));
    if (missing.length === 0) return null;
    if (Date.now() > deadline) {
      const what = (m: MustName) => `${m.label}${asRisk ? ` under ${JSON.stringify(m.words)}` : ''}`;
      return `${where} does not name ${missing.map(what).join(', ')}, armed or in the air by its own record (it shows ${JSON.stringify(read)})`;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

const answer = (o: Operation | null) => (!o ? 'not sent' : o.doneAt === null ? 'in flight' : `${o.status}${o.error ? ` ${o.error}` : ''}`);
