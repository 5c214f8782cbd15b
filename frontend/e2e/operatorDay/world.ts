import { createServer, type AddressInfo, type Server, type Socket } from 'node:net';
import { Announcer, deviceKey, displayName, type Announced } from './announcer';
import { GatewayProgram } from './gatewayProgram';
import { newCheckMemory, type CheckMemory } from './invariants';
import type { Acknowledged } from './known';
import { LatenessProbe } from './lateness';
import { Ledger } from './ledger';
import { portOutsideHandouts } from '../ports';
import { endpointText, OperationLog, type Intended, type Operation, type Snapshot } from './operations';
import type { MonitorConfig } from './gatewayWire';
import type { PageMode, PageWatcher } from './page';
import { Random } from './random';
import { VehicleSlot } from './vehicle';

// A listed device that is no vehicle: one that is gone (nothing listens at
// its port) or one that accepts TCP and never answers.
export interface Device {
  name: string;
  agentId: number;
  endpoint: string;
  key: string;
  displayName: string;
  close(): Promise<void>;
}

// What the runner means the world to be, set by the steps it chose and never
// by what the programs answered, so that a seed gives the same steps again.
export interface Intent {
  runtime: boolean;
  // Whether the runtime leaves the vehicles no UDP route, so that state goes over the link.
  stateOverLink: boolean;
  // Whether the page is open (live or at mode selection), whether in its live stage, and in which mode.
  pageOpen: boolean;
  page: boolean;
  pageMode: PageMode | null;
  // The vehicle last connected to, and whether control was asked for since.
  linked: VehicleSlot | null;
  control: boolean;
  // Whether a fault has taken the linked vehicle's link or control since it was dialled.
  lost: boolean;
  // When a fault's planned length is up: resumes and restores wait for it.
  faultEnds: Map<string, number>;
}

// A Land or Return sent with the link up and control held, which the vehicle must fly within the bound.
export interface RecoveryExpectation {
  operation: Operation;
  vehicle: VehicleSlot;
}

// The answers of a write stall's fill that came at once after its release, and when.
export interface FillBurst {
  from: number;
  until: number;
  events: number;
}

export interface Figures {
  worstLandLatencyMs: number;
  worstStateAgeMs: number;
  // Per invariant, the checks that had something to check.
  checked: Map<string, number>;
  // The gateway's descriptors and memory, read after each step, and when.
  descriptors: number[];
  rssKiB: number[];
  sampledAt: number[];
  // The presses on the page judged, by how they settled.
  outcomesJudged: Map<string, number>;
}

const SILENT_AGENT_ID = 41;
const GONE_AGENT_ID = 42;

// Everything a run works on: the gateway, the vehicles, the listed devices,
// the requests made so far and the page when it watches.
export class World {
  vehicles: VehicleSlot[] = [];
  // Those of earlier set-ups: the monitor may still name one for a moment.
  readonly retired: VehicleSlot[] = [];
  devices: Device[] = [];
  page: PageWatcher | null = null;
  readonly intent: Intent = {
    runtime: false,
    stateOverLink: false,
    pageOpen: false,
    page: false,
    pageMode: null,
    linked: null,
    control: false,
    lost: false,
    faultEnds: new Map(),
  };
  readonly expectations: RecoveryExpectation[] = [];
  // The vehicles left in the air that the operator acknowledged on a page, by the runner's own record.
  readonly acknowledged: Acknowledged[] = [];
  // When the answers to a write stall's fill came at once: more than the
  // monitor's event channel holds, which then drops the oldest by design; and
  // how many of those answers (its own events) are left to excuse.
  readonly fillBursts: FillBurst[] = [];
  // The monitor's lines of dropped events already judged.
  readonly dropsJudged = new Set<number>();
  // When local clients flooded the gateway with go-tos, and until when those may still reach a vehicle.
  readonly floods: { from: number; until: number }[] = [];
  // What a step judged itself of a rule outside the page, judged with the step.
  private readonly judgedByStep = new Map<string, string | null>();
  readonly figures: Figures = { worstLandLatencyMs: 0, worstStateAgeMs: 0, checked: new Map(), descriptors: [], rssKiB: [], sampledAt: [], outcomesJudged: new Map() };
  // What each rule had to judge by the runner's own records, and judged.
  readonly ledger = new Ledger();
  // What was counted as not judged once, by its key.
  private readonly notJudgedOnce = new Set<string>();
  readonly log: OperationLog;
  readonly memory: CheckMemory = newCheckMemory();
  // How far behind the runner itself was, and the machine's load, beside what the checks time.
  readonly lateness = new LatenessProbe();
  readonly startedAt = Date.now();
  defaults!: MonitorConfig;
  // The vehicles the run began with, as the report names them.
  firstSetUp = '';
  private setups = 0;

