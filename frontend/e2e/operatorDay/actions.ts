import type { FlightCommand, MonitorConfig } from './gatewayWire';
import { freeUdpPort } from '../harness';
import { endpointText, refusedAtOnce, type Client, type Operation } from './operations';
import type { PageMode } from './page';
import { vehicleTitle } from './pageReading';
import {
  acknowledgeLeft,
  connectDevice,
  connectManual,
  endSession,
  focusEntry,
  landDuringSwitch,
  reloadPage,
  secondLook,
  stopDuringConnect,
  type Recovery,
} from './pageSteps';
import { fitToFly, recoveryDue, takeOff } from './flight';
import { stallWrites } from './writeStall';
import { clockStepped, feedStopped, feedTrapped, gatewayRestart, heldGoTo, heldRecovery, lateAnswer, lostCommand } from './pageNetwork';
import { endedElsewhere, goToOnStalledLink, overriddenByAnother, recoveryOnCutLink, recoveryThroughSlowClients } from './pageCommands';
import type { SlowMode } from './slowClients';
import type { VehicleSlot } from './vehicle';
import type { Device, World } from './world';

// What a step will do, drawn before it runs: a text for the report and the run itself.
export interface Prepared {
  detail: string;
  run(): Promise<string>;
}

// One row of the action table: how likely it is, when it can be chosen, and
// what it does. Weights and preconditions read only the runner's intent, so a
// seed chooses the same steps however the programs answered.
export interface Action {
  name: string;
  weight(world: World): number;
  when(world: World): boolean;
  prepare(world: World, client: Client): Prepared;
  kind: StepKind;
  // Chosen only while the page watches.
  needsPage?: boolean;
}

// What a step is, as the run's coverage counts neighbours: the operator's own
// request, what the operator does on the page, a second client's request
// beside it, a new set-up of vehicles, or a fault.
export type StepKind = 'operator' | 'page' | 'second client' | 'set-up' | 'fault';
export const STEP_KINDS: StepKind[] = ['operator', 'page', 'second client', 'set-up', 'fault'];

// Faults are planned under or over the 3 s control lease.
const SHORT_FAULT_MS: [number, number] = [500, 2_000];
const LONG_FAULT_MS: [number, number] = [3_500, 6_000];
const FEATURE_NAMES = ['camera', 'lidar', 'mapping', 'no-such-feature'];

const outcome = (o: Operation) => `${o.route} ${o.status}${o.error ? ` ${o.error}` : ''}`;

type Target = { name: string; endpoint: string; key: () => string; displayName: () => string; agentId: number };
const vehicleTarget = (v: VehicleSlot): Target => ({
  name: v.name,
  endpoint: v.endpoint,
  key: () => v.deviceKey,
  displayName: () => v.displayName,
  agentId: v.agentId,
});
const deviceTarget = (d: Device): Target => ({ name: d.name, endpoint: d.endpoint, key: () => d.key, displayName: () => d.displayName, agentId: d.agentId });
const deviceNamed = (world: World, name: 'silent' | 'gone') => deviceTarget(world.devices.find((d) => d.name === name)!);

// The operator dials a target: a vehicle becomes the one meant to be linked,
// whose control is to be asked for again; a device that is no vehicle leaves
// the session as it was.
function dialIntent(world: World, target: Target): void {
  const vehicle = world.vehicleAt(target.endpoint);
  if (!vehicle) return;
  world.intent.linked = vehicle;
  world.intent.control = false;
  world.intent.lost = false;
}

// A vehicle, rather the linked one: faults matter most where the operator works.
function faultVehicle(world: World, which: (v: VehicleSlot) => boolean): VehicleSlot {
  const candidates = world.vehicles.filter(which);
  const linked = world.intent.linked;
  if (linked && candidates.includes(linked) && world.random.chance(0.6)) return linked;
  return world.random.pick(candidates);
}

// Connect targets: the linked vehicle, another one, one that is gone, or one that never answers.
function connectTarget(world: World): Target {
  const linked = world.intent.linked;
  const others = world.vehicles.filter((v) => v !== linked && v.status !== 'dead');
  const dead = world.vehicles.filter((v) => v.status === 'dead');
  const kind = world.random.weighted(['linked', 'other', 'gone', 'silent'] as const, (k) => ({ linked: 6, other: 2, gone: 1, silent: 0.5 })[k]);
  if (kind === 'linked' && linked) return vehicleTarget(linked);
  if ((kind === 'other' || kind === 'linked') && others.length > 0) return vehicleTarget(world.random.pick(others));
  if (kind === 'gone') {
    const gone = world.devices.find((d) => d.name === 'gone')!;
    return dead.length > 0 && world.random.chance(0.5) ? vehicleTarget(world.random.pick(dead)) : deviceTarget(gone);
  }
  if (kind === 'silent') return deviceNamed(world, 'silent');
  return vehicleTarget(world.random.pick(world.vehicles));
}

