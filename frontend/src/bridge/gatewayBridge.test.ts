import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { awaitGatewayRestart, createGatewayBridge, httpErrorText, probeGateway, type Fetcher } from './gatewayBridge';
import { NoAnswer } from './shared/deadlines';
import { GatewayLeftPage } from './shared/gatewayLeft';
import { HostRefusal } from './shared/hostRefusal';
import { createReadLane, type TabChannel } from './shared/readsGiveWay';
import type { AppShellSettings, CorvexMonitorCommand, GatewayStatus } from './types';
import { defaultSettings } from './web/webBridge';
import { makeGatewayStatus } from '../testing/gatewayStatus';

interface Call {
  url: string;
  init: RequestInit | undefined;
  argCount: number;
}

function json(body: unknown, status = 200, statusText = 'OK'): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, statusText });
}

const status: GatewayStatus = makeGatewayStatus();

// A gateway stand-in that answers by route and records every request.
function fakeGateway(routes: Record<string, () => Response | Promise<Response>>) {
  const calls: Call[] = [];
  const fetcher: Fetcher = (...args: Parameters<Fetcher>) => {
    const [url, init] = args;
    calls.push({ url, init, argCount: args.length });
    const key = `${init?.method ?? 'GET'} ${url}`;
    const answer = routes[key];
    return answer ? Promise.resolve(answer()) : Promise.resolve(json({ error: `no route ${key}` }, 404, 'Not Found'));
  };
  return { fetcher, calls };
}

beforeEach(() => localStorage.clear());

describe('error text of a failed answer', () => {
  it.each([
    ['the gateway error', json({ error: 'runtime not started' }, 400, 'Bad Request'), 'runtime not started'],
    ['status line when the error is empty', json({ error: '' }, 400, 'Bad Request'), '400 Bad Request'],
    ['status line when the error is not text', json({ error: 42 }, 500, 'Internal Server Error'), '500 Internal Server Error'],
    ['status line for a plain-text body', new Response('Unsupported Media Type', { status: 415, statusText: 'Unsupported Media Type' }), '415 Unsupported Media Type'],
    ['status alone when there is no status text', new Response('', { status: 502, statusText: '' }), '502'],
    ['status line for JSON without error', json({ message: 'x' }, 404, 'Not Found'), '404 Not Found'],
  ])('%s', async (_, response, text) => {
    expect(await httpErrorText(response)).toBe(text);
  });

  it('rejects the operation with that text, as the gateway\'s refusal', async () => {
    const { fetcher } = fakeGateway({ 'POST /api/v1/corvex/connect': () => json({ error: 'remote endpoint is empty' }, 400, 'Bad Request') });
    const refusal = createGatewayBridge({ fetcher }).connectCorvexMonitor();
    await expect(refusal).rejects.toThrow('remote endpoint is empty');
    await expect(refusal).rejects.toBeInstanceOf(HostRefusal);
  });

  // A request that never got its answer is no refusal: the gateway may have taken it.
  it('passes a failed request on as it failed', async () => {
    const failed = createGatewayBridge({ fetcher: () => Promise.reject(new TypeError('Failed to fetch')) }).sendCorvexMonitorCommand({ kind: 'land' });
    await expect(failed).rejects.toThrow(TypeError);
  });

  // Only a 4xx says the gateway did not carry the request out; a 5xx may come from anything on the way.
  it.each([
    [400, true],
    [422, true],
    [500, false],
    [502, false],
  ])('an answer %s is a refusal: %s', async (code, refusal) => {
    const { fetcher } = fakeGateway({ 'POST /api/v1/corvex/commands': () => json({ error: 'no' }, code, 'X') });
    const failed = await createGatewayBridge({ fetcher }).sendCorvexMonitorCommand({ kind: 'land' }).catch((error: unknown) => error);
    expect((failed as Error).message).toBe('no');
    expect(failed instanceof HostRefusal).toBe(refusal);
  });

  it('fails a 2xx answer whose body is not JSON', async () => {
    const { fetcher } = fakeGateway({ 'GET /api/v1/corvex/snapshot': () => new Response('<html>', { status: 200 }) });
    await expect(createGatewayBridge({ fetcher }).getCorvexMonitorSnapshot()).rejects.toThrow(SyntaxError);
  });
});