  private constructor(
    readonly gateway: GatewayProgram,
    readonly announcer: Announcer,
    readonly random: Random,
  ) {
    this.log = new OperationLog(gateway.origin);
    this.lateness.start();
  }

  static async create(seed: number): Promise<World> {
    const gateway = await GatewayProgram.start();
    const world = new World(gateway, await Announcer.start(gateway.discoveryPort), new Random(seed));
    world.defaults = (await (await fetch(`${gateway.origin}/api/v1/corvex/defaults`)).json()) as MonitorConfig;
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
    // Now and then the agent ids the page's placeholder entries are named after.
    const first = this.random.chance(0.25) ? 1 : 7;
    const ids = (shared ? [first, first, first + 1] : [first, first + 1, first + 2]).slice(0, count);
    // Created one after another: each draws its endpoint id from the run's chance.
    this.vehicles = [];
    for (const [i, id] of ids.entries()) {
      this.vehicles.push(await VehicleSlot.create(`V${this.setups}.${i + 1}`, id, this.announcer, () => this.endpointId()));
    }
    return this.vehicles.map((v) => `${v.name}=agent ${v.agentId}`).join(', ');
  }

  // A reading the step made itself of a rule outside the page; a broken one stands for the step.
  stepVerdict(rule: string, verdict: string | null | undefined): void {
    if (verdict === undefined || this.judgedByStep.get(rule)) return;
    this.judgedByStep.set(rule, verdict);
  }

  // The step's own reading of the rule, once.
  takeStepVerdict(rule: string): string | null | undefined {
    const verdict = this.judgedByStep.get(rule);
    this.judgedByStep.delete(rule);
    return verdict;
  }

  // Counts something a step or check meant to judge for a rule and could not; the report shows them.
  couldNotJudge(rule: string, what: string): void {
    this.ledger.notJudged(rule, what);
  }

  // The same, once for each key however often it is met.
  couldNotJudgeOnce(rule: string, what: string, key: string): void {
    if (this.notJudgedOnce.has(`${rule} ${what} ${key}`)) return;
    this.notJudgedOnce.add(`${rule} ${what} ${key}`);
    this.couldNotJudge(rule, what);
  }

  // Five characters of 0-9 and a-z, as a vehicle draws for each start.
  endpointId(): string {
    const letters = '0123456789abcdefghijklmnopqrstuvwxyz';
    return Array.from({ length: 5 }, () => letters[this.random.int(0, 35)]).join('');
  }

  vehicleAt(endpoint: string | null): VehicleSlot | undefined {
    // A relay port can be handed out again: the vehicle retired last is the one meant.
    const at = (v: VehicleSlot) => endpoint !== null && v.endpoints.includes(endpoint);
    return this.vehicles.find(at) ?? [...this.retired].reverse().find(at);
  }

  // The agent id listed for whatever is at the endpoint.
  agentAt(endpoint: string): number | undefined {
    return this.vehicleAt(endpoint)?.agentId ?? this.devices.find((d) => d.endpoint === endpoint)?.agentId;
  }

  nameAt(endpoint: string | null): string {
    return this.vehicleAt(endpoint)?.name ?? this.devices.find((d) => d.endpoint === endpoint)?.name ?? endpoint ?? 'none';
  }

  // The names the device at this endpoint was listed under.
  namesAt(endpoint: string): string[] {
    return this.announcer.namesAt(endpoint);
  }

  // What a request of the page was for, by the runner's own record of the
  // devices it announced: the endpoint a selection, start or connect names.
  intendedBy(route: string, body: string): Intended {
    const parsed = parseBody(body);
    if (route === 'discovered/select') {
      const key = (parsed as { deviceId?: unknown } | null)?.deviceId;
      return { meant: typeof key === 'string' ? this.announcer.endpointOf(key) : null };
    }
    if ((route === 'start' || route === 'connect') && parsed && typeof parsed === 'object') {
      const config = parsed as MonitorConfig;
      return { meant: endpointText(config), config };
    }
    return {};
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
    this.lateness.stop();
  }
}

function parseBody(body: string): unknown {
  try {
    return body === '' ? null : JSON.parse(body);
  } catch {
    return null;
  }
}

async function listen(server: Server): Promise<number> {
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  return (server.address() as AddressInfo).port;
}

function announceDevice(world: World, name: string, agentId: number, port: number): Omit<Device, 'close'> {
  const announced: Announced = { endpointId: world.endpointId(), agentId, tcpPort: port, udpPort: port, startedAtMs: Date.now() };
  world.announcer.announce(announced);
  return { name, agentId, endpoint: `127.0.0.1:${port}`, key: deviceKey(announced), displayName: displayName(announced) };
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