// Targets of the page's own connects: rather a device that never answers, so
// that the page's operation runs for seconds while the operator works.
function pageConnectTarget(world: World): Target {
  const linked = world.intent.linked;
  const others = world.vehicles.filter((v) => v !== linked && v.status !== 'dead');
  const kind = world.random.weighted(['silent', 'other', 'linked', 'gone'] as const, (k) => ({ silent: 3, other: 3, linked: 1, gone: 1 })[k]);
  if (kind === 'silent') return deviceNamed(world, 'silent');
  if (kind === 'gone') return deviceNamed(world, 'gone');
  if (kind === 'linked' && linked) return vehicleTarget(linked);
  return vehicleTarget(others.length > 0 ? world.random.pick(others) : world.random.pick(world.vehicles));
}

// What the operator presses on the page while its connect runs: Land, Return, or nothing.
const pageRecovery = (world: World): Recovery | null => world.random.weighted(['land', 'return', null] as const, (r) => (r === null ? 1 : 2));

// The runtime's own side of the configuration, by the runner's record of the
// last start answered: what a connect with a configuration must keep, and the
// start it comes from (null: the defaults, before any start).
function runtimeSide(world: World): { config: MonitorConfig; from: Operation | null } {
  const start = world.log.latest(['start'], (o) => o.status === 200 && o.config !== null);
  return { config: start?.config ?? world.defaults, from: start };
}

// Another runtime side than the running one's, drawn before the step runs:
// which field differs, and the configuration with it changed.
function otherSide(world: World): { field: string; of: (side: MonitorConfig) => MonitorConfig } {
  const field = world.random.pick(['udpTargetPort', 'tcpListenPort', 'nodeName', 'sharedSecret'] as const);
  const of = (side: MonitorConfig): MonitorConfig => {
    if (field === 'nodeName') return { ...side, nodeName: `${side.nodeName}_other` };
    if (field === 'sharedSecret') return { ...side, sharedSecret: `${side.sharedSecret}x` };
    return { ...side, [field]: ((side[field] + 1) % 60_000) + 1 };
  };
  return { field, of };
}

// The runtime's configuration. Its UDP port is one the system handed out, so
// that state goes by UDP as with the page's defaults, or 0, which leaves the
// vehicle no UDP route back: state then goes over the link, through the relay.
async function runtimeConfig(world: World, target: Target | null, stateOverLink: boolean): Promise<MonitorConfig> {
  const [ip, port] = target ? target.endpoint.split(':') : ['', '0'];
  return {
    ...world.defaults,
    udpBindPort: stateOverLink ? 0 : await freeUdpPort(),
    udpTargetPort: 0,
    tcpListenPort: 0,
    remoteIp: ip,
    remoteTcpPort: Number(port),
    agentId: target?.agentId ?? world.defaults.agentId,
  };
}

async function select(world: World, client: Client, target: Target): Promise<Operation> {
  return world.log.call(client, 'discovered/select', { deviceId: target.key() }, target.name, { meant: target.endpoint });
}

// What a connect after the selection `chosen` dials: its target, unless the
// selection was refused (a device not yet or no longer listed), which leaves
// the configured endpoint to be dialled.
const dialledAfter = (chosen: Operation, target: Target) =>
  refusedAtOnce(chosen) ? {} : { dialled: target.endpoint, dialSince: chosen.sentAt };

// A selection of the target and a connect, as one client.
async function selectAndConnect(world: World, client: Client, target: Target): Promise<string> {
  const chosen = await select(world, client, target);
  const connected = await world.log.call(client, 'connect', undefined, target.name, dialledAfter(chosen, target));
  return `${outcome(chosen)}; ${outcome(connected)}`;
}

// A flight command; a Land or Return sent with the link up and control held is
// noted, so that its arrival at the vehicle is checked (on a link whose writes
// wait, it comes when what waited ahead of it has gone).
async function sendCommand(world: World, client: Client, command: FlightCommand): Promise<{ operation: Operation; text: string }> {
  const recovery = command.kind === 'land' || command.kind === 'return';
  const vehicle = recovery ? await recoveryDue(world) : null;
  const held = vehicle !== null;
  const sent = await world.log.call(client, 'commands', command, command.kind);
  if (vehicle) world.expectations.push({ operation: sent, vehicle });
  return { operation: sent, text: `${outcome(sent)}${held ? ' (with control held)' : ''}` };
}

const command = async (world: World, client: Client, flight: FlightCommand) => (await sendCommand(world, client, flight)).text;

// Waits until a fault's planned length is up.
async function faultLength(world: World, key: string): Promise<void> {
  const end = world.intent.faultEnds.get(key) ?? 0;
  world.intent.faultEnds.delete(key);
  const left = end - Date.now();
  if (left > 0) await new Promise((r) => setTimeout(r, left));
}

// The operator asks for control again once a fault on the linked vehicle has taken it.
function controlTaken(world: World, vehicle: VehicleSlot): void {
  if (vehicle !== world.intent.linked) return;
  world.intent.control = false;
  world.intent.lost = true;
}

function planFault(world: World, vehicle: VehicleSlot, key: string, ranges: { short: [number, number]; long: [number, number] }): string {
  const long = world.random.chance(0.5);
  if (long) controlTaken(world, vehicle);
  const [low, high] = long ? ranges.long : ranges.short;
  const length = world.random.int(low, high);
  world.intent.faultEnds.set(key, Date.now() + length);
  return `${length} ms, ${long ? 'over' : 'under'} the lease`;
}

