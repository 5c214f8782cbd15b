import type { FlightCommand } from './gatewayWire';
import { endpointText } from './operations';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

// A take-off to 2.5 m at 2 m/s hovers within this.
const TAKEOFF_MS = 5_000;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A vehicle that flies for a step: when the session has it, control is
// asked for unless held, and it takes off unless its own record says it is in
// the air, until it says it hovers. What was done, for the step's outcome.
export async function takeOff(world: World, vehicle: VehicleSlot, send: (command: FlightCommand) => Promise<{ text: string }>): Promise<string> {
  const held = await world.snapshot();
  if (!held || world.vehicleAt(endpointText(held.sessionVehicle)) !== vehicle || !held.peerReady) return '';
  const done: string[] = [];
  if (!held.canSendCommands) done.push(`authority ${(await world.log.call('A', 'authority/request')).status}`);
  if (vehicle.airborneAt(Date.now())) return done.map((d) => `${d}; `).join('');
  done.push(`takeoff ${(await send({ kind: 'takeoff' })).text}`);
  const deadline = Date.now() + TAKEOFF_MS;
  while (vehicle.flight.at(-1)?.mode !== 'hovering' && Date.now() < deadline) await pause(50);
  return done.map((d) => `${d}; `).join('');
}

