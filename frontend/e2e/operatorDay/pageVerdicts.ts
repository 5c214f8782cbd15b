import { STATE_SETTLED_MS, type SessionTruth } from './known';
import type { Snapshot } from './operations';
import { texts, vehicleTitle, type PageFacts } from './pageReading';

// What the page must show, judged against what the runner itself knows.

// The rules read after every step; the page's steps add their own readings of these and the rest.
export type SettledRule = 'shows-session-vehicle' | 'says-link' | 'says-stale' | 'offers-recovery' | 'locks-takeoff';
export type PageRule = 'follows' | SettledRule | 'keeps-typed' | 'says-stop' | 'says-left-in-air' | 'says-command' | 'acknowledge-ends';

export type Verdicts = Partial<Record<PageRule, string | null | undefined>>;

// The names a vehicle at an endpoint went by on the discovery list, as the runner announced them.
export type NamesAt = (endpoint: string) => string[];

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