const always = () => true;
const vehiclesWhere = (which: (v: VehicleSlot) => boolean) => (world: World) => world.vehicles.some(which);

const operatorActions: Action[] = [
  {
    name: 'discovery',
    kind: 'operator',
    weight: () => 1,
    when: always,
    prepare: (world, client) => ({ detail: '', run: async () => outcome(await world.log.call(client, 'discovery/start')) }),
  },
  {
    name: 'select',
    kind: 'operator',
    weight: () => 2,
    when: always,
    prepare: (world, client) => {
      const target = connectTarget(world);
      return { detail: target.name, run: async () => outcome(await select(world, client, target)) };
    },
  },
  {
    name: 'connect',
    kind: 'operator',
    weight: (world) => (world.intent.control ? 2 : 5),
    when: always,
    prepare: (world, client) => {
      const target = connectTarget(world);
      if (world.vehicleAt(target.endpoint)) world.intent.linked = world.vehicleAt(target.endpoint)!;
      world.intent.control = false;
      return { detail: target.name, run: () => selectAndConnect(world, client, target) };
    },
  },
  // A connect that carries its configuration: the running runtime's own side
  // with the target's endpoint, or another side, which is refused.
  {
    name: 'connect-config',
    kind: 'operator',
    weight: () => 1,
    when: always,
    prepare: (world, client) => {
      const target = connectTarget(world);
      const other = world.random.chance(0.3) ? otherSide(world) : null;
      if (!other) dialIntent(world, target);
      return {
        detail: `${target.name}, ${other ? `another ${other.field}` : 'the own side'}`,
        run: async () => {
          const side = runtimeSide(world);
          const [ip, port] = target.endpoint.split(':');
          const config = { ...(other ? other.of(side.config) : side.config), remoteIp: ip, remoteTcpPort: Number(port), agentId: target.agentId };
          const intended = { meant: target.endpoint, dialled: other ? null : target.endpoint, config, side: { from: side.from, other: other?.field ?? null } };
          return outcome(await world.log.call(client, 'connect', config, target.name, intended));
        },
      };
    },
  },
  {
    name: 'authority',
    kind: 'operator',
    weight: (world) => (world.intent.linked && !world.intent.control ? 10 : 1),
    when: always,
    prepare: (world, client) => {
      world.intent.control = true;
      return { detail: '', run: async () => outcome(await world.log.call(client, 'authority/request')) };
    },
  },
  ...(['takeoff', 'land', 'return'] as const).map(
    (flight): Action => ({
      name: flight,
      kind: 'operator',
      weight: (world) => (world.intent.control ? 2 : 0.5),
      when: always,
      prepare: (world, client) => ({ detail: '', run: () => command(world, client, { kind: flight }) }),
    }),
  ),
  {
    name: 'goto',
    kind: 'operator',
    weight: (world) => (world.intent.control ? 1.5 : 0.3),
    when: always,
    prepare: (world, client) => {
      const [xM, yM, zM] = [world.random.int(-30, 30) / 10, world.random.int(-30, 30) / 10, world.random.int(5, 30) / 10];
      return { detail: `${xM},${yM},${zM}`, run: () => command(world, client, { kind: 'goto', xM, yM, zM, yawRad: 0 }) };
    },
  },
  {
    name: 'features',
    kind: 'operator',
    weight: () => 1,
    when: always,
    prepare: (world, client) => ({ detail: '', run: async () => outcome(await world.log.call(client, 'features/list')) }),
  },
  {
    name: 'detail',
    kind: 'operator',
    weight: () => 1,
    when: always,
    prepare: (world, client) => {
      const featureName = world.random.pick(FEATURE_NAMES);
      return { detail: featureName, run: async () => outcome(await world.log.call(client, 'features/detail', { featureName }, featureName)) };
    },
  },
  {
    name: 'read',
    kind: 'operator',
    weight: () => 1,
    when: always,
    prepare: (world, client) => ({ detail: '', run: async () => outcome(await world.log.call(client, 'snapshot')) }),
  },
];

