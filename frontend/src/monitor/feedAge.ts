import type { CorvexMonitorSnapshot } from '../bridge/types';

// What the page shows of the link ages between the gateway's answers: telemetry
// older than the gateway's own freshness limit is stale, and a gateway that has
// not answered for as long is said to be absent, whatever its last answer held.

// The gateway's limit for fresh telemetry.
export const STALE_LIMIT_MS = 2_500;

export interface FeedClock {
  // This page's running time now, and when the gateway made the held snapshot,
  // as far as the page can tell: no earlier than it was asked for, no later
  // than it came. An answer long on its way back tells an old state, so the
  // gateway's silence counts from then.
  nowMs: number;
  madeAtMs: number;
  // Time since it was asked for in which this page itself was held up and
  // could not take the answers that came meanwhile: no silence of the gateway.
  heldUpSinceAskedMs?: number;
  // The page was held up since it was asked for: what it tells is from before
  // the hold-up, and nothing of it is live until the page asks again.
  heldUpSinceAsked?: boolean;
  // The gateway's clock now, when the page can tell it.
  gatewayNowMs: number | null;
}

// The page's own running time since the held answer was made.
const sinceMade = (clock: FeedClock) => Math.max(0, clock.nowMs - clock.madeAtMs);

// No answer made within the stale limit has come, while the page could take one.
export function gatewaySilent(clock: FeedClock | null): boolean {
  return clock !== null && sinceMade(clock) - (clock.heldUpSinceAskedMs ?? 0) > STALE_LIMIT_MS;
}

// The held telemetry's age now: by the gateway's clock when the page can tell
// it, else its age in the answer plus the time since it was made. Time the
// page itself was held up counts: the vehicle went on meanwhile.
export function telemetryAgeNow(snapshot: CorvexMonitorSnapshot, clock: FeedClock): number | null {
  const telemetry = snapshot.vehicleTelemetry;
  if (!telemetry) return null;
  if (clock.gatewayNowMs !== null && snapshot.nowMs !== undefined) {
    return Math.max(0, clock.gatewayNowMs - telemetry.receivedAtMs);
  }
  return (snapshot.telemetryAgeMs ?? 0) + sinceMade(clock);
}

// The snapshot as it stands now: its telemetry is no longer fresh once older
// than the limit, once the gateway has gone silent, or once the page itself
// was held up since it asked for it. Gives back the same snapshot when nothing
// changed.
export function agedSnapshot(snapshot: CorvexMonitorSnapshot, clock: FeedClock): CorvexMonitorSnapshot {
  if (!snapshot.telemetryFresh) return snapshot;
  const age = telemetryAgeNow(snapshot, clock);
  const stale = !!clock.heldUpSinceAsked || gatewaySilent(clock) || (age !== null && age > STALE_LIMIT_MS);
  return stale ? { ...snapshot, telemetryFresh: false } : snapshot;
}

export type SessionWord = 'connected' | 'disconnected' | 'silent';
export type AuthorityWord = 'confirmed' | 'requesting' | 'missing' | 'unconfirmed';
export type TelemetryWord = 'live' | 'stale' | 'waiting';

export interface LinkWords {
  session: SessionWord;
  authority: AuthorityWord;
  telemetry: TelemetryWord;
}

// The link's tags. While the gateway is silent nothing it last said is taken
// as holding: the session and control are unconfirmed and telemetry is stale.
export function linkWords(
  snapshot: Pick<CorvexMonitorSnapshot, 'peerReady' | 'authorityState' | 'telemetryFresh' | 'vehicleTelemetry'> | null,
  silent: boolean,
): LinkWords {
  const telemetry: TelemetryWord = !snapshot?.vehicleTelemetry
    ? 'waiting'
    : snapshot.peerReady && snapshot.telemetryFresh && !silent
      ? 'live'
      : 'stale';
  if (silent && snapshot) {
    return { session: 'silent', authority: snapshot.authorityState === 'CONTROLLER' ? 'unconfirmed' : 'missing', telemetry };
  }
  const authority: AuthorityWord =
    snapshot?.authorityState === 'CONTROLLER' ? 'confirmed' : snapshot?.authorityState === 'REQUESTING' ? 'requesting' : 'missing';
  return { session: snapshot?.peerReady ? 'connected' : 'disconnected', authority, telemetry };
}