describe('requests', () => {
  const config = { remoteIp: '', remoteTcpPort: 0, udpBindPort: 9797, udpTargetPort: 9898, tcpListenPort: 9797, agentId: 1, nodeName: 'n', sharedSecret: '' };
  it.each<[string, (b: ReturnType<typeof createGatewayBridge>) => Promise<unknown>, string, unknown]>([
    ['defaults', (b) => b.getCorvexMonitorDefaults(), 'GET /api/v1/corvex/defaults', undefined],
    ['snapshot', (b) => b.getCorvexMonitorSnapshot(), 'GET /api/v1/corvex/snapshot', undefined],
    ['discovery', (b) => b.startCorvexDiscovery(), 'POST /api/v1/corvex/discovery/start', undefined],
    ['start', (b) => b.startCorvexMonitor(config), 'POST /api/v1/corvex/start', config],
    ['connect', (b) => b.connectCorvexMonitor(), 'POST /api/v1/corvex/connect', undefined],
    ['connect to an endpoint', (b) => b.connectCorvexMonitor(config), 'POST /api/v1/corvex/connect', config],
    ['select', (b) => b.selectCorvexDiscoveredDevice('d-1'), 'POST /api/v1/corvex/discovered/select', { deviceId: 'd-1' }],
    ['feature list', (b) => b.requestCorvexFeatureList(), 'POST /api/v1/corvex/features/list', undefined],
    ['feature detail', (b) => b.requestCorvexFeatureDetail('land'), 'POST /api/v1/corvex/features/detail', { featureName: 'land' }],
    ['authority', (b) => b.requestCorvexMonitorAuthority(), 'POST /api/v1/corvex/authority/request', undefined],
    ['command', (b) => b.sendCorvexMonitorCommand({ kind: 'takeoff' }), 'POST /api/v1/corvex/commands', { kind: 'takeoff' }],
    ['stop', (b) => b.stopCorvexMonitor(), 'POST /api/v1/corvex/stop', undefined],
    ['stop with its reason', (b) => b.stopCorvexMonitor('operator'), 'POST /api/v1/corvex/stop', { reason: 'operator' }],
    ['command in its page\'s order', (b) => b.sendCorvexMonitorCommand({ kind: 'land', order: { page: 'p', seq: 2, answerByMs: 9 } }),
      'POST /api/v1/corvex/commands', { kind: 'land', order: { page: 'p', seq: 2, answerByMs: 9 } }],
    ['acknowledge a left vehicle', (b) => b.acknowledgeLeftVehicle('1@127.0.0.1:46083', 1000), 'POST /api/v1/corvex/left/acknowledge', { key: '1@127.0.0.1:46083', leftAtMs: 1000 }],
    ['status', (b) => b.getGatewayStatus(), 'GET /api/v1/gateway/status', undefined],
  ])('%s', async (_, call, route, body) => {
    const { fetcher, calls } = fakeGateway({ [route]: () => json({ ok: true }) });
    expect(await call(createGatewayBridge({ fetcher }))).toEqual({ ok: true });
    expect(calls).toHaveLength(1);
    const [{ init }] = calls;
    // Past the browser's cache, which would hold it behind a request for the same address still in flight.
    expect(init!.cache).toBe('no-store');
    if (route.startsWith('GET')) {
      // Only the cache mode, its place behind the page's other requests and the deadline's signal go with a GET.
      expect(Object.keys(init!).sort()).toEqual(['cache', 'priority', 'signal']);
      expect(init!.priority).toBe('low');
    } else {
      expect(init!.headers).toEqual({ 'Content-Type': 'application/json' });
      expect(init!.body === undefined ? undefined : JSON.parse(init!.body as string)).toEqual(body);
    }
  });

  it.each([
    ['running', json({ ...status, running: true }), true],
    ['not running', json({ ...status, running: false }), false],
    ['2xx JSON from some other server', json({ hello: 'world' }), false],
    ['the page itself from a static server', new Response('<!doctype html>', { status: 200 }), false],
    ['an error status', json({ error: 'x' }, 500, 'Internal Server Error'), false],
  ])('probe: %s', async (_, response, expected) => {
    expect(await probeGateway(() => Promise.resolve(response))).toBe(expected);
  });

  it('probe: a network failure', async () => {
    expect(await probeGateway(() => Promise.reject(new TypeError('Failed to fetch')))).toBe(false);
  });
});