// What the operator does on the page itself, while it is live: its own
// connects (with Land or Return pressed while they run), a Stop during a
// connect, the end of the session, and in the fleet the focus moved.
const pageActions: Action[] = [
  {
    name: 'page-open',
    kind: 'page',
    needsPage: true,
    weight: () => 3,
    when: (world) => world.page !== null && !world.intent.page && world.vehicles.some((v) => v.status !== 'dead'),
    prepare: (world) => {
      // A vehicle that is gone is listed as stale, which the connection page does not offer.
      const alive = world.vehicles.filter((v) => v.status !== 'dead');
      const mode: PageMode = alive.length >= 2 && world.random.chance(0.4) ? 'multi-uav' : 'single-uav';
      const first = world.random.pick(alive);
      const chosen = mode === 'multi-uav' ? [first, world.random.pick(alive.filter((v) => v !== first))] : [first];
      world.intent.page = true;
      world.intent.pageOpen = true;
      world.intent.pageMode = mode;
      if (mode === 'single-uav') {
        world.intent.runtime = true;
        dialIntent(world, vehicleTarget(first));
      }
      return { detail: `${mode} ${chosen.map((v) => v.name).join(', ')}`, run: () => world.page!.open(chosen, mode) };
    },
  },
  {
    name: 'page-close',
    kind: 'page',
    needsPage: true,
    weight: () => 0.3,
    when: (world) => world.intent.page,
    prepare: (world) => {
      world.intent.page = false;
      world.intent.pageOpen = false;
      return { detail: '', run: async () => (await world.page!.leave(), 'closed') };
    },
  },
  {
    name: 'page-connect-device',
    kind: 'page',
    needsPage: true,
    weight: () => 4,
    when: (world) => world.intent.page,
    prepare: (world) => {
      const target = pageConnectTarget(world);
      const recovery = pageRecovery(world);
      world.intent.runtime = true;
      dialIntent(world, target);
      return { detail: `${target.name}${recovery ? `, ${recovery} meanwhile` : ''}`, run: () => connectDevice(world.page!, target, recovery) };
    },
  },
  // After a loss above all: the operator types another vehicle's endpoint and connects.
  {
    name: 'page-connect-manual',
    kind: 'page',
    needsPage: true,
    weight: (world) => (world.intent.lost ? 5 : 1.5),
    when: (world) => world.intent.page && world.intent.runtime,
    prepare: (world) => {
      // What the fields hold is the vehicle last dialled: the one typed differs from it in every field.
      const linked = world.intent.linked;
      const others = world.vehicles.filter((v) => v !== linked && v.agentId !== linked?.agentId);
      const target = vehicleTarget(others.length > 0 ? world.random.pick(others) : world.random.pick(world.vehicles));
      const recovery = pageRecovery(world);
      dialIntent(world, target);
      return { detail: `${target.name}${recovery ? `, ${recovery} meanwhile` : ''}`, run: () => connectManual(world.page!, target, recovery) };
    },
  },
  {
    name: 'page-stop',
    kind: 'page',
    needsPage: true,
    weight: () => 1.2,
    when: (world) => world.intent.page && world.intent.runtime,
    prepare: (world) => {
      const kind = world.random.weighted(['silent', 'gone', 'vehicle'] as const, (k) => ({ silent: 7, gone: 1, vehicle: 2 })[k]);
      const target = kind === 'vehicle' ? vehicleTarget(world.random.pick(world.vehicles)) : deviceNamed(world, kind);
      world.intent.runtime = false;
      world.intent.linked = null;
      world.intent.control = false;
      return { detail: `during a connect to ${target.name}`, run: () => stopDuringConnect(world.page!, target) };
    },
  },
  {
    name: 'page-end',
    kind: 'page',
    needsPage: true,
    weight: () => 0.8,
    when: (world) => world.intent.page,
    prepare: (world) => {
      world.intent.page = false;
      world.intent.runtime = false;
      world.intent.linked = null;
      world.intent.control = false;
      return { detail: '', run: () => endSession(world.page!) };
    },
  },
  // A reload (F5): the page starts again at mode selection, where it must
  // still say every vehicle in the air without this station.
  {
    name: 'page-reload',
    kind: 'page',
    needsPage: true,
    weight: () => 0.5,
    when: (world) => world.intent.pageOpen,
    prepare: (world) => {
      world.intent.page = false;
      world.intent.pageMode = null;
      return { detail: '', run: () => reloadPage(world.page!) };
    },
  },
  // A second page opened beside the first says the same.
  {
    name: 'page-second',
    kind: 'page',
    needsPage: true,
    weight: () => 0.6,
    when: (world) => world.page !== null,
    prepare: (world) => ({ detail: '', run: () => secondLook(world.page!) }),
  },
  // Acknowledge on a vehicle listed without this station: its notice ends on every page.
  {
    name: 'page-acknowledge',
    kind: 'page',
    needsPage: true,
    weight: () => 1,
    when: (world) => world.intent.page,
    prepare: (world) => ({ detail: '', run: () => acknowledgeLeft(world.page!) }),
  },
  // Land pressed while the page's own switch to another live vehicle is under way.
  {
    name: 'page-land-switch',
    kind: 'page',
    needsPage: true,
    weight: (world) => (world.intent.control ? 2 : 0.3),
    when: (world) => world.intent.page && world.vehicles.filter((v) => v.status === 'alive').length >= 2,
    prepare: (world) => {
      const flying = world.intent.linked;
      const others = world.vehicles.filter((v) => v !== flying && v.status === 'alive');
      const target = vehicleTarget(world.random.pick(others));
      dialIntent(world, target);
      return {
        detail: `${flying?.name ?? 'no vehicle'} to ${target.name}`,
        run: async () => {
          const ready = flying ? await takeOff(world, flying, (flight) => sendCommand(world, 'A', flight)) : '';
          return `${ready}${await landDuringSwitch(world.page!, target)}`;
        },
      };
    },
  },
  // Land or Return pressed on the page while the linked vehicle's link is
  // cut, and then the link lost for good (its relay closes what it held).
  {
    name: 'page-recovery-lost',
    kind: 'page',
    needsPage: true,
    weight: (world) => (world.intent.control ? 1 : 0.2),
    when: (world) => world.intent.page && !!world.intent.linked && !world.intent.linked.cut,
    prepare: (world) => {
      const v = world.intent.linked!;
      const plan = { recovery: world.random.pick(['land', 'return'] as const), stall: !world.intent.stateOverLink };
      controlTaken(world, v);
      return {
        detail: `${plan.recovery} on ${v.name}`,
        run: () => recoveryOnCutLink(world.page!, v, plan, (flight) => sendCommand(world, 'A', flight)),
      };
    },
  },
  {
    name: 'page-focus',
    kind: 'page',
    needsPage: true,
    weight: () => 2.5,
    when: (world) => world.intent.page && world.intent.pageMode === 'multi-uav',
    prepare: (world) => {
      const linked = world.intent.linked ? vehicleTitle(world.intent.linked.agentId) : null;
      // Another entry is drawn now and found among those the object list shows when the step runs.
      const own = linked !== null && world.random.chance(0.6);
      const draw = own ? 0 : world.random.next();
      const choose = (listed: string[]) => (own ? linked : listed[Math.floor(draw * listed.length)]);
      return { detail: own ? linked : 'an entry the object list shows', run: () => focusEntry(world.page!, choose) };
    },
  },
];

