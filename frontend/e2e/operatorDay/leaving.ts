import { REPORTED_MS, type LeftVehicle } from './known';
import type { Client, Operation } from './operations';
import type { World } from './world';

// How the station came to leave a vehicle in the air, by the runner's own
// record: which side ended its last link connection and what was asked of the
// gateway then. The gateway's words for it are one of these causes.

type Cause = 'released' | 'link-lost' | 'stopped' | 'session-ended' | 'exited' | 'aborted';

export interface Leaving {
  // The causes the runner's record allows; empty when it tells none.
  causes: Set<Cause>;
  // Whether the gateway's last report had it in the air (not only armed);
  // null when its state changed too near that report to tell.
  inAir: boolean | null;
  // Who asked for the Stop or the end of session that left it, for those causes.
  by: Set<Client>;
}

// The link's close follows the answer of the request that ended it by up to a
// few seconds (the runtime ends an operation of its own first, a connect
// under way), and that request began at most this much before the close.
export const CLOSE_FOLLOWS_MS = 5_000;
const ASKED_BEFORE_MS = 12_000;
// A request that may have ended the link: a Stop, a start or a connect the gateway took, or the program's end.
const mayEnd = (o: Operation) => o.route === 'stop' || o.route === 'exit' || ((o.route === 'start' || o.route === 'connect') && (o.status === 200 || o.doneAt === null));

// The cause a Stop gives, by the reason its body names (none: the operator's).
function stopCause(o: Operation): Cause {
  const reason = /"reason"\s*:\s*"([\w-]+)"/.exec(o.detail)?.[1];
  if (reason === 'session-end') return 'session-ended';
  if (reason === 'switch') return 'released';
  return 'stopped';
}

export function leavingOf(world: World, left: LeftVehicle): Leaving {
  const { vehicle, since } = left;
  const causes = new Set<Cause>();
  const by = new Set<Client>();
  const last = vehicle.relay.connections.filter((c) => c.closedAt === since && vehicle.endpointOf(c) === left.endpoint);
  const closedBy = new Set(last.map((c) => c.closedBy));
  // The relay or the vehicle ended it: the link was lost.
  if (closedBy.has('relay') || closedBy.has('vehicle')) causes.add('link-lost');
  if (closedBy.has('gateway')) {
    // The gateway ended a link it could no longer reach (held or stalled writes past its limits).
    const unreachable = vehicle.outages.some((o) => (o.why === 'held' || o.why === 'stalled' || o.why === 'paused') && o.from <= since && (o.to ?? Infinity) >= since - REPORTED_MS);
    if (unreachable) causes.add('link-lost');
  }
  const askedToEnd = (o: Operation) => {
    if (o.route === 'stop') {
      causes.add(stopCause(o));
      by.add(o.client);
    } else if (o.route === 'start' || o.route === 'connect') {
      causes.add('released');
    } else if (o.route === 'exit') {
      // Its own exit, or the program's end without one (killed outright).
      causes.add(o.detail === 'kill' ? 'aborted' : 'exited');
    }
  };
  // The gateway ended it, or the vehicle did on the station's goodbye, as asked.
  if (closedBy.has('gateway') || closedBy.has('vehicle')) {
    world.log.overlapping(since - ASKED_BEFORE_MS, since, (o) => mayEnd(o) && (o.doneAt ?? Infinity) >= since - CLOSE_FOLLOWS_MS && o.sentAt <= since).forEach(askedToEnd);
  }
  // A close the relay held from the gateway reached it only when the hold
  // ended: what the gateway took meanwhile left the vehicle as far as it knew.
  const toldLate = last.filter((c) => c.closeTold !== null && c.closeTold > since);
  if (toldLate.length > 0) {
    const told = Math.max(...toldLate.map((c) => c.closeTold!));
    world.log.overlapping(since, told, (o) => mayEnd(o) && o.sentAt >= since && o.sentAt <= told).forEach(askedToEnd);
  }
  return { causes, inAir: inAirAt(left), by };
}

// Whether its own word had it in the air (any mode but landed) through the
// last second before it was left, when the gateway took its last report.
function inAirAt({ vehicle, since }: LeftVehicle): boolean | null {
  const at = vehicle.flightAt(since);
  const before = vehicle.flightAt(since - REPORTED_MS);
  if (!at || !before) return null;
  const inAir = (mode: string) => mode !== 'landed';
  return inAir(at.mode) === inAir(before.mode) ? inAir(at.mode) : null;
}