describe('settings through the gateway', () => {
  const stored: AppShellSettings = { ...defaultSettings(), locale: 'en-US' };

  it('loads the browser copy with the gateway flags', async () => {
    localStorage.setItem('tolvane-gcs-shell-settings', JSON.stringify({ ...stored, gatewayAllowLan: true, gatewayPort: 9000 }));
    const { fetcher } = fakeGateway({ 'GET /api/v1/gateway/status': () => json({ ...status, allowLan: false, port: 6000 }) });
    expect(await createGatewayBridge({ fetcher }).loadSettings()).toEqual({ ...stored, gatewayAllowLan: false, gatewayPort: 6000 });
  });

  // The gateway runs with LAN access off on port 5175 (`status`).
  const lanOn = { ...stored, gatewayAllowLan: true };
  it.each<[string, AppShellSettings, AppShellSettings | undefined, unknown[]]>([
    ['same flags: no configuration change', { ...stored }, { ...stored, themeMode: 'light' }, []],
    ['the operator switched LAN on', lanOn, stored, [{ allowLan: true, port: 5175, webRoot: '/srv/gcs' }]],
    ['the operator changed the port', { ...stored, gatewayPort: 6000 }, stored, [{ allowLan: false, port: 6000, webRoot: '/srv/gcs' }]],
    ['a stale copy with LAN on and a theme change', { ...lanOn, themeMode: 'light' }, lanOn, []],
    ['a stale copy with LAN on and a zoom step', { ...lanOn, uiScalePercent: 105 }, lanOn, []],
    ['the operator switched LAN off, and the gateway already has it off', stored, lanOn, []],
    ['no earlier record to tell a change by', lanOn, undefined, []],
  ])('save, %s', async (_, settings, previous, puts) => {
    vi.useFakeTimers();
    // The gateway takes a configuration on with its restart, after answering.
    let current = status;
    const { fetcher, calls } = fakeGateway({
      'GET /api/v1/gateway/status': () => json(current),
      'PUT /api/v1/gateway/config': () => {
        const body = JSON.parse(calls.at(-1)!.init!.body as string) as { allowLan: boolean; port: number };
        setTimeout(() => (current = { ...current, allowLan: body.allowLan, port: body.port }), 20);
        return json(body);
      },
    });
    const saved = createGatewayBridge({ fetcher }).saveSettings(settings, previous);
    await vi.runAllTimersAsync();
    vi.useRealTimers();
    expect(await saved).toEqual(settings);
    expect(calls.filter((c) => c.init?.method === 'PUT').map((c) => JSON.parse(c.init!.body as string))).toEqual(puts);
    expect(JSON.parse(localStorage.getItem('tolvane-gcs-shell-settings')!)).toEqual(settings);
  });

  // Saves go one at a time; one that waited for the gateway would hold a theme
  // or zoom change back, and a reload meanwhile would lose it.
  it('stores a change of the page\'s own settings without asking the gateway', async () => {
    const { fetcher, calls } = fakeGateway({});
    const settings = { ...lanOn, themeMode: 'light' as const, uiScalePercent: 105 };
    expect(await createGatewayBridge({ fetcher }).saveSettings(settings, lanOn)).toEqual(settings);
    expect(calls).toEqual([]);
    expect(JSON.parse(localStorage.getItem('tolvane-gcs-shell-settings')!)).toEqual(settings);
  });

  it.each([
    ['status read fails', { 'GET /api/v1/gateway/status': () => json({ error: 'down' }, 503, 'Service Unavailable') }, 'down'],
    [
      'configuration refused',
      {
        'GET /api/v1/gateway/status': () => json(status),
        'PUT /api/v1/gateway/config': () => json({ error: 'gateway web root does not exist: /srv/gcs' }, 400, 'Bad Request'),
      },
      'gateway web root does not exist: /srv/gcs',
    ],
  ])('a failed save (%s) skips the browser copy', async (_, routes, text) => {
    const { fetcher } = fakeGateway(routes);
    await expect(createGatewayBridge({ fetcher }).saveSettings({ ...stored, gatewayAllowLan: true }, stored)).rejects.toThrow(text);
    expect(localStorage.getItem('tolvane-gcs-shell-settings')).toBeNull();
  });

  // The gateway runs with LAN access on; after the change it answers on its own machine only.
  it.each<[string, string, 'left' | 'taken']>([
    ['a page on another machine', '192.0.2.7', 'left'],
    ['a page on the gateway\'s machine at its LAN address', '192.0.2.2', 'left'],
    ['a page at the loopback address', '127.0.0.1', 'taken'],
    ['a page at localhost', 'localhost', 'taken'],
  ])('switching LAN access off from %s', async (_, pageHost, outcome) => {
    vi.useFakeTimers();
    let current: GatewayStatus = { ...status, allowLan: true };
    let reachable = true;
    const { fetcher, calls } = fakeGateway({
      'GET /api/v1/gateway/status': () => {
        if (!reachable && !['127.0.0.1', 'localhost'].includes(pageHost)) throw new TypeError('Failed to fetch');
        return json(current);
      },
      'PUT /api/v1/gateway/config': () => {
        setTimeout(() => {
          current = { ...current, allowLan: false };
          reachable = false;
        }, 20);
        return json({});
      },
    });
    const saved = createGatewayBridge({ fetcher, pageHost }).saveSettings(stored, lanOn);
    const checked = outcome === 'left' ? expect(saved).rejects.toBeInstanceOf(GatewayLeftPage) : expect(saved).resolves.toEqual(stored);
    await vi.runAllTimersAsync();
    vi.useRealTimers();
    await checked;
    expect(calls.filter((c) => c.init?.method === 'PUT')).toHaveLength(1);
    // The change went through, so the browser copy holds it either way.
    expect(JSON.parse(localStorage.getItem('tolvane-gcs-shell-settings')!)).toEqual(stored);
  });

  describe('a configuration change is done once the gateway shows it', () => {
    const lanOnChange = { allowLan: true, port: 5175, webRoot: '/srv/gcs' };
    const bindText = 'gateway bind failed on 0.0.0.0:5175: Address already in use (os error 98)';
    const restored = { ...status, lastError: bindText };
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    // The status reads after the change, in order; the last one repeats.
    it.each<[string, GatewayStatus, Array<GatewayStatus | 'down'>, string | null, number]>([
      ['the restart shows on the second read', status, [status, { ...status, allowLan: true }], null, 2],
      ['reads fail while the listener is between stop and bind', status, ['down', 'down', { ...status, allowLan: true }], null, 3],
      ['the restart failed and brought the old listener back', status, [status, restored], bindText, 2],
      ['the restart failed and left nothing running', status, [{ ...status, running: false, allowLan: true, lastError: bindText }], bindText, 1],
      ['the same failure as before: known only when the reads run out', restored, [restored], bindText, 20],
      ['the gateway never shows it', status, [status], 'the gateway did not take the new configuration', 20],
    ])('%s', async (_name, before, answers, failure, reads) => {
      let read = 0;
      const readStatus = () => {
        const answer = answers[Math.min(read, answers.length - 1)];
        read += 1;
        return answer === 'down' ? Promise.reject(new Error('Failed to fetch')) : Promise.resolve(answer);
      };
      const done = awaitGatewayRestart(readStatus, lanOnChange, before);
      const outcome = failure === null ? expect(done).resolves.toBeUndefined() : expect(done).rejects.toThrow(failure);
      await vi.runAllTimersAsync();
      await outcome;
      expect(read).toBe(reads);
    });
  });

  it('answers the rest locally', async () => {
    const { fetcher, calls } = fakeGateway({});
    const bridge = createGatewayBridge({ fetcher });
    expect(bridge.isNative()).toBe(false);
    expect((await bridge.getHostInfo()).platform).toBe('web');
    expect(await bridge.installUpdate('r')).toEqual({ restartRequired: true });
    expect(calls).toEqual([]);
  });
});