// The page is meant live in single-UAV: its flight steps fly the vehicle the
// page links when they run, or have the vehicle drawn here linked for it.
const pageFlies = (world: World) => world.intent.page && world.intent.pageMode === 'single-uav';
const pageFlightTarget = (world: World): VehicleSlot => {
  const linked = world.intent.linked;
  const fit = world.vehicles.filter(fitToFly);
  const target = linked && fitToFly(linked) ? linked : world.random.pick(fit.length > 0 ? fit : world.vehicles);
  world.intent.runtime = true;
  world.intent.linked = target;
  world.intent.control = true;
  return target;
};
// The page's steps that need only a live session: the vehicle the page links, or the one drawn here linked for it.
const pageSessionTarget = (world: World): VehicleSlot => {
  const linked = world.intent.linked;
  if (linked && fitToFly(linked)) return linked;
  const fit = world.vehicles.filter(fitToFly);
  const target = world.random.pick(fit.length > 0 ? fit : world.vehicles);
  world.intent.runtime = true;
  world.intent.linked = target;
  world.intent.control = false;
  return target;
};
// They come often: they are what the page meets on a bad network.
const PAGE_FLIGHT_WEIGHT = 2;

// What the operator meets on a bad network, on the page's path and at the
// gateway, and the page's own commands where they meet each other and other clients.
const networkActions: Action[] = [
  // The page's relay swallows one snapshot request, or holds one for seconds.
  {
    name: 'page-feed-swallow',
    kind: 'page',
    needsPage: true,
    weight: () => 0.6,
    when: pageFlies,
    prepare: (world) => {
      const target = pageSessionTarget(world);
      return { detail: target.name, run: () => feedTrapped(world.page!, target, { kind: 'swallow' }) };
    },
  },
  {
    name: 'page-feed-hold',
    kind: 'page',
    needsPage: true,
    weight: () => 0.5,
    when: pageFlies,
    prepare: (world) => {
      const ms = world.random.int(2_000, 8_000);
      const target = pageSessionTarget(world);
      return { detail: `${target.name}: ${ms} ms`, run: () => feedTrapped(world.page!, target, { kind: 'hold', ms }) };
    },
  },
  // The whole feed stops for seconds while the page shows a live session.
  {
    name: 'page-feed-stop',
    kind: 'page',
    needsPage: true,
    weight: () => 0.6,
    when: pageFlies,
    prepare: (world) => {
      const plan = { kind: world.random.pick(['swallow', 'hold'] as const), ms: world.random.int(5_000, 8_000) };
      const target = pageSessionTarget(world);
      return { detail: `${target.name}: ${plan.kind} every request for ${plan.ms} ms`, run: () => feedStopped(world.page!, target, plan) };
    },
  },
  // One answer held back on its way to the page while the session's link goes: it comes after newer ones.
  {
    name: 'page-late-answer',
    kind: 'page',
    needsPage: true,
    weight: () => 0.5,
    when: pageFlies,
    prepare: (world) => {
      // Held under the page's stale limit, the late answer looks fresh and only
      // its order tells it is older; held past it, its age tells as well.
      const plan = { heldMs: world.random.pick([true, false]) ? world.random.int(1_500, 2_200) : world.random.int(2_500, 3_200) };
      const target = pageSessionTarget(world);
      controlTaken(world, target);
      return { detail: `${target.name}: an answer held ${plan.heldMs} ms`, run: () => lateAnswer(world.page!, target, plan) };
    },
  },
  // The page's go-to lost on its path: its request, or its answer.
  {
    name: 'page-lost-command',
    kind: 'page',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT / 2,
    when: pageFlies,
    prepare: (world) => {
      const plan = { where: world.random.pick(['request', 'answer'] as const) };
      const target = pageFlightTarget(world);
      return { detail: `${target.name}: its ${plan.where} lost`, run: () => lostCommand(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight)) };
    },
  },
  // The browser's wall clock stepped back or ahead while the page flies, then a go-to and Land or Return.
  {
    name: 'page-clock-step',
    kind: 'page',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT / 2,
    when: pageFlies,
    prepare: (world) => {
      const plan = {
        stepMs: world.random.pick([-1, 1]) * world.random.pick([6_000, 30_000, 600_000]),
        recovery: world.random.pick(['land', 'return'] as const),
      };
      const target = pageFlightTarget(world);
      return {
        detail: `${target.name}: ${plan.stepMs} ms, ${plan.recovery}`,
        run: () => clockStepped(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight)),
      };
    },
  },
  // The page's go-to held on its way for seconds, then Land or Return pressed, then the go-to let through.
  {
    name: 'page-held-goto',
    kind: 'page',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT,
    when: pageFlies,
    prepare: (world) => {
      // Inside the page's 5 s answer window, where only the order of the page's commands refuses it, or past it.
      const inside = world.random.chance(0.5);
      const plan = {
        holdMs: inside ? world.random.int(2_500, 3_500) : world.random.int(7_000, 9_000),
        recoveryAfterMs: inside ? world.random.int(1_000, 1_300) : 5_500,
        target: [world.random.int(10, 25), world.random.int(10, 25), 3] as [number, number, number],
        recovery: world.random.pick(['land', 'return'] as const),
      };
      const target = pageFlightTarget(world);
      return {
        detail: `${target.name}: held ${plan.holdMs} ms, ${plan.recovery} ${plan.recoveryAfterMs} ms after it`,
        run: () => heldGoTo(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight)),
      };
    },
  },
  // The page's Land or Return held on its way past the page's answer window.
  {
    name: 'page-held-land',
    kind: 'page',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT / 2,
    when: pageFlies,
    prepare: (world) => {
      const plan = { recovery: world.random.pick(['land', 'return'] as const), holdMs: world.random.int(6_000, 7_500) };
      const target = pageFlightTarget(world);
      return {
        detail: `${target.name}: ${plan.recovery} held ${plan.holdMs} ms`,
        run: () => heldRecovery(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight)),
      };
    },
  },
  // The page's go-to waits on a stalled link when Land or Return is pressed.
  {
    name: 'page-goto-stalled',
    kind: 'page',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT,
    when: pageFlies,
    prepare: (world) => {
      const plan = {
        target: [world.random.int(10, 25), world.random.int(10, 25), 3] as [number, number, number],
        recovery: world.random.pick(['land', 'return'] as const),
        releasedAfterMs: world.random.int(100, 400),
      };
      const target = pageFlightTarget(world);
      return {
        detail: `${target.name}: then ${plan.recovery}, released ${plan.releasedAfterMs} ms after`,
        run: () => goToOnStalledLink(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight)),
      };
    },
  },
  // Local clients crowd the gateway while Land or Return is pressed on the
  // page: they trickle requests or read slowly, post and never read, or send go-tos as fast as answered.
  ...([
    ['slow-clients', ['trickle', 'slow-read']],
    ['never-read-clients', ['post-never-read']],
    ['goto-flood', ['goto-flood']],
  ] as const).map(
    ([name, modes]): Action => ({
      name,
      kind: 'second client',
      needsPage: true,
      weight: () => PAGE_FLIGHT_WEIGHT / 2,
      when: pageFlies,
      prepare: (world) => {
        const plan = { mode: world.random.pick<SlowMode>([...modes]), recovery: world.random.pick(['land', 'return'] as const) };
        const target = pageFlightTarget(world);
        return {
          detail: `${target.name}: clients ${plan.mode}, ${plan.recovery}`,
          run: () => recoveryThroughSlowClients(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight)),
        };
      },
    }),
  ),
  // Land or Return pressed on the page, another client's command just after it.
  {
    name: 'page-overridden',
    kind: 'second client',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT,
    when: pageFlies,
    prepare: (world) => {
      const recovery = world.random.pick(['land', 'return'] as const);
      const plan = { recovery, later: recovery === 'return' && world.random.chance(0.5) ? ('land' as const) : ('goto' as const), afterMs: world.random.int(100, 200) };
      const target = pageFlightTarget(world);
      return {
        detail: `${target.name}: ${plan.recovery}, B ${plan.later} ${plan.afterMs} ms after`,
        run: () => overriddenByAnother(world.page!, target, plan, (flight) => sendCommand(world, 'A', flight), (flight) => sendCommand(world, 'B', flight)),
      };
    },
  },
  // Another client's Stop, or another page's end of session, while the page flies a vehicle.
  {
    name: 'ended-elsewhere',
    kind: 'second client',
    needsPage: true,
    weight: () => PAGE_FLIGHT_WEIGHT / 2,
    when: pageFlies,
    prepare: (world) => {
      const how = world.random.pick(['stop', 'session-end'] as const);
      const target = pageFlightTarget(world);
      world.intent.runtime = false;
      world.intent.linked = null;
      world.intent.control = false;
      return { detail: `${target.name}: B ${how}`, run: () => endedElsewhere(world.page!, target, how, (flight) => sendCommand(world, 'A', flight)) };
    },
  },
  // The gateway program exits as on Ctrl-C, or is killed outright, while
  // vehicles fly (one left earlier, one under control), and starts again a few seconds later.
  {
    name: 'gateway-restart',
    kind: 'fault',
    weight: () => 0.3,
    when: always,
    prepare: (world) => {
      const plan = { how: world.random.pick(['interrupt', 'kill'] as const), outageMs: world.random.int(3_000, 8_000) };
      world.intent.runtime = false;
      world.intent.lost = world.intent.linked !== null;
      world.intent.linked = null;
      world.intent.control = false;
      return { detail: `${plan.how}, away ${plan.outageMs} ms`, run: () => gatewayRestart(world, plan, (flight) => sendCommand(world, 'A', flight)) };
    },
  },
];

