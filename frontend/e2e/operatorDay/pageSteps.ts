import type { Locator } from 'playwright-core';
import { endpointText, type Operation } from './operations';
import { firstLine, LIVE_TIMEOUT_MS, PAGE_SETTLE_MS, type PageWatcher } from './page';
import { judgePage, readFacts, texts, type SettledRule } from './pageRules';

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
// (it did not get there when opened); null when it is.
const notLive = (watcher: PageWatcher) => (watcher.watching ? null : 'the page is not live');

// "Connect device" on the target's row of the Corvex Monitor, confirmed when asked;
// then, back in the bay while the page connects, Land or Return pressed where usable.
export async function connectDevice(watcher: PageWatcher, target: PageTarget, recovery: Recovery | null): Promise<string> {
  if (notLive(watcher)) return notLive(watcher)!;
  try {
    const pressed = await pressConnectDevice(watcher, target);
    if (typeof pressed === 'string') return pressed;
    return await whileConnecting(watcher, pressed, recovery);
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
  } finally {
    await backToBay(watcher);
  }
}

// The target's endpoint typed in the Corvex Monitor's connection fields, which
// must still show it after the next polls; then "Connect manual", confirmed
// when asked, with Land or Return pressed meanwhile where usable.
export async function connectManual(watcher: PageWatcher, target: PageTarget, recovery: Recovery | null): Promise<string> {
  if (notLive(watcher)) return notLive(watcher)!;
  const page = watcher.page;
  try {
    // "Connect manual" is for a link that is not up; with a session up the monitor's own fields are shown.
    if (watcher.received(0)?.peerReady) return 'the session is up: nothing typed';
    await watcher.showWorkspace('corvex');
    const typed = { ip: '127.0.0.1', port: target.endpoint.split(':')[1], agent: String(target.agentId) };
    const fields = { ip: page.locator('#gcs-corvex-ip'), port: page.locator('#gcs-corvex-port'), agent: page.locator('#gcs-corvex-agent') };
    for (const key of ['ip', 'port', 'agent'] as const) await fields[key].fill(typed[key], { timeout: LIVE_TIMEOUT_MS });
    const typedAt = Date.now();
    await polled(watcher, typedAt, POLLS_AFTER_TYPING);
    const shown = { ip: await fields.ip.inputValue(), port: await fields.port.inputValue(), agent: await fields.agent.inputValue() };
    const kept = shown.ip === typed.ip && shown.port === typed.port && shown.agent === typed.agent;
    watcher.record('keeps-typed', kept ? null : `typed ${JSON.stringify(typed)} in the connection fields; after the page's polls they show ${JSON.stringify(shown)}`);
    const button = page.getByRole('button', { name: monitor.buttons.connectManual, exact: true });
    if (!(await button.isEnabled())) {
      const held = watcher.received(0);
      return `typed ${target.name}${kept ? '' : ' (overwritten)'}; Connect manual locked (runtime ${held?.runtimeStarted ? 'running' : 'stopped'}, session ${held?.peerReady ? 'ready' : 'not ready'})`;
    }
    const since = Date.now();
    watcher.dialNext(target.endpoint);
    await button.click();
    await confirmIfAsked(page.getByRole('group', { name: monitor.connectCheck.ariaLabel }), monitor.buttons.confirmConnect);
    return `typed ${target.name}${kept ? '' : ' (overwritten)'}; ${await whileConnecting(watcher, since, recovery)}`;
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
  } finally {
    await backToBay(watcher);
  }
}

// "Connect device" on the target, then the Corvex Monitor's Stop (confirmed
// when asked) while that connect is in flight; the bay must then say the
// link was stopped, not that the connect the Stop cut short failed.
export async function stopDuringConnect(watcher: PageWatcher, target: PageTarget): Promise<string> {
  if (notLive(watcher)) return notLive(watcher)!;
  const page = watcher.page;
  try {
    const pressed = await pressConnectDevice(watcher, target);
    if (typeof pressed === 'string') return pressed;
    const connect = await requestSent(watcher, 'connect', pressed);
    const stopAt = Date.now();
    await page.getByRole('button', { name: monitor.buttons.stop, exact: true }).click({ timeout: LIVE_TIMEOUT_MS });
    await confirmIfAsked(page.getByRole('group', { name: monitor.stopCheck.ariaLabel }), monitor.buttons.confirmStop);
    const stop = await requestSent(watcher, 'stop', stopAt);
    await watcher.requestsDone();
    const cut = !!connect && !!stop && stop.sentAt < (connect.doneAt ?? Infinity);
    if (cut) {
      await backToBay(watcher);
      watcher.record('says-stop', await saysStopped(watcher));
    }
    return `connect ${answer(connect)}; stop ${answer(stop)}${cut ? ' while the connect ran' : ''}`;
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
  } finally {
    await backToBay(watcher);
  }
}

