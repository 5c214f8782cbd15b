import { freeUdpPort } from '../harness';
import type { FlightCommand } from './gatewayWire';
import { airborneSince, reportedInAir } from './known';
import { endpointText } from './operations';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

// A take-off to 2.5 m at 2 m/s hovers within this.
const TAKEOFF_MS = 5_000;

// A Land or Return counts as sent with control held only while the lease has
// at least this long to run: it has to arrive before the lease could lapse.
const LEASE_MARGIN_MS = 500;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

// The vehicle a Land or Return sent now must reach within the bound: the
// session's, with the link up and control held by the gateway's word, its
// relay passing, its connection the session's and its own lease the
// session's with time to run; null when there is none.
export async function recoveryDue(world: World): Promise<VehicleSlot | null> {
  const before = await world.snapshot();
  const vehicle = world.vehicleAt(endpointText(before?.sessionVehicle));
  const now = Date.now();
  const lease = vehicle?.leaseAt(now);
  const held =
    !!before &&
    before.canSendCommands &&
    before.linkState === 'UP' &&
    !!vehicle &&
    vehicle.reachable &&
    !vehicle.relay.writesStalled &&
    vehicle.connectionKept(before.sessionId) &&
    lease?.session === before.sessionId &&
    lease.expiresAt >= now + LEASE_MARGIN_MS;
  return held ? vehicle! : null;
}

// A vehicle that flies for a step: when the session has it, control is
// asked for unless held, and it takes off unless its own record says it is in
// the air and not on its way down, until it says it hovers. What was done,
// for the step's outcome.
export async function takeOff(world: World, vehicle: VehicleSlot, send: (command: FlightCommand) => Promise<{ text: string }>): Promise<string> {
  const held = await world.snapshot();
  if (!held || world.vehicleAt(endpointText(held.sessionVehicle)) !== vehicle || !held.peerReady) return '';
  const done: string[] = [];
  if (!held.canSendCommands) done.push(`authority ${(await world.log.call('A', 'authority/request')).status}`);
  if (vehicle.airborneAt(Date.now()) && vehicle.flight.at(-1)?.mode !== 'landing') return done.map((d) => `${d}; `).join('');
  done.push(`takeoff ${(await send({ kind: 'takeoff' })).text}`);
  const deadline = Date.now() + TAKEOFF_MS;
  while (vehicle.flight.at(-1)?.mode !== 'hovering' && Date.now() < deadline) await pause(50);
  return done.map((d) => `${d}; `).join('');
}


// A session with the vehicle is up within this of the connect's answer.
const LINKED_MS = 10_000;
// The gateway has a report of a vehicle in the air within this, the runner reading its snapshots meanwhile.
const REPORT_WAITED_MS = 3_000;

// The operator's client starts a runtime for `target` (its state by UDP) and
// connects, as the page's manual entry does; whether a snapshot then names it
// as the session's vehicle with the link up.
export async function linkVehicle(world: World, target: VehicleSlot): Promise<boolean> {
  const [ip, port] = target.endpoint.split(':');
  const config = { ...world.defaults, udpBindPort: await freeUdpPort(), udpTargetPort: 0, tcpListenPort: 0, remoteIp: ip, remoteTcpPort: Number(port), agentId: target.agentId };
  const started = await world.log.call('A', 'start', config, target.name, { meant: target.endpoint, config });
  await world.log.call('A', 'connect', undefined, target.name, { dialled: target.endpoint, dialSince: started.sentAt });
  const deadline = Date.now() + LINKED_MS;
  for (;;) {
    const held = await world.snapshot();
    if (held?.peerReady && endpointText(held.sessionVehicle) === target.endpoint) return true;
    if (Date.now() > deadline) return false;
    await pause(100);
  }
}

// Reads the gateway's snapshots until it has had a report of the vehicle in
// the air on its session; whether it has.
export async function reportedFlying(world: World, vehicle: VehicleSlot): Promise<boolean> {
  const deadline = Date.now() + REPORT_WAITED_MS;
  const reported = () => vehicle.airborneAt(Date.now()) && reportedInAir(world, vehicle, airborneSince(vehicle, Date.now()), Date.now(), vehicle.endpoint);
  while (!reported() && Date.now() < deadline) {
    await world.snapshot();
    await pause(200);
  }
  return reported();
}

// A vehicle fit to fly for a step: running, its publisher going, its link
// not held. A step that needs one brings its vehicle there: started again,
// resumed, its publisher and link let go.
export const fitToFly = (v: VehicleSlot) => v.status === 'alive' && !v.stalled && !v.cut && !v.relay.writesStalled;

export async function makeFitToFly(v: VehicleSlot): Promise<void> {
  if (v.status === 'dead') await v.start();
  if (v.status === 'paused') await v.resume();
  if (v.cut) v.forward();
  await v.setStalled('cut', false);
  await v.setStalled('stall', false);
}