export const actions: Action[] = [
  {
    name: 'start',
    kind: 'operator',
    weight: (world) => (world.intent.runtime ? 0.7 : 6),
    when: always,
    prepare: (world, client) => {
      const target = world.random.chance(0.3) ? vehicleTarget(world.random.pick(world.vehicles)) : null;
      const overLink = world.random.chance(0.5);
      world.intent.runtime = true;
      world.intent.stateOverLink = overLink;
      world.intent.linked = null;
      world.intent.control = false;
      return {
        detail: `${target ? `at ${target.name}, ` : ''}state ${overLink ? 'over the link' : 'by UDP'}`,
        run: async () => {
          const config = await runtimeConfig(world, target, overLink);
          return outcome(await world.log.call(client, 'start', config, target?.name ?? '', { meant: endpointText(config), config }));
        },
      };
    },
  },
  {
    name: 'stop',
    kind: 'operator',
    weight: (world) => (world.intent.page ? 0.2 : 0.5),
    when: (world) => world.intent.runtime,
    prepare: (world, client) => {
      world.intent.runtime = false;
      world.intent.linked = null;
      world.intent.control = false;
      return { detail: '', run: async () => outcome(await world.log.call(client, 'stop')) };
    },
  },
  // The page's manual entry: a new runtime configured for the typed endpoint, then connect.
  {
    name: 'manual-connect',
    kind: 'operator',
    weight: () => 0.8,
    when: always,
    prepare: (world, client) => {
      const target = vehicleTarget(world.random.pick(world.vehicles));
      const overLink = world.random.chance(0.5);
      world.intent.runtime = true;
      world.intent.stateOverLink = overLink;
      dialIntent(world, target);
      return {
        detail: `${target.name}, state ${overLink ? 'over the link' : 'by UDP'}`,
        run: async () => {
          const stopped = await world.log.call(client, 'stop');
          const config = await runtimeConfig(world, target, overLink);
          const started = await world.log.call(client, 'start', config, target.name, { meant: target.endpoint, config });
          const connected = await world.log.call(client, 'connect', undefined, target.name, { dialled: target.endpoint, dialSince: stopped.sentAt });
          return [stopped, started, connected].map(outcome).join('; ');
        },
      };
    },
  },
  ...operatorActions,
  {
    name: 'together',
    kind: 'second client',
    weight: () => 3,
    when: always,
    prepare: (world) => {
      const [first, second] = [world.random.pick(operatorActions), world.random.pick(operatorActions)];
      const a = first.prepare(world, 'A');
      const b = second.prepare(world, 'B');
      return {
        detail: `A ${first.name} ${a.detail} | B ${second.name} ${b.detail}`,
        run: async () => (await Promise.all([a.run(), b.run()])).join(' | '),
      };
    },
  },
  // Land while another client keeps the gateway busy with connects to a device that never answers.
  {
    name: 'busy-land',
    kind: 'second client',
    weight: (world) => (world.intent.control ? 1 : 0.2),
    when: always,
    prepare: (world) => {
      const count = world.random.int(3, 8);
      const silent = deviceNamed(world, 'silent');
      return {
        detail: `${count} connects to silent`,
        run: async () => {
          const chosen = await select(world, 'B', silent);
          const dialled = dialledAfter(chosen, silent);
          const connects = Array.from({ length: count }, () => world.log.call('B', 'connect', undefined, 'silent', dialled));
          await new Promise((r) => setTimeout(r, 300));
          const land = await command(world, 'A', { kind: 'land' });
          const answers = await Promise.all(connects);
          return `land: ${land}; connects: ${answers.map((o) => o.status).join(',')}`;
        },
      };
    },
  },
  {
    name: 'stall',
    kind: 'fault',
    weight: () => 0.8,
    when: vehiclesWhere((v) => v.status !== 'dead' && !v.stalledFor('stall')),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.status !== 'dead' && !x.stalledFor('stall'));
      return { detail: v.name, run: async () => (await v.setStalled('stall', true), 'stalled') };
    },
  },
  {
    name: 'unstall',
    kind: 'fault',
    weight: () => 4,
    when: vehiclesWhere((v) => v.stalledFor('stall')),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.stalledFor('stall'));
      return { detail: v.name, run: async () => (await v.setStalled('stall', false), 'publishing') };
    },
  },
  {
    name: 'pause',
    kind: 'fault',
    weight: () => 0.8,
    when: vehiclesWhere((v) => v.status === 'alive'),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.status === 'alive');
      const length = planFault(world, v, `pause ${v.name}`, { short: SHORT_FAULT_MS, long: LONG_FAULT_MS });
      return { detail: `${v.name} ${length}`, run: async () => (v.pause(), 'paused') };
    },
  },
  {
    name: 'resume',
    kind: 'fault',
    weight: () => 8,
    when: vehiclesWhere((v) => v.status === 'paused'),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.status === 'paused');
      return {
        detail: v.name,
        run: async () => {
          await faultLength(world, `pause ${v.name}`);
          await v.resume();
          return 'resumed';
        },
      };
    },
  },
  {
    name: 'kill',
    kind: 'fault',
    weight: () => 0.5,
    when: vehiclesWhere((v) => v.status !== 'dead'),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.status !== 'dead');
      world.intent.faultEnds.delete(`pause ${v.name}`);
      controlTaken(world, v);
      return { detail: v.name, run: async () => (await v.kill(), 'killed') };
    },
  },
  {
    name: 'restart',
    kind: 'fault',
    weight: () => 3,
    when: vehiclesWhere((v) => v.status === 'dead'),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.status === 'dead');
      return { detail: v.name, run: async () => (await v.start(), `started as ${v.deviceKey}`) };
    },
  },
  // The link cut without a close: the relay holds the TCP link; state that
  // goes by UDP is cut by stalling the publisher, state over the link by the hold.
  {
    name: 'cut',
    kind: 'fault',
    weight: () => 0.8,
    when: vehiclesWhere((v) => !v.cut),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => !x.cut);
      const length = planFault(world, v, `cut ${v.name}`, { short: SHORT_FAULT_MS, long: LONG_FAULT_MS });
      const stall = !world.intent.stateOverLink;
      return {
        detail: `${v.name} ${length}`,
        run: async () => {
          v.hold();
          if (stall) await v.setStalled('cut', true);
          return 'held';
        },
      };
    },
  },
  {
    name: 'restore',
    kind: 'fault',
    weight: () => 6,
    when: vehiclesWhere((v) => v.cut),
    prepare: (world) => {
      const v = faultVehicle(world, (x) => x.cut);
      return {
        detail: v.name,
        run: async () => {
          await faultLength(world, `cut ${v.name}`);
          await v.setStalled('cut', false);
          v.forward();
          return 'forwarding';
        },
      };
    },
  },
  {
    name: 'drop',
    kind: 'fault',
    weight: () => 0.4,
    when: always,
    prepare: (world) => {
      const v = faultVehicle(world, always);
      controlTaken(world, v);
      return { detail: v.name, run: async () => (v.drop(), 'closed') };
    },
  },
  // While the operator flies the linked vehicle, the gateway's writes towards
  // it wait (its relay stops reading, with small socket buffers) while go-tos
  // queue, then Land or Return, then the relay reads again.
  {
    name: 'write-stall',
    kind: 'fault',
    weight: (world) => (world.intent.linked ? 1.5 : 0.2),
    when: vehiclesWhere((v) => v.status === 'alive' && !v.cut),
    prepare: (world) => {
      const linked = world.intent.linked;
      const v = linked && linked.status === 'alive' && !linked.cut ? linked : faultVehicle(world, (x) => x.status === 'alive' && !x.cut);
      const plan = {
        gotos: world.random.int(2, 4),
        towardsM: world.random.int(15, 25),
        recovery: world.random.pick(['land', 'return'] as const),
        releasedAfterMs: world.random.int(100, 250),
      };
      return {
        detail: `${v.name}: ${plan.gotos} go-tos, then ${plan.recovery}, released ${plan.releasedAfterMs} ms after`,
        run: () => stallWrites(world, v, plan, (flight) => sendCommand(world, 'A', flight)),
      };
    },
  },
  {
    name: 'new-setup',
    kind: 'set-up',
    weight: (world) => (world.intent.page ? 0.4 : 1.2),
    when: always,
    prepare: (world) => {
      world.intent.faultEnds.clear();
      world.intent.lost = world.intent.linked !== null;
      return { detail: '', run: () => world.setUp() };
    },
  },
  // Another client connects while the page flies a vehicle under control;
  // now and then the operator's Land follows a few milliseconds behind it.
  {
    name: 'second-connect',
    kind: 'second client',
    needsPage: true,
    weight: (world) => (world.intent.page && world.intent.control ? 3 : 0.2),
    when: (world) => world.intent.page,
    prepare: (world, client) => {
      const others = world.vehicles.filter((v) => v !== world.intent.linked && v.status !== 'dead');
      const target = others.length > 0 ? vehicleTarget(world.random.pick(others)) : connectTarget(world);
      const withConfig = world.random.chance(0.4);
      const landAfterMs = world.random.chance(0.5) ? world.random.int(0, 60) : null;
      dialIntent(world, target);
      return {
        detail: `B ${target.name}${withConfig ? ' with the runtime\'s configuration' : ''}${landAfterMs === null ? '' : `, land ${landAfterMs} ms after`}`,
        run: async () => {
          const [ip, port] = target.endpoint.split(':');
          const side = runtimeSide(world);
          const config = { ...side.config, remoteIp: ip, remoteTcpPort: Number(port), agentId: target.agentId };
          const intended = { meant: target.endpoint, dialled: target.endpoint, config, side: { from: side.from, other: null } };
          const connected = withConfig
            ? world.log.call('B', 'connect', config, target.name, intended).then(outcome)
            : selectAndConnect(world, 'B', target);
          if (landAfterMs === null) return connected;
          await new Promise((r) => setTimeout(r, landAfterMs));
          const landed = await command(world, client, { kind: 'land' });
          return `${await connected} | land: ${landed}`;
        },
      };
    },
  },
  ...pageActions,
  ...networkActions,
];
