import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import type { FlightCommand } from './gatewayWire';
import { takeOff } from './flight';
import type { Client, Operation } from './operations';
import type { VehicleSlot } from './vehicle';
import type { World } from './world';

// What a write stall does, drawn before it runs: the go-tos queued behind the
// gateway's waiting write, the Land or Return after them, and how long after
// that the relay reads again.
export interface StallPlan {
  gotos: number;
  // Where the go-tos lead: far enough that a vehicle that flies them is nowhere near where it landed.
  towardsM: number;
  recovery: 'land' | 'return';
  releasedAfterMs: number;
}

// Feature requests fill what the link can take: a long name makes each about
// a kilobyte on the wire (the link clips names at 1024 bytes).
const FILL_NAME = 'x'.repeat(1024);
// At most this many fill requests in flight: the feature lane takes four.
const FILL_IN_FLIGHT = 3;
// At most this many in all: their answers come at once when the relay reads again.
const FILL_MOST = 96;
// The monitor logs dropped events at most every 5 s: a burst's line may come that much after it.
const DROPS_LOGGED_WITHIN_MS = 6_000;
// The gateway hands a frame to its kernel within this unless its socket is full.
const WRITE_WAITS_MS = 150;
// A full socket is read again this much later, to see that it stays full.
const FULL_AGAIN_MS = 50;
// Filling gives up after this long: the gateway cuts a write that makes no
// progress for 2 s, and the vehicle's 3 s lease must outlast the stall.
const FILL_LIMIT_MS = 1_200;
// Go-tos are sent this far apart, and the Land or Return this long after the last.
const GOTO_SPACING_MS = 40;
const RECOVERY_AFTER_MS = 120;
// The gateway ends a link whose write waited this long without progress.
const GATEWAY_WRITE_LIMIT_MS = 2_000;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const run = promisify(execFile);

// The gateway's socket towards this relay port, by the kernel's own count:
// its queued bytes and its send buffer; null when it cannot be read.
async function socketMemory(port: number): Promise<{ queued: number; buffer: number } | null> {
  try {
    const { stdout } = await run('ss', ['-tmn', 'state', 'established', '(', 'dport', '=', `:${port}`, ')']);
    const memory = /skmem:\(([^)]*)\)/.exec(stdout)?.[1];
    const queued = memory && /(?:^|,)w(\d+)/.exec(memory)?.[1];
    const buffer = memory && /(?:^|,)tb(\d+)/.exec(memory)?.[1];
    return queued && buffer ? { queued: Number(queued), buffer: Number(buffer) } : null;
  } catch {
    return null;
  }
}

// Whether the socket stays full: the kernel grows a send buffer that fills
// while acknowledgements come in, so two readings apart must both be full,
// with the same buffer. Without the kernel's count, only the wait tells.
async function socketStaysFull(port: number): Promise<boolean> {
  const first = await socketMemory(port);
  if (first === null) return true;
  await pause(FULL_AGAIN_MS);
  const second = await socketMemory(port);
  return first.queued >= first.buffer && !!second && second.queued >= second.buffer && second.buffer === first.buffer;
}

// Fills the link until a write of the gateway waits: a fill request is still
// unanswered after the gateway would have written it, and the kernel says the
// socket is full (or cannot say). Whether it got there, and how many it sent.
export async function fill(world: World, client: Client, vehicle: VehicleSlot): Promise<{ blocked: boolean; sent: number }> {
  const started = Date.now();
  const inFlight = new Map<Promise<Operation>, number>();
  let refused = false;
  let sent = 0;
  const waiting = () => [...inFlight.values()].some((at) => Date.now() - at >= WRITE_WAITS_MS);
  // A refused request means no session to fill: nothing will wait.
  while (!refused && Date.now() - started < FILL_LIMIT_MS) {
    if (waiting() && (await socketStaysFull(vehicle.relay.port))) return { blocked: true, sent };
    if (inFlight.size < FILL_IN_FLIGHT && sent < FILL_MOST) {
      const request = world.log.call(client, 'features/detail', { featureName: FILL_NAME }, 'fill');
      inFlight.set(request, Date.now());
      sent += 1;
      void request.then((done) => {
        inFlight.delete(request);
        refused ||= done.status !== 200;
      });
    }
    await pause(5);
  }
  return { blocked: false, sent };
}

// The gateway's writes towards the vehicle stall: its relay stops reading,
// fill requests take what the link holds until a write waits, go-tos queue
// behind it, then the Land or Return, then the relay reads again. `send` sends
// a flight command as the runner does. The outcome says whether the writes
// really waited: a go-to answered before the release was never queued (the
// kernel grows a connection's send buffer with its traffic, so that a link
// that carried much needs more than the fill's time to fill).
export async function stallWrites(
  world: World,
  vehicle: VehicleSlot,
  plan: StallPlan,
  send: (command: FlightCommand) => Promise<{ operation: Operation; text: string }>,
): Promise<string> {
  const flying = await takeOff(world, vehicle, send);
  await vehicle.stallWrites();
  const stalledAt = Date.now();
  try {
    const filled = await fill(world, 'A', vehicle);
    const gotos: Promise<{ operation: Operation; text: string }>[] = [];
    for (let i = 0; i < plan.gotos; i += 1) {
      gotos.push(send({ kind: 'goto', xM: plan.towardsM + i, yM: plan.towardsM, zM: 3, yawRad: 0 }));
      await pause(GOTO_SPACING_MS);
    }
    await pause(RECOVERY_AFTER_MS - GOTO_SPACING_MS);
    const recovery = send({ kind: plan.recovery });
    await pause(plan.releasedAfterMs);
    const releasedAt = Date.now();
    await vehicle.releaseWrites();
    const answers = await Promise.all(gotos);
    const recovered = await recovery;
    // The burst's own events: the vehicle's answers to the fill, which come at
    // once after the release and may overflow the monitor's event channel.
    if (filled.sent > 0) world.fillBursts.push({ from: releasedAt, until: Date.now() + DROPS_LOGGED_WITHIN_MS, events: filled.sent });
    // A go-to waited when its answer came after the release, or when the Land or Return overtook it while it waited.
    const overtaken = (o: Operation) => o.status === 400 && /^superseded by /.test(o.error ?? '');
    const queued = answers.filter((a) => (a.operation.doneAt ?? Infinity) >= releasedAt || overtaken(a.operation)).length;
    // On a busy machine the fill can outlast the gateway's patience: the link
    // then ends under the stall, and the Land or Return may go with it.
    const outlasted = releasedAt - stalledAt >= GATEWAY_WRITE_LIMIT_MS;
    if (outlasted) world.couldNotJudge('recovery-is-last', "a write stall as long as the gateway waits for a write");
    else if (queued === 0) world.couldNotJudge('recovery-is-last', 'a write stall whose go-tos never waited');
    return (
      `${flying}${filled.sent} fill requests, ${filled.blocked ? 'a write waited' : 'no write waited'}${outlasted ? `, stalled ${releasedAt - stalledAt} ms` : ''}; ` +
      `go-tos ${answers.map((a) => a.text).join(', ')} (${queued} waited); ${plan.recovery} ${recovered.text}`
    );
  } finally {
    await vehicle.releaseWrites();
  }
}