describe('deadlines', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A connection that stays open and silent: the request ends only when aborted.
  function silentGateway() {
    const signals: AbortSignal[] = [];
    const fetcher: Fetcher = (_url, init) =>
      new Promise<Response>((_resolve, reject) => {
        signals.push(init!.signal!);
        init!.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    return { fetcher, signals };
  }

  it.each<[string, (b: ReturnType<typeof createGatewayBridge>) => Promise<unknown>, number]>([
    ['snapshot', (b) => b.getCorvexMonitorSnapshot(), 4_000],
    ['command', (b) => b.sendCorvexMonitorCommand({ kind: 'land' }), 15_000],
    ['connect', (b) => b.connectCorvexMonitor(), 15_000],
    ['request for control', (b) => b.requestCorvexMonitorAuthority(), 8_000],
    ['status', (b) => b.getGatewayStatus(), 8_000],
  ])('gives up a %s left unanswered after %s ms and closes its request', async (_name, call, deadlineMs) => {
    const { fetcher, signals } = silentGateway();
    const outcome = call(createGatewayBridge({ fetcher })).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(deadlineMs - 1);
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals[0].aborted).toBe(true);
    const error = await outcome;
    expect(error).toBeInstanceOf(NoAnswer);
    expect(error).not.toBeInstanceOf(HostRefusal);
  });

  it('holds an answer whose body stops coming to the same deadline', async () => {
    const fetcher: Fetcher = (_url, init) =>
      Promise.resolve(
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(new TextEncoder().encode('{"peer'));
              init!.signal!.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
            },
          }),
          { status: 200 },
        ),
      );
    const outcome = createGatewayBridge({ fetcher }).getCorvexMonitorSnapshot().catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(await outcome).toBeInstanceOf(NoAnswer);
  });

  it('a silent probe lets the page start on its own fallback', async () => {
    const { fetcher } = silentGateway();
    const probe = probeGateway(fetcher);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await probe).toBe(false);
  });
});

