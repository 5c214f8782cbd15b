import { endpointText, type Operation, type Snapshot } from './operations';
import type { VehicleSlot } from './vehicle';
import type { RelayedConnection } from './relay';
import type { World } from './world';

// What the runner knows of the vehicles from its own record, never from a
// page's rules: each vehicle's own word on its flight, when its state could
// reach a station, when a link connection through its relay was open, what the
// runner asked and which vehicle the gateway's answers named as the session's.

// Bounds, each from the rule it stands for:
// a second of state at the vehicles' 10 Hz: the gateway has taken a report in;
export const REPORTED_MS = 1_000;
// the gateway has a link's end within this of the connection's close, and a page's next poll after it;
export const LEFT_SETTLED_MS = 1_500;
// the gateway keeps this many vehicles left without it, the oldest going first;
const LEFT_KEPT = 32;
// the gateway calls state stale after 1 s without it and a page polls twice a
// second: this long without state no page may call it live, and this long with
// it every page that shows the session calls it live;
export const STATE_SETTLED_MS = 2_500;
// a vehicle tells of a lease's end within its check period, and the gateway
// drains it within a tick or two: this long after every lease ended, or every
// link connection closed, no station has control or link.
const GONE_SETTLED_MS = 1_500;

// A vehicle in the air without this station, and where the station last reached it.
export interface LeftVehicle {
  vehicle: VehicleSlot;
  endpoint: string;
  // When the last link connection to it closed.
  since: number;
}

// The runner's own record of an Acknowledge pressed for a vehicle left at an endpoint.
export interface Acknowledged {
  vehicle: VehicleSlot;
  endpoint: string;
  at: number;
}

const reaches = (vehicle: VehicleSlot, endpoint: string | null | undefined) => !!endpoint && vehicle.endpoints.includes(endpoint);

// When the vehicle's current time off the ground began, by its own word at `at`.
export function airborneSince(vehicle: VehicleSlot, at: number): number {
  let since = -Infinity;
  for (const fact of vehicle.flight) {
    if (fact.at > at) break;
    const airborne = fact.armed || fact.mode !== 'landed';
    if (!airborne) since = Infinity;
    else if (since === Infinity || since === -Infinity) since = fact.at;
  }
  return since;
}

// The newest of the gateway's answers that named the vehicle as the session's
// with its link up, answered in [from, to]; at `endpoint` only, when given.
function namedAsSession(world: World, vehicle: VehicleSlot, from: number, to: number, endpoint?: string): Operation | null {
  const named = (e: string | null | undefined) => (endpoint === undefined ? reaches(vehicle, e) : e === endpoint);
  return world.log.newestOverlapping(from, to, (o) => o.doneAt !== null && o.doneAt >= from && o.doneAt <= to && !!o.seen?.linkUp && named(o.seen.sessionEndpoint));
}

// Whether the gateway has had a report of the vehicle in the air in [from, to]:
// its state flowed for a second while a link connection to it was open, and
// the gateway's answers named it as the session's vehicle with the link up then.
// At `endpoint` only, when given: through connections to that address, named there.
export function reportedInAir(world: World, vehicle: VehicleSlot, from: number, to: number, endpoint?: string): boolean {
  const links = vehicle.relay.connections.filter((c) => endpoint === undefined || vehicle.endpointOf(c) === endpoint);
  for (const flow of vehicle.stateFlows) {
    for (const link of links) {
      const start = Math.max(from, flow.from, link.openedAt);
      const end = Math.min(to, flow.to ?? Infinity, link.closedAt ?? Infinity);
      if (end - start >= REPORTED_MS && namedAsSession(world, vehicle, start, end, endpoint)) return true;
    }
  }
  return false;
}

// Whether the station had a session with the vehicle over this connection:
// a connect was answered with the session's handshake confirmed while it was
// open. A hello the vehicle got after its connect gave up is no session.
export const sessionConfirmedOver = (world: World, vehicle: VehicleSlot) => (c: RelayedConnection) =>
  world.log.overlapping(c.openedAt, c.closedAt ?? Infinity, (o) =>
    o.route === 'connect' && o.status === 200 && o.doneAt !== null && o.doneAt >= c.openedAt && o.doneAt <= (c.closedAt ?? Infinity) && o.seen?.sessionEndpoint === vehicle.endpointOf(c),
  ).length > 0;

// Where and when the station last had the vehicle, once no link connection to
// it is open: the last connection it had a session over (`reached`; one whose
// handshake was never confirmed leaves it as it was, and the gateway's record
// with it), at the address that connection was dialled at. The gateway
// records each endpoint's leaving apart, so an earlier one at the vehicle's
// other address says nothing of this one.
export function lastLink(vehicle: Pick<VehicleSlot, 'relay' | 'endpointOf'>, reached: (c: RelayedConnection) => boolean): { endpoint: string; since: number } | null {
  const connections = vehicle.relay.connections;
  if (connections.length === 0 || connections.some((c) => c.closedAt === null)) return null;
  const carried = connections.filter(reached);
  const last = (carried.length > 0 ? carried : connections).reduce((a, b) => (b.closedAt! > a.closedAt! ? b : a));
  return { endpoint: vehicle.endpointOf(last), since: last.closedAt! };
}

