import type { CorvexMonitorSnapshot } from '../bridge/types';

// What the page shows of the link ages between the gateway's answers: telemetry
// older than the gateway's own freshness limit is stale, and a gateway that has
// not answered for as long is said to be absent, whatever its last answer held.

// The gateway's limit for fresh telemetry.
export const STALE_LIMIT_MS = 2_500;

// No answer of the gateway has come for longer than the stale limit.
export function gatewaySilent(heardAtMs: number | null, nowMs: number): boolean {
  return heardAtMs !== null && nowMs - heardAtMs > STALE_LIMIT_MS;
}

export interface FeedClock {
  // This page's clock now, and when the held snapshot's answer came.
  nowMs: number;
  heardAtMs: number;
  // The gateway's clock now, when the page can tell it.
  gatewayNowMs: number | null;
}

// The held telemetry's age now: by the gateway's clock when the page can tell
// it, else its age in the answer plus the time since.
export function telemetryAgeNow(snapshot: CorvexMonitorSnapshot, clock: FeedClock): number | null {
  const telemetry = snapshot.vehicleTelemetry;
  if (!telemetry) return null;
  if (clock.gatewayNowMs !== null && snapshot.nowMs !== undefined) return Math.max(0, clock.gatewayNowMs - telemetry.receivedAtMs);
  return (snapshot.telemetryAgeMs ?? 0) + Math.max(0, clock.nowMs - clock.heardAtMs);
}

// The snapshot as it stands now: its telemetry is no longer fresh once older
// than the limit, or once the gateway has gone silent. Gives back the same
// snapshot when nothing changed.
export function agedSnapshot(snapshot: CorvexMonitorSnapshot, clock: FeedClock): CorvexMonitorSnapshot {
  if (!snapshot.telemetryFresh) return snapshot;
  const age = telemetryAgeNow(snapshot, clock);
  const stale = gatewaySilent(clock.heardAtMs, clock.nowMs) || (age !== null && age > STALE_LIMIT_MS);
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
