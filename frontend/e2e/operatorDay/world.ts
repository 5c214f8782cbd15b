import { createServer, type AddressInfo, type Server, type Socket } from 'node:net';
import { startGateway, type Gateway } from '../harness';
import { Announcer, deviceKey, type Announced } from './announcer';
import { newCheckMemory, type CheckMemory } from './invariants';
import { portOutsideHandouts } from './ports';
import { OperationLog, type Operation, type Snapshot } from './operations';
import type { CorvexMonitorConfig } from '../../src/bridge/types';
import type { PageWatcher } from './page';
import { Random } from './random';
import { VehicleSlot } from './vehicle';

// A listed device that is no vehicle: one that is gone (nothing listens at
// its port) or one that accepts TCP and never answers.
export interface Device {
  name: string;
  agentId: number;
  endpoint: string;
  key: string;
  close(): Promise<void>;
}

// What the runner means the world to be, set by the steps it chose and never
// by what the programs answered, so that a seed gives the same steps again.
export interface Intent {
  runtime: boolean;
  // Whether the runtime leaves the vehicles no UDP route, so that state goes over the link.
  stateOverLink: boolean;
  page: boolean;
  // The vehicle last connected to, and whether control was asked for since.
  linked: VehicleSlot | null;
  control: boolean;
  // When a fault's planned length is up: resumes and restores wait for it.
  faultEnds: Map<string, number>;
}

// A Land or Return sent with the link up and control held, which the vehicle must fly within the bound.
export interface RecoveryExpectation {
  operation: Operation;
  vehicle: VehicleSlot;
}

export interface Figures {
  worstLandLatencyMs: number;
  worstStateAgeMs: number;
  // Per invariant, the checks that had something to check.
  checked: Map<string, number>;
  descriptors: number[];
  rssKiB: number[];
}

const SILENT_AGENT_ID = 41;
const GONE_AGENT_ID = 42;

// Everything a run works on: the gateway, the vehicles, the listed devices,
// the requests made so far and the page when it watches.
export class World {
  vehicles: VehicleSlot[] = [];
  // Those of earlier set-ups: the monitor may still name one for a moment.
  private readonly retired: VehicleSlot[] = [];
  devices: Device[] = [];
  page: PageWatcher | null = null;
  readonly intent: Intent = { runtime: false, stateOverLink: false, page: false, linked: null, control: false, faultEnds: new Map() };
  readonly expectations: RecoveryExpectation[] = [];
  readonly figures: Figures = { worstLandLatencyMs: 0, worstStateAgeMs: 0, checked: new Map(), descriptors: [], rssKiB: [] };
  readonly log: OperationLog;
  readonly memory: CheckMemory = newCheckMemory();
  readonly startedAt = Date.now();
  defaults!: CorvexMonitorConfig;
  // The vehicles the run began with, as the report names them.
  firstSetUp = '';
  private setups = 0;

  private constructor(
    readonly gateway: Gateway,
    readonly announcer: Announcer,
    readonly random: Random,
  ) {
    this.log = new OperationLog(gateway.origin);
  }

  static async create(seed: number): Promise<World> {
    const gateway = await startGateway();
    const world = new World(gateway, await Announcer.start(gateway.discoveryPort), new Random(seed));
    world.defaults = (await (await fetch(`${gateway.origin}/api/v1/corvex/defaults`)).json()) as CorvexMonitorConfig;
    world.devices = [await silentDevice(world), await goneDevice(world)];
    world.firstSetUp = await world.setUp();
    return world;
  }

  // Two or three vehicles, now and then two of them with one agent id.
  async setUp(): Promise<string> {
    await Promise.all(this.vehicles.map((v) => v.close()));
    this.retired.push(...this.vehicles);
    this.intent.linked = null;
    this.setups += 1;
    const count = this.random.chance(0.5) ? 3 : 2;
    const shared = this.random.chance(0.35);
    const ids = (shared ? [7, 7, 8] : [7, 8, 9]).slice(0, count);
    // Created one after another: each draws its endpoint id from the run's chance.
    this.vehicles = [];
    for (const [i, id] of ids.entries()) {
      this.vehicles.push(await VehicleSlot.create(`V${this.setups}.${i + 1}`, id, this.announcer, () => this.endpointId()));
    }
    return this.vehicles.map((v) => `${v.name}=agent ${v.agentId}`).join(', ');
  }

  // Five characters of 0-9 and a-z, as a vehicle draws for each start.
  endpointId(): string {
    const letters = '0123456789abcdefghijklmnopqrstuvwxyz';
    return Array.from({ length: 5 }, () => letters[this.random.int(0, 35)]).join('');
  }

  vehicleAt(endpoint: string | null): VehicleSlot | undefined {
    // A relay port can be handed out again: the vehicle retired last is the one meant.
    const at = (v: VehicleSlot) => v.endpoint === endpoint;
    return this.vehicles.find(at) ?? [...this.retired].reverse().find(at);
  }

  // The agent id listed for whatever is at the endpoint.
  agentAt(endpoint: string): number | undefined {
    return this.vehicleAt(endpoint)?.agentId ?? this.devices.find((d) => d.endpoint === endpoint)?.agentId;
  }

  nameAt(endpoint: string | null): string {
    return this.vehicleAt(endpoint)?.name ?? this.devices.find((d) => d.endpoint === endpoint)?.name ?? endpoint ?? 'none';
  }

  // A snapshot read as a page reads it.
  async snapshot(): Promise<Snapshot | null> {
    return (await this.log.call('A', 'snapshot')).snapshot;
  }

  async close(): Promise<void> {
    await this.page?.close();
    await Promise.all(this.vehicles.map((v) => v.close()));
    await Promise.all(this.devices.map((d) => d.close()));
    this.announcer.stop();
    await this.gateway.stop();
  }
}

async function listen(server: Server): Promise<number> {
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  return (server.address() as AddressInfo).port;
}

function announceDevice(world: World, name: string, agentId: number, port: number): Omit<Device, 'close'> {
  const announced: Announced = { endpointId: world.endpointId(), agentId, tcpPort: port, udpPort: port, startedAtMs: Date.now() };
  world.announcer.announce(announced);
  return { name, agentId, endpoint: `127.0.0.1:${port}`, key: deviceKey(announced) };
}

// Accepts TCP and never answers: a device whose link program hangs.
async function silentDevice(world: World): Promise<Device> {
  const sockets = new Set<Socket>();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  const port = await listen(server);
  return {
    ...announceDevice(world, 'silent', SILENT_AGENT_ID, port),
    close: async () => {
      for (const socket of sockets) socket.destroy();
      await new Promise<void>((done) => server.close(() => done()));
    },
  };
}

// Still announced, but nothing listens at its port.
async function goneDevice(world: World): Promise<Device> {
  const port = await portOutsideHandouts('tcp');
  return { ...announceDevice(world, 'gone', GONE_AGENT_ID, port), close: async () => {} };
}
