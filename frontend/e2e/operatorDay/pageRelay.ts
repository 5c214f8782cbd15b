import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import type { Client, Intended, Operation, OperationLog } from './operations';

// The page's path to the gateway: a relay on loopback that the page loads
// through, as a Wi-Fi page reaches the gateway through the LAN. It records
// every API request of the page as that page's operation, with when it came,
// when it reached the gateway, when the gateway answered and when the answer
// reached the page. A step can have it swallow one request (the connection
// stays open and silent, as a stuck connection on a LAN does) or hold one for
// a while and then let it through, whether or not the page still waits, or
// hold back one answer (the page then has it late, after newer ones). For a
// while it can also stop the whole feed: every request that comes swallowed,
// or held until the while is over, as when the gateway's machine drops off the LAN.

// What the page's request is, by the runner's own record: its detail and what it was for.
type Describe = (route: string, body: string) => { detail: string; intended: Intended };

// The next request that `matches` gets this: swallowed, held for `ms` and
// then let through, let through at once with its answer held back for `ms`,
// or its connection cut on the way there or on its answer's way back.
export type Trap = { matches(route: string, body: string): boolean } & (
  | { kind: 'swallow' }
  | { kind: 'hold'; ms: number }
  | { kind: 'hold-answer'; ms: number }
  | { kind: 'reset' }
  | { kind: 'reset-answer' }
);

// Every request that comes until `until` is swallowed, or held until then and let through.
export interface Outage {
  kind: 'swallow' | 'hold';
  until: number;
}

interface Trapped {
  trap: Trap;
  caught(operation: Operation): void;
}

const API_PATH = /^\/api\/v1\/corvex\/([^?]+)/;
// Hop-by-hop: each side of the relay has its own connection.
const HOP_HEADERS = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'upgrade']);

const headersOf = (message: IncomingMessage) =>
  Object.fromEntries(Object.entries(message.headers).filter(([name]) => !HOP_HEADERS.has(name.toLowerCase())));

export class PageRelay {
  private readonly traps: Trapped[] = [];
  private readonly sockets = new Set<Socket>();
  // Requests held back now, to be let through when their time is up or the relay closes.
  private readonly held = new Set<NodeJS.Timeout>();
  private outage: Outage | null = null;
  private closing = false;

  private constructor(
    private readonly server: Server,
    readonly client: Client,
    private readonly log: OperationLog,
    private readonly target: () => string,
    private readonly describe: Describe,
    private readonly answered: (operation: Operation) => void,
  ) {}

  // A relay for one page's requests, recorded as `client`'s, towards the gateway `target` names at each request.
  static async start(client: Client, log: OperationLog, target: () => string, describe: Describe, answered: (o: Operation) => void): Promise<PageRelay> {
    const server = createServer();
    // A swallowed request stays open as long as the page keeps it.
    server.requestTimeout = 0;
    server.headersTimeout = 0;
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
    const relay = new PageRelay(server, client, log, target, describe, answered);
    server.on('connection', (socket) => {
      relay.sockets.add(socket);
      socket.on('close', () => relay.sockets.delete(socket));
    });
    server.on('request', (request, response) => relay.serve(request, response));
    return relay;
  }

