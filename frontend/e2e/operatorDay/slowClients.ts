import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

// Local clients that hold the gateway's connections while a step runs: they
// trickle the body of a request, or read their answers a few bytes at a time
// (slowClients.py, which can set a socket's receive buffer; Node cannot).

export type SlowMode = 'trickle' | 'slow-read';

const PROGRAM = fileURLToPath(new URL('./slowClients.py', import.meta.url));
// Three hundred connections open within this, also on a busy machine.
const READY_MS = 15_000;

export class SlowClients {
  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: AsyncIterator<string>,
  ) {}

  // `count` clients at the gateway's port, once each has sent its first bytes.
  static async start(port: number, count: number, mode: SlowMode): Promise<SlowClients> {
    const child = spawn('python3', [PROGRAM, String(port), String(count), mode], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
    const clients = new SlowClients(child, lines);
    const ready = await Promise.race([lines.next(), new Promise<null>((done) => setTimeout(() => done(null), READY_MS))]);
    if (!ready || ready.done || ready.value !== 'ready') {
      await clients.stop();
      throw new Error(`the slow clients did not start (${ready && !ready.done ? ready.value : 'no word'})`);
    }
    return clients;
  }

  // Closes them all; what they saw ("opened N ended M").
  async stop(): Promise<string> {
    const exited = new Promise<void>((done) => (this.child.exitCode !== null ? done() : this.child.once('exit', () => done())));
    this.child.stdin!.end('stop\n');
    const said = await Promise.race([this.lines.next(), exited.then(() => null)]);
    await exited;
    return said && !said.done ? said.value : 'ended';
  }
}
