import type { CommandAck, MonitorConfig, Snapshot } from './gatewayWire';

export type { Snapshot };

// Who asked: the operator's page client, a second client at the same time, the
// built page, a second page beside it (each page through its own relay), or
// the gateway program itself (its exit).
export type Client = 'A' | 'B' | 'page' | 'page2' | 'program';

// What a snapshot said of the session, kept for the whole run.
export interface Seen {
  sessionId: number;
  sessionState: string;
  sessionEndpoint: string | null;
  // Whether the session's link was up (peerReady).
  linkUp: boolean;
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
  // When it reached the gateway: as sent, unless a page's relay held it back
  // (then when let through, null while held or once swallowed).
  reachedAt: number | null;
  // When the gateway's answer came, null while in flight.
  doneAt: number | null;
  // When the answer reached whoever asked; null while not, or never (a page
  // that no longer waited for it).
  deliveredAt: number | null;
  // When a page gave up waiting for it before its answer came; null when it did not.
  abandonedAt: number | null;
  // Whether a page's relay swallowed it: it never reached the gateway.
  swallowed: boolean;
  // The HTTP status; 0 when no answer came.
  status: number | null;
  error: string | null;
  // The whole snapshot answered, kept only for a while; `seen` stays.
  snapshot: Snapshot | null;
  seen: Seen | null;
  ack: CommandAck | null;
  // By the runner's own record: the endpoint a selection, start or connect
  // named, and for a connect the one its step dialled (null when it named none).
  meant: string | null;
  dialled: string | null;
  // When the step that dialled began, for what others named meanwhile.
  dialSince: number | null;
  // The configuration a start or a connect carried.
  config: MonitorConfig | null;
  // For a connect whose configuration the runner built: the start whose
  // runtime side it took, and the field it changed to another side (null: none).
  side: RuntimeSideIntent | null;
}

export interface RuntimeSideIntent {
  from: Operation | null;
  other: string | null;
}

// What the gateway answers a connect whose runtime side differs from the running one's.
export const RUNTIME_SIDE_DIFFERS = 'link runtime settings differ; restart the runtime to use them';

// What the runner itself says a request is for; the page's requests get theirs from their bodies.
export interface Intended {
  meant?: string | null;
  dialled?: string | null;
  dialSince?: number | null;
  config?: MonitorConfig | null;
  side?: RuntimeSideIntent | null;
}

const NAMING_ROUTES = ['discovered/select', 'start', 'connect'];
// Texts of a refusal that comes before the configuration changes.
const REFUSED_UNCHANGED = [
  RUNTIME_SIDE_DIFFERS,
  'a connect is already in progress',
  'a monitor start is already in progress',
  'discovered device not found',
  'runtime not started',
  'remote endpoint is empty',
];

// A request refused before it changed anything.
export const refusedAtOnce = (o: Operation) => REFUSED_UNCHANGED.includes(o.error ?? '');

// A request that named an endpoint and, unless refused at once, made it the configured one.
const namesConfig = (o: Operation) => o.meant !== null && NAMING_ROUTES.includes(o.route) && !refusedAtOnce(o);

// No request lasts longer: a connect waits at most about 10 s in the gateway.
const REQUEST_TIMEOUT_MS = 30_000;
// Whole snapshots are kept this long; a long run would otherwise hold gigabytes.
const SNAPSHOT_KEPT_MS = 60_000;

export const endpointText = (place: { remoteIp: string; remoteTcpPort: number } | null | undefined): string | null =>
  place && place.remoteIp !== '' && place.remoteTcpPort !== 0 ? `${place.remoteIp}:${place.remoteTcpPort}` : null;

// Every request the run made, in the order they were sent, and what they answered.
// The command request whose frame carries `o`'s command: `o` itself, or for
// a Land or Return answered by the one already on its way, the latest request
// before it that sent that one; null when none is logged.
export function carrierOf(log: Pick<OperationLog, 'byRoute'>, o: Operation): Operation | null {
  const ack = o.ack;
  if (!ack?.alreadyOnItsWay) return o;
  const sent = log.byRoute('commands');
  for (let i = sent.indexOf(o) - 1; i >= 0; i -= 1) {
    const x = sent[i].ack;
    if (x && !x.alreadyOnItsWay && x.sessionId === ack.sessionId && x.correlationId === ack.correlationId) return sent[i];
  }
  return null;
}

export class OperationLog {
  readonly operations: Operation[] = [];
  // The same requests by route, for the rarer routes' history.
  private readonly routes = new Map<string, Operation[]>();
  private nextId = 1;
  private trimmedUpTo = 0;

  // The gateway's address; a gateway started again may answer at another.
  constructor(public origin: string) {}

  // Sends one request as `client` and records it.
  async call(client: Client, route: string, body?: unknown, detail = '', intended: Intended = {}): Promise<Operation> {
    const operation = this.begin(client, route, detail, intended);
    const get = route === 'snapshot';
    try {
      const answer = await fetch(`${this.origin}/api/v1/corvex/${route}`, {
        method: get ? 'GET' : 'POST',
        headers: body === undefined ? undefined : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      });
      this.finish(operation, answer.status, await answer.text());
      operation.deliveredAt = operation.doneAt;
    } catch (error) {
      this.fail(operation, error instanceof Error ? error.message : String(error));
    }
    return operation;
  }

  // For requests made elsewhere (the page): recorded when sent, completed when answered.
  begin(client: Client, route: string, detail = '', intended: Intended = {}): Operation {
    const operation: Operation = {
      id: this.nextId++,
      client,
      route,
      detail,
      sentAt: Date.now(),
      reachedAt: null,
      doneAt: null,
      deliveredAt: null,
      abandonedAt: null,
      swallowed: false,
      status: null,
      error: null,
      snapshot: null,
      seen: null,
      ack: null,
      meant: intended.meant ?? null,
      dialled: intended.dialled ?? null,
      dialSince: intended.dialSince ?? null,
      config: intended.config ?? null,
      side: intended.side ?? null,
    };
    operation.reachedAt = operation.sentAt;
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
        linkUp: s.peerReady,
      };
    }
    if (json && typeof json === 'object' && 'correlationId' in json) operation.ack = json as CommandAck;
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

  // The newest request in flight at some time in [from, to] that `which` accepts.
  newestOverlapping(from: number, to: number, which: (operation: Operation) => boolean): Operation | null {
    for (let i = this.firstSentAfter(to + 1) - 1; i >= 0; i -= 1) {
      const o = this.operations[i];
      if (o.sentAt < from - REQUEST_TIMEOUT_MS) break;
      if ((o.doneAt ?? Infinity) >= from && which(o)) return o;
    }
    return null;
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

  // Every request to this route, in the order they were sent.
  byRoute(route: string): readonly Operation[] {
    return this.routes.get(route) ?? [];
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

  // Endpoints a connect may have dialled, by the runner's own record: the one
  // its step dialled, and any that another client's selection, start or
  // connect named while the step was under way; for a connect whose step
  // dialled none, what was named last before it and meanwhile.
  connectTargets(connect: Operation): Set<string> {
    const targets = new Set<string>();
    const add = (endpoint: string | null) => endpoint && targets.add(endpoint);
    if (connect.dialled) add(connect.dialled);
    else add(this.latest(NAMING_ROUTES, (o) => namesConfig(o) && o.doneAt !== null && o.doneAt <= connect.sentAt)?.meant ?? null);
    for (const o of this.overlapping(connect.dialSince ?? connect.sentAt, connect.doneAt ?? Date.now(), namesConfig)) {
      if (o !== connect && (o.client !== connect.client || !connect.dialled)) add(o.meant);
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
