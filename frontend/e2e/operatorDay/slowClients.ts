import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

// Local clients that crowd the gateway while a step runs: they trickle the
// body of a request, read their answers a few bytes at a time, post and never
// read, or send go-tos as fast as they are answered (slowClients.py, which can
// set a socket's receive buffer; Node cannot).

export type SlowMode = 'trickle' | 'slow-read' | 'post-never-read' | 'goto-flood';

// What the clients saw: connections opened and those the gateway ended, the
// oldest any reached, how many outlived the bound they were given, and the
// flood's answers by status.
export interface SlowClientsSaw {
  opened: number;
  ended: number;
  oldestMs: number;
  outlived: number;
  statuses: Record<string, number>;
}

const PROGRAM = fileURLToPath(new URL('./slowClients.py', import.meta.url));
// Three hundred connections open within this, also on a busy machine.
const READY_MS = 15_000;

export class SlowClients {
  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: AsyncIterator<string>,
  ) {}

  // `count` clients at the gateway's port (for those that post and never
  // read, `count` new ones a second), once each has sent its first bytes;
  // `boundMs`: how long the gateway may let a trickling one live.
  static async start(port: number, count: number, mode: SlowMode, boundMs: number): Promise<SlowClients> {
    const child = spawn('python3', [PROGRAM, String(port), String(count), mode, String(boundMs)], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
    const clients = new SlowClients(child, lines);
    const ready = await Promise.race([lines.next(), new Promise<null>((done) => setTimeout(() => done(null), READY_MS))]);
    if (!ready || ready.done || ready.value !== 'ready') {
      await clients.stop();
      throw new Error(`the slow clients did not start (${ready && !ready.done ? ready.value : 'no word'})`);
    }
    return clients;
  }

  // Closes them all; what they saw, or null when they said nothing.
  async stop(): Promise<SlowClientsSaw | null> {
    const exited = new Promise<void>((done) => (this.child.exitCode !== null ? done() : this.child.once('exit', () => done())));
    this.child.stdin!.end('stop\n');
    const said = await Promise.race([this.lines.next(), exited.then(() => null)]);
    await exited;
    if (!said || said.done) return null;
    try {
      return JSON.parse(said.value) as SlowClientsSaw;
    } catch {
      return null;
    }
  }
}