// Ends the session from the header: the end-session check, then the
// post-flight record, must name every vehicle the session left armed or in
// the air; the risk is then marked reviewed, and the page returns to mode selection.
export async function endSession(watcher: PageWatcher): Promise<string> {
  if (notLive(watcher)) return notLive(watcher)!;
  const page = watcher.page;
  const gateTexts = texts.header.endSessionGate;
  try {
    await page.locator('.gcs-header__end').click({ timeout: LIVE_TIMEOUT_MS });
    const gate = page.getByRole('group', { name: gateTexts.ariaLabel });
    await gate.waitFor({ timeout: LIVE_TIMEOUT_MS });
    // The tags that speak of the vehicles, not of the session's own facts.
    const own = [gateTexts.heading, `${gateTexts.subject}:`, `${gateTexts.handoffLabel}:`, gateTexts.summaryCompact, `${gateTexts.commandAudit}:`];
    const riskTags = async () => (await gate.locator('.cds--tag').allTextContents()).filter((tag) => !own.some((start) => tag.trim().startsWith(start)));
    watcher.record('says-left-in-air', await named('the end-session check', () => watcher.left.titles(), riskTags));
    await gate.getByRole('button', { name: texts.header.endSessionConfirm }).click({ timeout: LIVE_TIMEOUT_MS });
    const record = page.getByRole('article', { name: texts.postFlight.exitGate.heading });
    await record.waitFor({ timeout: LIVE_TIMEOUT_MS });
    await watcher.requestsDone();
    watcher.record('says-left-in-air', await named('the post-flight record', () => watcher.left.titles(), async () => [(await record.textContent()) ?? '']));
    const review = record.getByRole('button', { name: texts.postFlight.actions.markRiskReviewed });
    const reviewed = await review.isVisible();
    if (reviewed) await review.click();
    watcher.left.acknowledge();
    await record.getByRole('button', { name: texts.postFlight.actions.returnToModeSelect }).click({ timeout: LIVE_TIMEOUT_MS });
    watcher.ended();
    return `ended${reviewed ? ', risk reviewed' : ''}`;
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
  }
}

// Focuses an entry of the fleet's object list by its title.
export async function focusEntry(watcher: PageWatcher, title: string): Promise<string> {
  if (notLive(watcher)) return notLive(watcher)!;
  try {
    await watcher.showWorkspace('operations');
    return (await watcher.focus(title)) ? `focused ${title}` : `${title} not listed`;
  } catch (error) {
    return `page step failed: ${firstLine(error)}`;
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
      const verdicts = judgePage(snapshot, facts, (e) => watcher.world.namesAt(e));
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

// Presses Land or Return in the bay's recovery group and confirms it.
async function pressRecovery(watcher: PageWatcher, recovery: Recovery): Promise<string> {
  const bay = watcher.page.locator('.gcs-bay');
  const label = commandLabel(recovery);
  const since = Date.now();
  await bay.getByRole('group', { name: texts.objectPanel.commandGroups.recovery }).getByRole('button', { name: label, exact: true }).click({ timeout: SHOWN_MS });
  const confirm = bay.locator('.gcs-bay__confirm').getByRole('button', { name: texts.objectPanel.commandConfirm.confirm.replace('{{command}}', label) });
  await confirm.waitFor({ timeout: SHOWN_MS });
  if (!(await confirm.isEnabled())) {
    await bay.locator('.gcs-bay__confirm').getByRole('button', { name: texts.objectPanel.commandConfirm.cancel }).click();
    return `${recovery} pressed, its confirmation locked`;
  }
  await confirm.click();
  const sent = await requestSent(watcher, 'commands', since);
  return `${recovery} pressed and confirmed${sent ? '' : ', nothing sent'}`;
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

// Waits until `count` of the page's polls sent after `since` have been answered.
async function polled(watcher: PageWatcher, since: number, count: number): Promise<void> {
  const deadline = Date.now() + PAGE_SETTLE_MS;
  const answered = () => watcher.world.log.overlapping(since, Date.now(), (o) => o.client === 'page' && o.route === 'snapshot' && o.sentAt >= since && o.doneAt !== null);
  while (answered().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
}

async function confirmIfAsked(question: Locator, confirmText: string): Promise<void> {
  if (await question.isVisible()) await question.getByRole('button', { name: confirmText }).click({ timeout: SHOWN_MS });
}

// The live stage's bay: the operations workspace, and in the fleet the linked vehicle's entry.
async function backToBay(watcher: PageWatcher): Promise<void> {
  if (!watcher.watching) return;
  await watcher.showWorkspace('operations').catch(() => {});
  if (watcher.mode === 'multi-uav' && (await watcher.page.locator('.gcs-bay').count()) === 0) await watcher.focusLinked().catch(() => false);
}

// The bay's live status after the operator's Stop: no failed connect shown over it.
async function saysStopped(watcher: PageWatcher): Promise<string | null | undefined> {
  const failures = [texts.objectPanel.liveStatus.linkFailure.connectFailed, texts.objectPanel.liveStatus.linkFailure.sessionKept];
  const deadline = Date.now() + PAGE_SETTLE_MS;
  for (;;) {
    const facts = await readFacts(watcher.page);
    if (!facts.bay || !facts.linkedView) return undefined;
    if (!failures.includes(facts.failure)) return null;
    if (Date.now() > deadline) return `after the operator's Stop the bay says "${facts.failure}" of the connect the Stop ended`;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Whether every title `wanted` gives appears in what `shown` reads, within the settle time.
async function named(where: string, wanted: () => string[], shown: () => Promise<string[]>): Promise<string | null | undefined> {
  if (wanted().length === 0) return undefined;
  const deadline = Date.now() + PAGE_SETTLE_MS;
  for (;;) {
    const read = await shown();
    const missing = wanted().filter((title) => !read.some((text) => text.includes(title)));
    if (missing.length === 0) return null;
    if (Date.now() > deadline) return `${where} does not name ${missing.join(', ')}, last seen armed or in the air and left by the session (it shows ${JSON.stringify(read)})`;
    await new Promise((r) => setTimeout(r, 100));
  }
}

const answer = (o: Operation | null) => (!o ? 'not sent' : o.doneAt === null ? 'in flight' : `${o.status}${o.error ? ` ${o.error}` : ''}`);
