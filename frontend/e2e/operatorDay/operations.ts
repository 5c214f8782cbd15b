import type { CorvexMonitorCommandAck, CorvexMonitorSnapshot } from '../../src/bridge/types';

export type Snapshot = CorvexMonitorSnapshot;

// Who asked: the operator's page client, a second client at the same time, or the built page.
export type Client = 'A' | 'B' | 'page';

// What a snapshot said of the session and the configuration, kept for the whole run.
export interface Seen {
  sessionId: number;
  sessionState: string;
  sessionEndpoint: string | null;
  configEndpoint: string | null;
}

// One request to the gateway's API, from sending to its answer.
export interface Operation {
  id: number;
  client: Client;
  // The route below /api/v1/corvex/: "start", "connect", "commands", "snapshot", ...
  route: string;
  // What the request asked for: the command's kind, the device selected.
  detail: string;
  sentAt: number;
  // Null while in flight.
  doneAt: number | null;
  // The HTTP status; 0 when no answer came.
  status: number | null;
  error: string | null;
  // The whole snapshot answered, kept only for a while; `seen` stays.
  snapshot: Snapshot | null;
  seen: Seen | null;
  ack: CorvexMonitorCommandAck | null;
}

// No request lasts longer: a connect waits at most about 10 s in the gateway.
const REQUEST_TIMEOUT_MS = 30_000;
// Whole snapshots are kept this long; a long run would otherwise hold gigabytes.
const SNAPSHOT_KEPT_MS = 60_000;

export const endpointText = (place: { remoteIp: string; remoteTcpPort: number } | null | undefined): string | null =>
  place && place.remoteIp !== '' && place.remoteTcpPort !== 0 ? `${place.remoteIp}:${place.remoteTcpPort}` : null;

// Every request the run made, in the order they were sent, and what they answered.
export class OperationLog {
  readonly operations: Operation[] = [];
  // The same requests by route, for the rarer routes' history.
  private readonly routes = new Map<string, Operation[]>();
  private nextId = 1;
  private trimmedUpTo = 0;

  constructor(private readonly origin: string) {}

  // Sends one request as `client` and records it.
  async call(client: Client, route: string, body?: unknown, detail = ''): Promise<Operation> {
    const operation = this.begin(client, route, detail);
    const get = route === 'snapshot';
    try {
      const answer = await fetch(`${this.origin}/api/v1/corvex/${route}`, {
        method: get ? 'GET' : 'POST',
        headers: body === undefined ? undefined : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      });
      this.finish(operation, answer.status, await answer.text());
    } catch (error) {
      this.fail(operation, error instanceof Error ? error.message : String(error));
    }
    return operation;
  }

  // For requests made elsewhere (the page): recorded when sent, completed when answered.
  begin(client: Client, route: string, detail = ''): Operation {
    const operation: Operation = {
      id: this.nextId++,
      client,
      route,
      detail,
      sentAt: Date.now(),
      doneAt: null,
      status: null,
      error: null,
      snapshot: null,
      seen: null,
      ack: null,
    };
    this.operations.push(operation);
    if (!this.routes.has(route)) this.routes.set(route, []);
    this.routes.get(route)!.push(operation);
    this.forgetOldSnapshots();
    return operation;
  }

  finish(operation: Operation, status: number, text: string): void {
    operation.doneAt = Date.now();
    operation.status = status;
    let json: unknown = null;
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    if (status !== 200) {
      operation.error = (json as { error?: string } | null)?.error ?? text.slice(0, 200);
      return;
    }
    if (json && typeof json === 'object' && 'runtimeStarted' in json) {
      const s = json as Snapshot;
      operation.snapshot = s;
      operation.seen = {
        sessionId: s.sessionId,
        sessionState: s.sessionState,
        sessionEndpoint: endpointText(s.sessionVehicle),
        configEndpoint: endpointText(s.config),
      };
    }
    if (json && typeof json === 'object' && 'correlationId' in json) operation.ack = json as CorvexMonitorCommandAck;
  }

  fail(operation: Operation, error: string): void {
    operation.doneAt = Date.now();
    operation.status = 0;
    operation.error = error;
  }

  // Requests in flight at some time in [from, to].
  overlapping(from: number, to: number, which: (operation: Operation) => boolean = () => true): Operation[] {
    const found: Operation[] = [];
    for (let i = this.firstSentAfter(from - REQUEST_TIMEOUT_MS); i < this.operations.length; i += 1) {
      const o = this.operations[i];
      if (o.sentAt > to) break;
      if ((o.doneAt ?? Infinity) >= from && which(o)) found.push(o);
    }
    return found;
  }

  // The newest request to one of `routes` that `which` accepts.
  latest(routes: string[], which: (operation: Operation) => boolean = () => true): Operation | null {
    let found: Operation | null = null;
    for (const route of routes) {
      const list = this.routes.get(route) ?? [];
      for (let i = list.length - 1; i >= 0 && (!found || list[i].id > found.id); i -= 1) {
        if (which(list[i])) {
          found = list[i];
          break;
        }
      }
    }
    return found;
  }

  // The last request answered with a snapshot before `time`.
  lastObservationBefore(time: number): Operation | null {
    let found: Operation | null = null;
    for (let i = this.firstSentAfter(time + 1) - 1; i >= 0; i -= 1) {
      const o = this.operations[i];
      if (found && o.sentAt < found.doneAt! - REQUEST_TIMEOUT_MS) break;
      if (o.seen && o.doneAt! <= time && (!found || o.doneAt! > found.doneAt!)) found = o;
    }
    return found;
  }

  // Endpoints the session may have been recorded with at some time in [from, to]:
  // the one last seen before, any seen meanwhile, and any a connect meanwhile dialled.
  sessionEndpoints(from: number, to: number): Set<string> {
    const endpoints = new Set<string>();
    const add = (endpoint: string | null | undefined) => endpoint && endpoints.add(endpoint);
    add(this.lastObservationBefore(from)?.seen?.sessionEndpoint);
    for (const o of this.overlapping(from, to)) {
      add(o.seen?.sessionEndpoint);
      if (o.route === 'connect') for (const target of this.connectTargets(o)) add(target);
    }
    return endpoints;
  }

  // Endpoints a connect may have dialled: the configured one when it was sent,
  // and any a selection or start in flight meanwhile configured.
  connectTargets(connect: Operation): Set<string> {
    const targets = new Set<string>();
    const add = (endpoint: string | null | undefined) => endpoint && targets.add(endpoint);
    add(this.lastObservationBefore(connect.sentAt)?.seen?.configEndpoint);
    for (const o of this.overlapping(connect.sentAt, connect.doneAt ?? Date.now())) {
      if (o.route === 'discovered/select' || o.route === 'start' || o.route === 'connect') add(o.seen?.configEndpoint);
    }
    return targets;
  }

  // Index of the first request sent at or after `time`.
  private firstSentAfter(time: number): number {
    let low = 0;
    let high = this.operations.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.operations[middle].sentAt < time) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  private forgetOldSnapshots(): void {
    const before = Date.now() - SNAPSHOT_KEPT_MS;
    while (this.trimmedUpTo < this.operations.length && this.operations[this.trimmedUpTo].sentAt < before) {
      this.operations[this.trimmedUpTo].snapshot = null;
      this.trimmedUpTo += 1;
    }
  }
}