// A vehicle left in the air, whether or not it still is: no link connection
// open, the gateway had a report of it in the air at the endpoint it last had
// it before that connection closed, and its own word says it was still in the air then.
function leftInAir(world: World, vehicle: VehicleSlot): LeftVehicle | null {
  const last = lastLink(vehicle, sessionConfirmedOver(world, vehicle));
  if (!last || !vehicle.airborneAt(last.since)) return null;
  if (!reportedInAir(world, vehicle, airborneSince(vehicle, last.since), last.since, last.endpoint)) return null;
  return { vehicle, ...last };
}

// The same for a vehicle of an earlier set-up, whose record no longer changes.
const retiredLeft = new WeakMap<VehicleSlot, LeftVehicle | null>();
function leftWhenRetired(world: World, vehicle: VehicleSlot): LeftVehicle | null {
  if (!retiredLeft.has(vehicle)) retiredLeft.set(vehicle, leftInAir(world, vehicle));
  return retiredLeft.get(vehicle)!;
}

// The vehicles in the air without this station at `now`: each one's own word
// says it is off the ground, no link connection to it has been open for a
// while, the gateway had a report of it in the air before it was left, the
// operator has not acknowledged it since the station last had it, and fewer
// vehicles than the gateway keeps were left after it (of earlier set-ups too).
// Those behind a held or stalled relay, where the station's word is not yet
// settled, are `unsettled`: not judged, and counted so.
export function leftInAirNow(world: World, now: number, acknowledged: readonly Acknowledged[]): { left: LeftVehicle[]; unsettled: LeftVehicle[] } {
  // An Acknowledge holds until the station has had the vehicle again, with a
  // report of it in the air: a connect that never got that far leaves it as it was.
  const holds = (a: Acknowledged, l: LeftVehicle) => a.at >= l.since || !reportedInAir(world, l.vehicle, a.at, l.since);
  const unacknowledged = (l: LeftVehicle) => !acknowledged.some((a) => a.vehicle === l.vehicle && a.endpoint === l.endpoint && holds(a, l));
  const everLeft = [...world.retired.map((v) => leftWhenRetired(world, v)), ...world.vehicles.map((v) => leftInAir(world, v))]
    .filter((l): l is LeftVehicle => l !== null && unacknowledged(l));
  const due = everLeft.filter(
    (l) =>
      world.vehicles.includes(l.vehicle) &&
      l.vehicle.airborneAt(now) &&
      now - l.since >= LEFT_SETTLED_MS &&
      everLeft.filter((other) => other.since > l.since).length < LEFT_KEPT,
  );
  const unsettled = (l: LeftVehicle) => l.vehicle.cut || l.vehicle.relay.writesStalled;
  return { left: due.filter((l) => !unsettled(l)), unsettled: due.filter(unsettled) };
}

// Whether the session's vehicle at `endpoint` is in the air with the
// gateway's report of it: its own word says so, and the gateway had a report
// since it took off, on the link connection open now (`reported`) or only on
// an earlier one (`unreported`). Until the session's own report the gateway
// keeps an earlier leaving of it at that endpoint, and a page names it by that.
export function linkedInAir(world: World, vehicle: VehicleSlot, endpoint: string, now: number): 'reported' | 'unreported' | null {
  if (!vehicle.airborneAt(now) || !vehicle.linkedAt(now)) return null;
  const since = airborneSince(vehicle, now);
  const current = vehicle.relay.connections.filter((c) => c.openedAt <= now && vehicle.endpointOf(c) === endpoint).at(-1);
  if (current && reportedInAir(world, vehicle, Math.max(since, current.openedAt), now, endpoint)) return 'reported';
  return reportedInAir(world, vehicle, since, now) ? 'unreported' : null;
}

// Whether another of these vehicles goes by the same agent id at another
// endpoint, so that its name alone does not tell them apart: those a page
// surely knows of (the session's and those in the air without this station).
export function nameClashes(vehicle: VehicleSlot, known: readonly VehicleSlot[]): boolean {
  return known.some((v) => v !== vehicle && v.agentId === vehicle.agentId);
}

// The vehicle the gateway's last answer named as the session's, if it is one of the run's.
export function gatewaySessionVehicle(world: World): VehicleSlot | null {
  const seen = world.log.lastObservationBefore(Date.now())?.seen;
  return (seen && seen.sessionId !== 0 ? world.vehicleAt(seen.sessionEndpoint) : undefined) ?? null;
}