  get origin(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  // The next request that matches is swallowed or held; resolves with its operation once it came.
  trapNext(trap: Trap): Promise<Operation> {
    return new Promise((caught) => this.traps.push({ trap, caught }));
  }

  // Lets go of traps that caught nothing, and of an outage.
  clearTraps(): void {
    this.traps.splice(0);
    this.outage = null;
  }

  // Every request that comes from now until `outage.until` meets it.
  stopFeed(outage: Outage): void {
    this.outage = outage;
  }

  async close(): Promise<void> {
    this.closing = true;
    for (const timer of this.held) clearTimeout(timer);
    for (const socket of this.sockets) socket.destroy();
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private serve(request: IncomingMessage, response: ServerResponse): void {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      const route = API_PATH.exec(request.url ?? '')?.[1];
      if (route === undefined) {
        this.pass(request, response, body, null);
        return;
      }
      const text = body.toString();
      const { detail, intended } = this.describe(route, text);
      const operation = this.log.begin(this.client, route, detail, intended);
      operation.reachedAt = null;
      // The page closed the connection before its answer: it gave up waiting.
      response.on('close', () => {
        if (operation.deliveredAt === null) operation.abandonedAt ??= Date.now();
      });
      const outage = this.outage && Date.now() < this.outage.until ? this.outage : null;
      const index = outage ? -1 : this.traps.findIndex((t) => t.trap.matches(route, text));
      const trapped = index >= 0 ? this.traps.splice(index, 1)[0] : null;
      trapped?.caught(operation);
      if (outage?.kind === 'hold') {
        this.holdBack(Math.max(0, outage.until - Date.now()), () => this.pass(request, response, body, operation));
        return;
      }
      if (outage?.kind === 'swallow' || trapped?.trap.kind === 'swallow') {
        // Nothing goes on and nothing comes back; the page may give up on it.
        operation.swallowed = true;
        response.on('close', () => {
          if (operation.doneAt === null) this.log.fail(operation, 'swallowed on the way');
        });
        return;
      }
      if (trapped?.trap.kind === 'hold') {
        this.holdBack(trapped.trap.ms, () => this.pass(request, response, body, operation));
        return;
      }
      if (trapped?.trap.kind === 'reset') {
        // Never reaches the gateway: the page's connection ends a few bytes into an answer.
        operation.reachedAt = null;
        this.log.fail(operation, 'cut on the way');
        cutShort(request);
        return;
      }
      const answer = trapped?.trap.kind === 'hold-answer' ? trapped.trap.ms : trapped?.trap.kind === 'reset-answer' ? 'reset' : 0;
      this.pass(request, response, body, operation, answer);
    });
  }

  // Runs `then` after `ms`, unless the relay closes first.
  private holdBack(ms: number, then: () => void): void {
    const timer = setTimeout(() => {
      this.held.delete(timer);
      then();
    }, ms);
    this.held.add(timer);
  }

  // Passes the request on; the answer goes back while the page still waits
  // for it, `answer` ms after it came, or the connection is reset instead.
  private pass(request: IncomingMessage, response: ServerResponse, body: Buffer, operation: Operation | null, answer: number | 'reset' = 0): void {
    if (this.closing) return;
    const target = new URL(this.target());
    if (operation) operation.reachedAt = Date.now();
    const upstream = forward(
      { host: target.hostname, port: target.port, method: request.method, path: request.url, headers: { ...headersOf(request), 'content-length': String(body.length) }, agent: false },
      (reply) => {
        const chunks: Buffer[] = [];
        reply.on('data', (chunk: Buffer) => chunks.push(chunk));
        reply.on('end', () => {
          const text = Buffer.concat(chunks);
          if (operation) this.log.finish(operation, reply.statusCode ?? 0, text.toString());
          const deliver = () => {
            if (response.destroyed || response.writableEnded || request.socket.destroyed) {
              if (operation) this.answered(operation);
              return;
            }
            response.writeHead(reply.statusCode ?? 502, headersOf(reply));
            response.end(text, () => {
              if (operation) {
                operation.deliveredAt = Date.now();
                this.answered(operation);
              }
            });
          };
          if (answer === 'reset') cutShort(request);
          else if (answer > 0) this.holdBack(answer, deliver);
          else deliver();
        });
        reply.on('error', () => request.socket.destroy());
      },
    );
    upstream.on('error', (error) => {
      // Nothing answers at the gateway's address: the page meets a failed connection, as it would there.
      if (operation && operation.doneAt === null) this.log.fail(operation, error.message);
      request.socket.destroy();
    });
    upstream.end(body);
  }
}

// Ends the page's connection a few bytes into an answer: the page meets a
// broken answer, and a browser does not send the request again (as it may
// on a connection reset before any answer came).
function cutShort(request: IncomingMessage): void {
  request.socket.end('HTTP/1.1 ');
}
