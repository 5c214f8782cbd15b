import type { Page } from 'playwright-core';
import enUS from '../../src/locales/en-US.json';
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
  // The title of the live status panel's notice of a failed link step; empty when none.
  failure: string;
}

// The rules read after every step; the page's steps add their own readings of these and the rest.
export type SettledRule = 'shows-session-vehicle' | 'says-link' | 'says-stale' | 'offers-recovery' | 'locks-takeoff';
export type PageRule = 'follows' | SettledRule | 'keeps-typed' | 'says-stop' | 'says-left-in-air';

export type Verdicts = Partial<Record<PageRule, string | null | undefined>>;

// The names a vehicle at an endpoint went by on the discovery list, as the runner announced them.
export type NamesAt = (endpoint: string) => string[];

const pad = (id: number) => String(id).padStart(2, '0');
export const vehicleTitle = (agentId: number) => `UAV-${pad(agentId)}`;

const live = texts.objectPanel.liveStatus;

// The page's own telemetry word: live only while the session holds.
export function telemetryWord(s: Snapshot, own: boolean): string {
  if (!own) return live.telemetry.waiting;
  return s.peerReady && s.telemetryFresh ? live.telemetry.live : live.telemetry.stale;
}

// What the bay must show for the snapshot the page last received.
export function judgePage(s: Snapshot, facts: PageFacts, namesAt: NamesAt): Record<SettledRule, string | null | undefined> {
  if (!facts.bay || !facts.linkedView) {
    return { 'shows-session-vehicle': undefined, 'says-link': undefined, 'says-stale': undefined, 'offers-recovery': undefined, 'locks-takeoff': undefined };
  }
  // Without a session the page links no vehicle: whatever state is left is no vehicle's own.
  const own = s.vehicleTelemetry !== null && s.sessionVehicle !== null && s.vehicleTelemetry.sourceId === s.sessionVehicle.agentId;
  const fresh = own && s.telemetryFresh;
  const enabled = (text: string) => facts.buttons.some((b) => b.text === text && b.enabled);
  const linkTag = s.peerReady ? live.session.connected : live.session.disconnected;
  const telemetryTag = telemetryWord(s, own);
  const land = texts.objectPanel.actions.land;
  const back = texts.objectPanel.actions.return;
  return {
    'shows-session-vehicle': sessionVehicleNamed(s, facts, namesAt),
    'says-link': facts.tags.includes(linkTag) ? null : `the bay says ${JSON.stringify(facts.tags)}, not "${linkTag}"`,
    'says-stale': facts.tags.includes(telemetryTag) ? null : `the bay says ${JSON.stringify(facts.tags)}, not "${telemetryTag}"`,
    'offers-recovery': !(s.canSendCommands && own)
      ? undefined
      : enabled(land) && enabled(back)
        ? null
        : `link up and control held, but Land ${enabled(land) ? 'usable' : 'locked'} and Return ${enabled(back) ? 'usable' : 'locked'}`,
    'locks-takeoff': fresh ? undefined : !enabled(texts.objectPanel.actions.takeoff) ? null : `Takeoff usable on a ${own ? 'stale' : 'missing'} state`,
  };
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