// No vehicle has granted a lease that has not run out, for a while: no station has control.
export function controlGone(world: World, now: number): boolean {
  const held = (v: VehicleSlot, t: number) => {
    const lease = v.leaseAt(t);
    return !!lease && lease.session !== null && lease.expiresAt >= t;
  };
  return world.vehicles.every((v) => !held(v, now) && !held(v, now - GONE_SETTLED_MS));
}

// No link connection to any vehicle has been open for a while, as the gateway could know: no station has a link.
export function linkGone(world: World, now: number): boolean {
  return world.vehicles.every((v) => !v.linkKnownAt(now) && !v.linkKnownAt(now - GONE_SETTLED_MS));
}

// The session to the vehicle that should be up now, with its state fresh and
// its link up: confirmed by a connect, its vehicle running, publishing and
// reachable since, its connections through the relay all still open, and no
// start or stop since.
export function sessionDueUp(world: World, s: Snapshot): VehicleSlot | null {
  const endpoint = endpointText(s.sessionVehicle);
  const vehicle = world.vehicleAt(endpoint);
  if (!s.runtimeStarted || s.sessionId === 0 || !vehicle) return null;
  const confirmed = world.log.latest(
    ['connect'],
    (o) => o.status === 200 && o.seen?.sessionId === s.sessionId && o.seen.sessionEndpoint === endpoint,
  );
  if (!confirmed) return null;
  const restarted = world.log.latest(['start', 'stop', 'exit'], (o) => o.sentAt >= confirmed.sentAt) !== null;
  if (restarted || vehicle.startedAt >= confirmed.sentAt || !vehicle.publishing || vehicle.cut) return null;
  if (vehicle.relay.connections.some((c) => c.closedAt !== null && c.closedAt >= confirmed.sentAt)) return null;
  return vehicle;
}

// What the runner knows, at `now`, of the session a snapshot names: for
// judging what a page shows of it.
export interface SessionTruth {
  // The vehicle at the session's endpoint, if it is one of the run's.
  vehicle: VehicleSlot | null;
  // How long its state has flowed without a break, or been silent, by the runner's clock.
  stateFlowedMs: number;
  stateSilentMs: number;
  // Whether the session should be up with fresh state (see sessionDueUp).
  dueUp: boolean;
  // Whether the vehicle's state has flowed a while since the session said hello to it: the gateway has had some.
  stateOnSession: boolean;
  // Whether the vehicle's own lease is the session's, with time to run, and its link reaches it.
  controlHeld: boolean;
  controlGone: boolean;
  linkGone: boolean;
  // How long no link connection to its vehicle has been open as the gateway could know (0 while one is).
  linkClosedMs: number;
}

// How long no link connection to the vehicle has been open as the gateway could know; 0 while one is.
function linkClosedFor(vehicle: VehicleSlot, now: number): number {
  const connections = vehicle.relay.connections.filter((c) => c.openedAt <= now);
  if (connections.length === 0) return Infinity;
  if (connections.some((c) => c.closeTold === null || c.closeTold > now)) return 0;
  return now - Math.max(...connections.map((c) => c.closeTold!));
}

// A lease counts as held while it has at least this long to run: a command sent now arrives before it could lapse.
const LEASE_MARGIN_MS = 500;

export function sessionTruth(world: World, s: Snapshot, now: number): SessionTruth {
  const vehicle = s.sessionId !== 0 ? (world.vehicleAt(endpointText(s.sessionVehicle)) ?? null) : null;
  const flowing = vehicle?.stateFlowingSince(now) ?? null;
  const silent = vehicle?.stateSilentSince(now) ?? null;
  const lease = vehicle?.leaseAt(now);
  const hello = vehicle ? [...vehicle.arrivals].reverse().find((a) => a.kind === 'hello' && a.session === s.sessionId) : undefined;
  const flowedSince = (from: number) =>
    !!vehicle && vehicle.stateFlows.some((f) => Math.min(now, f.to ?? Infinity) - Math.max(from, f.from) >= REPORTED_MS);
  return {
    vehicle,
    stateFlowedMs: flowing === null ? 0 : now - flowing,
    stateSilentMs: silent === null ? 0 : now - silent,
    dueUp: !!vehicle && sessionDueUp(world, s) === vehicle,
    stateOnSession: !!hello && flowedSince(hello.at),
    controlHeld:
      !!vehicle &&
      vehicle.reachable &&
      vehicle.connectionKept(s.sessionId) &&
      lease?.session === s.sessionId &&
      lease.expiresAt >= now + LEASE_MARGIN_MS,
    controlGone: controlGone(world, now),
    linkGone: linkGone(world, now),
    linkClosedMs: vehicle ? linkClosedFor(vehicle, now) : 0,
  };
}
