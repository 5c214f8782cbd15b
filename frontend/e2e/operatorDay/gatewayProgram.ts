import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { distDir, freeTcpPort, freeUdpPort, frontendDir } from '../harness';

// The gateway program of a run, which a step may stop (as Ctrl-C does) and
// start again on the same ports and state folder, while the vehicles fly on.

const gatewayPath = process.env.TOLVANE_GATEWAY ?? resolve(frontendDir, '../build/src/bin/tolvane_gateway');
// A start says it listens well within this, also on a busy machine.
const LISTENING_MS = 20_000;
// A port the last program held may be taken for a moment after it exits.
const PORT_ATTEMPTS = 50;

export class GatewayProgram {
  private child: ChildProcess | null = null;
  // The run's own state folder: what the program keeps across its exits, and nothing of other runs.
  private readonly stateHome = mkdtempSync(join(tmpdir(), 'operator-day-state-'));
  private tcpPort = 0;
  readonly discoveryPort: number;
  // When the program last exited (by a step), and when it was last started.
  exitedAt: number | null = null;
  startedAt = 0;

  private constructor(discoveryPort: number) {
    this.discoveryPort = discoveryPort;
  }

  static async start(): Promise<GatewayProgram> {
    const program = new GatewayProgram(await freeUdpPort());
    for (let attempt = 0; attempt < 5; attempt += 1) {
      program.tcpPort = await freeTcpPort();
      if (await program.spawn()) return program;
    }
    throw new Error('the gateway did not start on any free port');
  }

  get port(): number {
    return this.tcpPort;
  }

  get origin(): string {
    return `http://127.0.0.1:${this.tcpPort}`;
  }

  // Its process, for its descriptors and memory; null while it is not running.
  get pid(): number | null {
    const child = this.child;
    return child && child.exitCode === null && child.signalCode === null ? (child.pid ?? null) : null;
  }

  get running(): boolean {
    return this.pid !== null;
  }

  // Ends the program as Ctrl-C does, and waits for it.
  async interrupt(): Promise<void> {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    await new Promise<void>((done) => {
      child.once('exit', () => done());
      child.kill('SIGINT');
    });
    this.exitedAt = Date.now();
  }

  // Kills it outright (kill -9), as a crash or an out-of-memory kill ends it, and waits for it.
  async kill(): Promise<void> {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    await new Promise<void>((done) => {
      child.once('exit', () => done());
      child.kill('SIGKILL');
    });
    this.exitedAt = Date.now();
  }

  // Starts it again on its ports, with its state folder.
  async restart(): Promise<void> {
    for (let attempt = 0; attempt < PORT_ATTEMPTS; attempt += 1) {
      if (await this.spawn()) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`the gateway did not start again on port ${this.tcpPort}`);
  }

  async stop(): Promise<void> {
    await this.interrupt();
    rmSync(this.stateHome, { recursive: true, force: true });
  }

  private spawn(): Promise<boolean> {
    const child = spawn(gatewayPath, ['--port', String(this.tcpPort), '--web-root', distDir], {
      env: { ...process.env, TOLVANE_GCS_CORVEX_DISCOVERY_PORT: String(this.discoveryPort), XDG_STATE_HOME: this.stateHome },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    return new Promise((done) => {
      // Read until it says it listens; what it prints later is read and let go.
      let out: string | null = '';
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        done(false);
      }, LISTENING_MS);
      child.stdout!.on('data', (chunk: Buffer) => {
        if (out === null) return;
        out += chunk.toString();
        if (out.includes('Tolvane Gateway listening on ')) {
          out = null;
          clearTimeout(timer);
          this.child = child;
          this.startedAt = Date.now();
          done(true);
        }
      });
      child.stderr!.on('data', (chunk: Buffer) => process.stderr.write(chunk));
      child.once('exit', () => {
        clearTimeout(timer);
        done(false);
      });
    });
  }
}