describe('telemetry poll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reports each new vehicle state once, skips ticks while a read is open, and ignores failures', async () => {
    const answers: Array<() => Promise<Response>> = [];
    let open = 0;
    const fetcher: Fetcher = () => {
      open += 1;
      return (answers.shift() ?? (() => Promise.resolve(json({ vehicleTelemetry: null }))))().finally(() => (open -= 1));
    };
    let release!: (r: Response) => void;
    const telemetry = (receivedAtMs: number) => json({ vehicleTelemetry: { sourceId: 3, receivedAtMs } });
    answers.push(
      () => Promise.resolve(telemetry(1_000)),
      () => Promise.resolve(telemetry(1_000)),
      () => new Promise<Response>((r) => (release = r)),
      () => Promise.reject(new TypeError('Failed to fetch')),
      () => Promise.resolve(telemetry(2_000)),
    );
    const notices: unknown[] = [];
    const stop = await createGatewayBridge({ fetcher, pollingIntervalMs: 1000 }).onTelemetrySnapshot((n) => notices.push(n));

    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(notices).toEqual([{ droneId: '3', receivedAt: '1970-01-01T00:00:01.000Z' }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(open).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(answers).toHaveLength(2); // held read still open: no new request
    release(telemetry(1_500));
    await vi.advanceTimersByTimeAsync(1000); // this tick's read fails
    await vi.advanceTimersByTimeAsync(1000);
    expect(notices).toEqual([
      { droneId: '3', receivedAt: '1970-01-01T00:00:01.000Z' },
      { droneId: '3', receivedAt: '1970-01-01T00:00:01.500Z' },
      { droneId: '3', receivedAt: '1970-01-01T00:00:02.000Z' },
    ]);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(notices).toHaveLength(3);
  });
});

// The page's tabs, each with its end of one channel: what one posts, the others hear.
function tabChannels(count: number): TabChannel[] {
  const listeners: ((event: MessageEvent) => void)[][] = Array.from({ length: count }, () => []);
  return listeners.map((own, tab) => ({
    postMessage: (data: unknown) =>
      listeners.forEach((theirs, other) => {
        if (other !== tab) for (const listener of theirs) listener(new MessageEvent('message', { data }));
      }),
    addEventListener: (_type: 'message', listener: (event: MessageEvent) => void) => own.push(listener),
  }));
}

