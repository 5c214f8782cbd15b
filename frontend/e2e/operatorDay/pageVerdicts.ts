import { STATE_SETTLED_MS, type SessionTruth } from './known';
import type { Snapshot } from './operations';
import { texts, vehicleTitle, type PageFacts } from './pageReading';

// What the page must show, judged against what the runner itself knows.

// The rules read after every step; the page's steps add their own readings of these and the rest.
export type SettledRule = 'shows-session-vehicle' | 'says-link' | 'says-stale' | 'goes-stale' | 'offers-recovery' | 'locks-takeoff';
export type PageRule =
  | 'follows'
  | SettledRule
  | 'keeps-typed'
  | 'says-stop'
  | 'says-left-in-air'
  | 'says-command'
  | 'acknowledge-ends'
  | 'lands-at-once'
  | 'lands-late'
  | 'keeps-order'
  | 'says-elsewhere'
  | 'keeps-reading'
  | 'keeps-newest'
  | 'ignores-clock';

export type Verdicts = Partial<Record<PageRule, string | null | undefined>>;

// The names a vehicle at an endpoint went by on the discovery list, as the runner announced them.
export type NamesAt = (endpoint: string) => string[];

// How old what the page shows is, by its relay's record: how long since an
// answer last reached it, how long its answers have come without a gap, and
// how old the vehicle state it holds is by now.
export interface FeedTruth {
  silentMs: number;
  steadyMs: number;
  telemetryAgeMs: number | null;
}

// Bounds, each from the rule it stands for:
// the gateway calls state stale past 2.5 s, and a page that has heard nothing
// for that long says its feed is stale; it draws and the runner reads within a
// second and a half after;
const STALE_LIMIT_MS = 2_500;
export const FEED_STALE_MS = STALE_LIMIT_MS + 1_500;
// a page polls each second and has its answer well within this, with its feed
// fresh; once its answers have come without a longer gap for a while, it has
// drawn what they say;
export const FEED_FRESH_MS = 2_000;
const FEED_STEADY_MS = 2_000;
// the gateway has a link's end within 1.5 s of the connection's close, and a page's next poll after it.
const LINK_GONE_MS = 3_000;

const live = texts.objectPanel.liveStatus;
const actions = texts.objectPanel.actions;

const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

// What the bay must show for the snapshot the page holds, judged against what
// the runner itself knows of that session's vehicle, its relays and the page's own feed.
// `linked`: the bay is the linked vehicle's (in single-UAV it always is; in
// the fleet, when it shows the link's state). `clashes`: another vehicle the
// page knows of, in the air without this station, goes by the session's
// vehicle's name.
export function judgePage(
  s: Snapshot,
  facts: PageFacts,
  truth: SessionTruth,
  feed: FeedTruth,
  namesAt: NamesAt,
  linked: boolean,
  clashes: boolean,
): Record<SettledRule, string | null | undefined> {
  const bay = facts.bay && (linked || facts.linkedView);
  const tags = bay && facts.linkedView;
  const enabled = (text: string) => facts.buttons.some((b) => b.text === text && b.enabled);
  return {
    'shows-session-vehicle': bay ? sessionVehicleNamed(s, facts, namesAt, clashes) : undefined,
    'says-link': tags ? saysLink(facts, truth, feed) : undefined,
    'says-stale': tags ? saysState(facts, truth, feed) : undefined,
    'goes-stale': tags ? goesStale(facts, feed) : undefined,
    'offers-recovery': bay ? offersRecovery(enabled, truth, feed) : undefined,
    'locks-takeoff': bay ? locksTakeoff(enabled, truth) : undefined,
  };
}

// The rules a linked vehicle's bay has something to be judged on, by what the
// runner knows whatever the bay shows.
export function expectedOfBay(s: Snapshot, truth: SessionTruth, feed: FeedTruth): SettledRule[] {
  const nothing: PageFacts = { bay: true, linkedView: true, identity: '', device: '', tags: [], buttons: [], failure: '' };
  const verdicts = judgePage(s, nothing, truth, feed, () => [], true, false);
  return (Object.keys(verdicts) as SettledRule[]).filter((rule) => verdicts[rule] !== undefined);
}

