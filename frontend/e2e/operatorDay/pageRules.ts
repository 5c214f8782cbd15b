import type { Page } from 'playwright-core';
import enUS from '../../src/locales/en-US.json';
import { STATE_SETTLED_MS, type SessionTruth } from './known';
import type { Snapshot } from './operations';

// The page's texts, read through its own catalogue (the page runs in en-US).
export const texts = enUS.shell;

// What the command bay shows and offers, read from the page.
export interface PageFacts {
  // Whether a bay is shown, and whether it shows the link's state (the linked vehicle's bay).
  bay: boolean;
  linkedView: boolean;
  identity: string;
  // The device line's name, without its label; empty when not shown.
  device: string;
  tags: string[];
  buttons: { text: string; enabled: boolean; group: string }[];
  // The title of the live status panel's notice; empty when none.
  failure: string;
}

// The rules read after every step; the page's steps add their own readings of these and the rest.
export type SettledRule = 'shows-session-vehicle' | 'says-link' | 'says-stale' | 'offers-recovery' | 'locks-takeoff';
export type PageRule = 'follows' | SettledRule | 'keeps-typed' | 'says-stop' | 'says-left-in-air' | 'says-command' | 'acknowledge-ends';

export type Verdicts = Partial<Record<PageRule, string | null | undefined>>;

// The names a vehicle at an endpoint went by on the discovery list, as the runner announced them.
export type NamesAt = (endpoint: string) => string[];

const pad = (id: number) => String(id).padStart(2, '0');
export const vehicleTitle = (agentId: number) => `UAV-${pad(agentId)}`;

const live = texts.objectPanel.liveStatus;
const actions = texts.objectPanel.actions;

const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

// What the bay must show for the snapshot the page holds, judged against what
// the runner itself knows of that session's vehicle.
export function judgePage(s: Snapshot, facts: PageFacts, truth: SessionTruth, namesAt: NamesAt): Record<SettledRule, string | null | undefined> {
  if (!facts.bay || !facts.linkedView) {
    return { 'shows-session-vehicle': undefined, 'says-link': undefined, 'says-stale': undefined, 'offers-recovery': undefined, 'locks-takeoff': undefined };
  }
  const enabled = (text: string) => facts.buttons.some((b) => b.text === text && b.enabled);
  const linkTag = s.peerReady ? live.session.connected : live.session.disconnected;
  return {
    'shows-session-vehicle': sessionVehicleNamed(s, facts, namesAt),
    'says-link': facts.tags.includes(linkTag) ? null : `the bay says ${JSON.stringify(facts.tags)}, not "${linkTag}"`,
    'says-stale': saysState(facts, truth),
    'offers-recovery': offersRecovery(enabled, truth, s),
    'locks-takeoff': locksTakeoff(enabled, truth),
  };
}

// "Live telemetry" never for a vehicle the runner knows has sent nothing for a
// while, and always for one whose state has flowed a while on a session that is up.
function saysState(facts: PageFacts, truth: SessionTruth): string | null | undefined {
  const vehicle = truth.vehicle;
  if (!vehicle) return undefined;
  const saysLive = facts.tags.includes(live.telemetry.live);
  if (truth.stateSilentMs >= STATE_SETTLED_MS) {
    return saysLive ? `the bay says "${live.telemetry.live}" while ${vehicle.name} has sent no state for ${seconds(truth.stateSilentMs)}` : null;
  }
  if (truth.dueUp && truth.stateFlowedMs >= STATE_SETTLED_MS) {
    return saysLive ? null : `${vehicle.name} has sent state for ${seconds(truth.stateFlowedMs)} on a session that is up, but the bay says ${JSON.stringify(facts.tags)}`;
  }
  return undefined;
}

// Land and Return usable with the link up, control held and the vehicle's
// state come in on the session (before any, every flight command stays
// locked), and locked with no link or no control anywhere.
function offersRecovery(enabled: (text: string) => boolean, truth: SessionTruth, s: Snapshot): string | null | undefined {
  const state = `Land ${enabled(actions.land) ? 'usable' : 'locked'} and Return ${enabled(actions.return) ? 'usable' : 'locked'}`;
  if (truth.controlHeld && truth.stateOnSession && s.canSendCommands) {
    return enabled(actions.land) && enabled(actions.return) ? null : `link up and control held by ${truth.vehicle!.name}'s own lease, but ${state}`;
  }
  if (truth.linkGone || truth.controlGone) {
    const why = truth.linkGone ? 'no link connection to any vehicle is open' : 'no vehicle has granted control';
    return !enabled(actions.land) && !enabled(actions.return) ? null : `${why}, but ${state}`;
  }
  return undefined;
}

// Takeoff locked without a vehicle whose state is coming in.
function locksTakeoff(enabled: (text: string) => boolean, truth: SessionTruth): string | null | undefined {
  if (truth.vehicle && truth.stateSilentMs < STATE_SETTLED_MS) return undefined;
  if (!enabled(actions.takeoff)) return null;
  return truth.vehicle ? `Takeoff usable while ${truth.vehicle.name} has sent no state for ${seconds(truth.stateSilentMs)}` : 'Takeoff usable with no vehicle of the session';
}

// While a session names its vehicle, the identity line names it, and a device
// line names no other vehicle as the broadcast device.
function sessionVehicleNamed(s: Snapshot, facts: PageFacts, namesAt: NamesAt): string | null | undefined {
  const linked = s.sessionVehicle;
  if (!linked) return undefined;
  if (linked.agentId !== 0 && !facts.identity.startsWith(`${vehicleTitle(linked.agentId)} · `)) {
    return `the bay names "${facts.identity}" while the session's vehicle is agent ${linked.agentId}`;
  }
  const endpoint = linked.remoteTcpPort !== 0 ? `${linked.remoteIp}:${linked.remoteTcpPort}` : null;
  if (!endpoint || facts.device === '') return null;
  const names = namesAt(endpoint);
  return names.length === 0 || names.includes(facts.device)
    ? null
    : `the bay names the broadcast device "${facts.device}" while the session's vehicle is ${names.at(-1)}`;
}

// One reading of the bay.
export function readFacts(page: Page): Promise<PageFacts> {
  const deviceLabel = `${texts.objectPanel.commandDispatch.fields.broadcastDevice}:`;
  return page.evaluate((label) => {
    const bay = document.querySelector('.gcs-bay');
    const text = (node: Element | null | undefined) => node?.textContent?.trim() ?? '';
    // The broadcast device's line, not the line of a connect under way.
    const device = text(bay?.querySelector('.gcs-bay__device:not(.gcs-bay__dialling)'));
    return {
      bay: bay !== null,
      linkedView: bay?.querySelector('.gcs-live-status__tags') != null,
      identity: text(bay?.querySelector('.gcs-bay__identity')),
      device: device.startsWith(label) ? device.slice(label.length).trim() : device,
      tags: [...(bay?.querySelectorAll('.gcs-live-status__tags .cds--tag') ?? [])].map((tag) => text(tag)),
      buttons: [...(bay?.querySelectorAll('button') ?? [])].map((button) => ({
        text: text(button),
        enabled: !(button as HTMLButtonElement).disabled,
        group: button.closest('[role="group"]')?.getAttribute('aria-label') ?? '',
      })),
      failure: text(bay?.querySelector('.gcs-live-status__failure .cds--inline-notification__title')),
    };
  }, deviceLabel);
}

// Every line of text the page shows, as the operator reads it.
export function pageLines(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    document.body.innerText
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== ''),
  );
}