// A gateway that answers each request only when the test says so, as a slow one does.
function slowGateway() {
  const open: { key: string; init: RequestInit; answer: (response: Response) => void }[] = [];
  const made: string[] = [];
  const fetcher: Fetcher = (url, init) =>
    new Promise<Response>((answer, fail) => {
      const key = `${init?.method ?? 'GET'} ${url}`;
      made.push(`${key}${init?.priority ? ` ${init.priority}` : ''}`);
      const request = { key, init: init!, answer };
      open.push(request);
      init!.signal!.addEventListener('abort', () => {
        made.push(`given up: ${key}`);
        open.splice(open.indexOf(request), 1);
        fail(new DOMException('aborted', 'AbortError'));
      });
    });
  const answerAll = (key: string, body: unknown) => {
    for (const request of open.filter((r) => r.key === key)) request.answer(json(body));
  };
  return { fetcher, made, open, answerAll };
}

// The browser keeps a few connections per host for all tabs of the page: a
// Land or Return goes out first, before any read of the page, and every read
// in flight in any tab gives its connection up and is asked again behind it.
// Nothing else makes them give way, and no operation is ever given up.
describe('a Land or Return never waits behind the page\'s reads', () => {
  const SNAPSHOT = 'GET /api/v1/corvex/snapshot';
  const STATUS = 'GET /api/v1/gateway/status';
  const COMMANDS = 'POST /api/v1/corvex/commands';
  const CONNECT = 'POST /api/v1/corvex/connect';

  it.each<[string, CorvexMonitorCommand, boolean]>([
    ['Land', { kind: 'land' }, true],
    ['Return', { kind: 'return' }, true],
    ['Takeoff', { kind: 'takeoff' }, false],
    ['a go-to', { kind: 'goto', xM: 1, yM: 0, zM: 1, yawRad: 0 }, false],
  ])('%s', async (_name, command, goesFirst) => {
    const [here, there] = tabChannels(2);
    const gateway = slowGateway();
    const bridge = createGatewayBridge({ fetcher: gateway.fetcher, reads: createReadLane(here) });
    const other = createGatewayBridge({ fetcher: gateway.fetcher, reads: createReadLane(there) });
    const reads = [bridge.getCorvexMonitorSnapshot(), other.getCorvexMonitorSnapshot(), other.getGatewayStatus()];
    const connect = bridge.connectCorvexMonitor();
    gateway.made.splice(0);

    const sent = bridge.sendCorvexMonitorCommand(command);
    const readsAgain = [SNAPSHOT, SNAPSHOT, STATUS].map((key) => `${key} low`);
    const made = goesFirst
      ? [`${COMMANDS} high`, `given up: ${SNAPSHOT}`, `given up: ${SNAPSHOT}`, `given up: ${STATUS}`, ...readsAgain]
      : [COMMANDS];
    await vi.waitFor(() => expect(gateway.made).toHaveLength(made.length));
    expect(gateway.made).toEqual(made);
    expect(gateway.open.map((r) => r.key).sort()).toEqual([COMMANDS, CONNECT, SNAPSHOT, SNAPSHOT, STATUS].sort());

    // The reads asked again answer as any read does; the command and the operation get their own answers.
    gateway.answerAll(SNAPSHOT, { peerReady: true });
    gateway.answerAll(STATUS, status);
    gateway.answerAll(COMMANDS, { sessionId: 1, messageId: 2, correlationId: 2 });
    gateway.answerAll(CONNECT, { peerReady: true });
    expect(await Promise.all(reads)).toEqual([{ peerReady: true }, { peerReady: true }, status]);
    expect(await sent).toEqual({ sessionId: 1, messageId: 2, correlationId: 2 });
    expect(await connect).toEqual({ peerReady: true });
    expect(gateway.made).toEqual(made);
  });

  it('a read that fails on its own fails as before', async () => {
    const gateway = slowGateway();
    const bridge = createGatewayBridge({ fetcher: gateway.fetcher, reads: createReadLane(null) });
    const read = bridge.getCorvexMonitorSnapshot();
    gateway.open[0].answer(json({ error: 'no' }, 500, 'Internal Server Error'));
    await expect(read).rejects.toThrow('no');
    expect(gateway.made).toEqual([`${SNAPSHOT} low`]);
  });
});