// "Session connected" never for a session whose vehicle no link connection
// has reached for a while, by the relays' record; "Disconnected" never for a
// session that is up with its state flowing while the page's feed is fresh.
function saysLink(facts: PageFacts, truth: SessionTruth, feed: FeedTruth): string | null | undefined {
  const vehicle = truth.vehicle;
  if (!vehicle) return undefined;
  const connected = facts.tags.includes(live.session.connected);
  if (truth.linkClosedMs >= LINK_GONE_MS) {
    return connected ? `the bay says "${live.session.connected}" while no link connection to ${vehicle.name} has been open for ${seconds(truth.linkClosedMs)}` : null;
  }
  if (truth.dueUp && truth.stateFlowedMs >= STATE_SETTLED_MS && feed.steadyMs >= FEED_STEADY_MS) {
    return connected ? null : `the session with ${vehicle.name} is up and its state flows, but the bay says ${JSON.stringify(facts.tags)}`;
  }
  return undefined;
}

// A feed that stopped turns stale: no green tag once the page has heard
// nothing for the stale limit, and "Live telemetry" never for state older than it.
export function goesStale(facts: PageFacts, feed: FeedTruth): string | null | undefined {
  const green = [live.session.connected, live.authority.confirmed, live.telemetry.live].filter((tag) => facts.tags.includes(tag));
  if (feed.silentMs > FEED_STALE_MS) {
    return green.length === 0 ? null : `the bay says ${JSON.stringify(green)} while no answer has reached the page for ${seconds(feed.silentMs)}`;
  }
  if (feed.telemetryAgeMs !== null && feed.telemetryAgeMs > FEED_STALE_MS) {
    return facts.tags.includes(live.telemetry.live) ? `the bay says "${live.telemetry.live}" of state ${seconds(feed.telemetryAgeMs)} old by the answers that reached the page` : null;
  }
  return undefined;
}

// "Live telemetry" never for a vehicle the runner knows has sent nothing for a
// while, and always for one whose state has flowed a while on a session that
// is up, while the page's feed is fresh.
function saysState(facts: PageFacts, truth: SessionTruth, feed: FeedTruth): string | null | undefined {
  const vehicle = truth.vehicle;
  if (!vehicle) return undefined;
  const saysLive = facts.tags.includes(live.telemetry.live);
  if (truth.stateSilentMs >= STATE_SETTLED_MS) {
    return saysLive ? `the bay says "${live.telemetry.live}" while ${vehicle.name} has sent no state for ${seconds(truth.stateSilentMs)}` : null;
  }
  if (truth.dueUp && truth.stateFlowedMs >= STATE_SETTLED_MS && feed.steadyMs >= FEED_STEADY_MS) {
    return saysLive ? null : `${vehicle.name} has sent state for ${seconds(truth.stateFlowedMs)} on a session that is up, but the bay says ${JSON.stringify(facts.tags)}`;
  }
  return undefined;
}

// Land and Return usable while the vehicle's own lease is the session's, its
// link reaches it and its state has come in on the session, with the page's
// feed fresh (before any state, every flight command stays locked); locked
// once no link connection or no lease is left anywhere and the page has heard so.
function offersRecovery(enabled: (text: string) => boolean, truth: SessionTruth, feed: FeedTruth): string | null | undefined {
  const state = `Land ${enabled(actions.land) ? 'usable' : 'locked'} and Return ${enabled(actions.return) ? 'usable' : 'locked'}`;
  if (feed.steadyMs < FEED_STEADY_MS) return undefined;
  if (truth.controlHeld && truth.stateOnSession) {
    return enabled(actions.land) && enabled(actions.return) ? null : `${truth.vehicle!.name}'s own lease is the session's and its link reaches it, but ${state}`;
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

// While a session names its vehicle, the identity line names it (with its
// endpoint where its name clashes with another's), and a device line names no
// other vehicle as the broadcast device.
function sessionVehicleNamed(s: Snapshot, facts: PageFacts, namesAt: NamesAt, clashes: boolean): string | null | undefined {
  const linked = s.sessionVehicle;
  if (!linked) return undefined;
  const endpoint = linked.remoteTcpPort !== 0 ? `${linked.remoteIp}:${linked.remoteTcpPort}` : null;
  if (linked.agentId !== 0) {
    const title = vehicleTitle(linked.agentId);
    const withEndpoint = endpoint ? texts.vehicleName.atEndpoint.replace('{{title}}', title).replace('{{endpoint}}', endpoint) : null;
    const forms = [...(withEndpoint ? [withEndpoint] : []), ...(clashes ? [] : [title])];
    if (!forms.some((form) => facts.identity.startsWith(`${form} · `))) {
      return `the bay names "${facts.identity}" while the session's vehicle is agent ${linked.agentId}${clashes ? ` at ${endpoint}, whose name another vehicle in the air shares` : ''}`;
    }
  }
  if (!endpoint || facts.device === '') return null;
  const names = namesAt(endpoint);
  return names.length === 0 || names.includes(facts.device)
    ? null
    : `the bay names the broadcast device "${facts.device}" while the session's vehicle is ${names.at(-1)}`;
}
