import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';

// The page's path to the gateway: a relay on loopback that the page loads
// through. Every request goes on to the gateway after the delay
// `requestDelayMs` names for it, and its answer back after `answerDelayMs`,
// the browser's connection taken meanwhile, as on a slow network or with a
// gateway slow to answer. Each request is noted when it reaches the relay:
// when it left the browser.

export interface Arrival {
  method: string;
  path: string;
  body: string;
  atMs: number;
  // When its connection was done with it, and whether that was with its answer.
  closedAtMs: number | null;
  answered: boolean;
}

// Hop-by-hop: each side of the relay has its own connection.
const HOP_HEADERS = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'upgrade']);
const headersOf = (message: IncomingMessage) =>
  Object.fromEntries(Object.entries(message.headers).filter(([name]) => !HOP_HEADERS.has(name.toLowerCase())));

export class AnswerRelay {
  readonly arrivals: Arrival[] = [];
  // Requests come and not yet answered or given up: the browser's connections they hold.
  open = 0;
  // How long this request waits before it goes on, and its answer before it goes back.
  requestDelayMs: (arrival: Arrival) => number = () => 0;
  answerDelayMs: (arrival: Arrival) => number = () => 0;
  private readonly sockets = new Set<Socket>();
  private readonly timers = new Set<NodeJS.Timeout>();

  private constructor(
    private readonly server: Server,
    private readonly target: string,
    private readonly host: string,
  ) {}

  // A relay to `target` on a free port of `host`.
  static async start(target: string, host = '127.0.0.1'): Promise<AnswerRelay> {
    const server = createServer();
    server.requestTimeout = 0;
    server.headersTimeout = 0;
    await new Promise<void>((done) => server.listen(0, host, () => done()));
    const relay = new AnswerRelay(server, target, host);
    server.on('connection', (socket) => {
      relay.sockets.add(socket);
      socket.on('close', () => relay.sockets.delete(socket));
    });
    server.on('request', (request, response) => {
      const chunks: Buffer[] = [];
      request.on('data', (chunk: Buffer) => chunks.push(chunk));
      request.on('end', () => relay.take(request, response, Buffer.concat(chunks)));
    });
    return relay;
  }

  get origin(): string {
    return `http://${this.host}:${(this.server.address() as AddressInfo).port}`;
  }

  // The requests that reached the relay to the API route `route` (e.g. "/corvex/commands").
  arrivalsAt(route: string): Arrival[] {
    return this.arrivals.filter((arrival) => arrival.path === `/api/v1${route}`);
  }

  async close(): Promise<void> {
    for (const timer of this.timers) clearTimeout(timer);
    for (const socket of this.sockets) socket.destroy();
    await new Promise<void>((done) => this.server.close(() => done()));
  }

  private take(request: IncomingMessage, response: ServerResponse, body: Buffer): void {
    const arrival: Arrival = {
      method: request.method ?? '',
      path: (request.url ?? '').split('?')[0],
      body: body.toString(),
      atMs: Date.now(),
      closedAtMs: null,
      answered: false,
    };
    this.arrivals.push(arrival);
    this.open += 1;
    response.on('close', () => {
      this.open -= 1;
      arrival.closedAtMs = Date.now();
      arrival.answered = response.writableFinished;
    });
    this.after(this.requestDelayMs(arrival), () => this.pass(request, response, body, arrival));
  }

  // Runs `then` after `ms`, unless the relay closes first.
  private after(ms: number, then: () => void): void {
    if (ms <= 0) {
      then();
      return;
    }
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      then();
    }, ms);
    this.timers.add(timer);
  }

  private pass(request: IncomingMessage, response: ServerResponse, body: Buffer, arrival: Arrival): void {
    if (response.destroyed || request.socket.destroyed) return;
    const target = new URL(this.target);
    const upstream = forward(
      {
        host: target.hostname,
        port: target.port,
        method: request.method,
        path: request.url,
        headers: { ...headersOf(request), 'content-length': String(body.length) },
        agent: false,
      },
      (reply) => {
        const chunks: Buffer[] = [];
        reply.on('data', (chunk: Buffer) => chunks.push(chunk));
        reply.on('end', () => {
          const deliver = () => {
            if (response.destroyed || request.socket.destroyed) return;
            response.writeHead(reply.statusCode ?? 502, headersOf(reply));
            response.end(Buffer.concat(chunks));
          };
          this.after(this.answerDelayMs(arrival), deliver);
        });
      },
    );
    upstream.on('error', () => request.socket.destroy());
    upstream.end(body);
  }
}
