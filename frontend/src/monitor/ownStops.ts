import type { CorvexLeftCause, CorvexLeftVehicle, CorvexMonitorStopReason } from '../bridge/types';

// This page's Stops and End Sessions, and the vehicles the gateway records as
// left by a Stop or an End Session: one of this page's may have caused such a
// leaving until the gateway's record shows what came of it, whether its answer
// came or not; a leaving none of them could have caused was done from another
// page or client. One whose request ended without an answer could reach the
// gateway only until then: a leaving recorded later is another's.

// The leaving each reason causes; a switch's release is no operator's cut.
const CAUSES: Partial<Record<CorvexMonitorStopReason, CorvexLeftCause>> = { operator: 'stopped', 'session-end': 'session-ended' };

// A Stop that reached the gateway just before the page gave up its request is
// on the gateway's record within this.
export const RECORDED_WITHIN_MS = 1_000;

interface OwnStop {
  handle: OwnStopHandle;
  cause: CorvexLeftCause;
  // The earliest the gateway's clock could read when the Stop reached it;
  // null when the page could not tell the gateway's clock.
  sentAfterMs: number | null;
  // This page's running time when it went, and the link runtime it was sent to (0: none, null: not named).
  sentAtPageMs: number;
  runtimeId: number | null;
  // Once its request ended without an answer: this page's running time then,
  // and the latest the gateway's clock could read then (null: not told).
  ended: { atPageMs: number; arrivedByMs: number | null } | null;
}

export interface OwnStopHandle {
  // Its answer came and was applied, or it was refused: nothing more comes of it.
  settle(): void;
  // Its request ended at `atPageMs` without an answer, the gateway's clock then at most `arrivedByMs`.
  ended(atPageMs: number, arrivedByMs: number | null): void;
}

export interface OwnStops {
  // A Stop of this page goes out.
  begin(reason: CorvexMonitorStopReason, sentAfterMs: number | null, sentAtPageMs: number, runtimeId: number | null): OwnStopHandle;
  // Whether one of this page's Stops may have caused this leaving, which the
  // record shows now; that Stop has then shown what came of it.
  claims(record: CorvexLeftVehicle): boolean;
  // A snapshot asked at `askedAtPageMs` shows the link runtime `runtimeId`
  // (0: none) after its leavings were claimed: a Stop sent to another runtime
  // before then ended it, or found it ended, without a leaving; one that
  // ended unanswered before then has shown all it could. Gives those of them
  // that never reached the gateway: the runtime they were sent to goes on, or
  // a leaving they could not have caused ended it.
  seen(askedAtPageMs: number, runtimeId: number | null): OwnStopHandle[];
}

// The leaving was recorded after the Stop could have reached the gateway.
function recordedTooLateFor(stop: OwnStop, record: CorvexLeftVehicle): boolean {
  const arrivedByMs = stop.ended?.arrivedByMs ?? null;
  return arrivedByMs !== null && record.leftAtMs > arrivedByMs + RECORDED_WITHIN_MS;
}

export function createOwnStops(): OwnStops {
  let stops: OwnStop[] = [];
  let neverArrived: OwnStopHandle[] = [];
  const drop = (stop: OwnStop) => {
    stops = stops.filter((s) => s !== stop);
  };
  return {
    begin(reason, sentAfterMs, sentAtPageMs, runtimeId) {
      const cause = CAUSES[reason];
      const handle: OwnStopHandle = {
        settle: () => stops.filter((s) => s.handle === handle).forEach(drop),
        ended: (atPageMs, arrivedByMs) => {
          for (const stop of stops) if (stop.handle === handle) stop.ended = { atPageMs, arrivedByMs };
        },
      };
      if (cause) stops = [...stops, { handle, cause, sentAfterMs, sentAtPageMs, runtimeId, ended: null }];
      return handle;
    },
    claims(record) {
      const own = stops.filter((s) => s.cause === record.cause && (s.sentAfterMs === null || record.leftAtMs >= s.sentAfterMs));
      // The session it was sent to was cut after it could have arrived: it never did.
      const late = own.filter((s) => recordedTooLateFor(s, record));
      late.forEach(drop);
      neverArrived = [...neverArrived, ...late.map((s) => s.handle)];
      const stop = own.find((s) => !late.includes(s));
      if (!stop) return false;
      drop(stop);
      return true;
    },
    seen(askedAtPageMs, runtimeId) {
      const told = neverArrived;
      neverArrived = [];
      const done = stops.filter((s) => s.ended !== null && s.ended.atPageMs + RECORDED_WITHIN_MS < askedAtPageMs);
      const goesOn = done.filter((s) => runtimeId !== null && runtimeId !== 0 && s.runtimeId === runtimeId);
      const endedOrFound = (s: OwnStop) => runtimeId !== null && s.runtimeId !== null && s.sentAtPageMs < askedAtPageMs && s.runtimeId !== runtimeId;
      stops = stops.filter((s) => !done.includes(s) && !endedOrFound(s));
      return [...told, ...goesOn.map((s) => s.handle)];
    },
  };
}
