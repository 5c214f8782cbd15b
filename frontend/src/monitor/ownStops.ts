import type { CorvexLeftCause, CorvexLeftVehicle, CorvexMonitorStopReason } from '../bridge/types';

// This page's Stops and End Sessions, and the vehicles the gateway records as
// left by a Stop or an End Session: one of this page's may have caused such a
// leaving until the gateway's record shows what came of it, whether its answer
// came or not; a leaving none of them could have caused was done from another
// page or client.

// The leaving each reason causes; a switch's release is no operator's cut.
const CAUSES: Partial<Record<CorvexMonitorStopReason, CorvexLeftCause>> = { operator: 'stopped', 'session-end': 'session-ended' };

interface OwnStop {
  cause: CorvexLeftCause;
  // The earliest the gateway's clock could read when the Stop reached it;
  // null when the page could not tell the gateway's clock.
  sentAfterMs: number | null;
  // This page's running time when it went, and the link runtime it was sent to (0: none, null: not named).
  sentAtPageMs: number;
  runtimeId: number | null;
}

export interface OwnStops {
  // A Stop of this page goes out. Settle it once its answer came and was
  // applied, or it was refused: nothing more comes of it then.
  begin(reason: CorvexMonitorStopReason, sentAfterMs: number | null, sentAtPageMs: number, runtimeId: number | null): { settle(): void };
  // Whether one of this page's Stops may have caused this leaving, which the
  // record shows now; that Stop has then shown what came of it.
  claims(record: CorvexLeftVehicle): boolean;
  // A snapshot asked at `askedAtPageMs` shows the link runtime `runtimeId`
  // (0: none) after its leavings were claimed: a Stop sent to another runtime
  // before then ended it, or found it ended, without a leaving.
  seen(askedAtPageMs: number, runtimeId: number | null): void;
}

export function createOwnStops(): OwnStops {
  let stops: OwnStop[] = [];
  const drop = (stop: OwnStop) => {
    stops = stops.filter((s) => s !== stop);
  };
  return {
    begin(reason, sentAfterMs, sentAtPageMs, runtimeId) {
      const cause = CAUSES[reason];
      if (!cause) return { settle: () => {} };
      const stop: OwnStop = { cause, sentAfterMs, sentAtPageMs, runtimeId };
      stops = [...stops, stop];
      return { settle: () => drop(stop) };
    },
    claims(record) {
      const stop = stops.find((s) => s.cause === record.cause && (s.sentAfterMs === null || record.leftAtMs >= s.sentAfterMs));
      if (!stop) return false;
      drop(stop);
      return true;
    },
    seen(askedAtPageMs, runtimeId) {
      if (runtimeId === null) return;
      stops = stops.filter((s) => s.runtimeId === null || s.sentAtPageMs >= askedAtPageMs || s.runtimeId === runtimeId);
    },
  };
}
