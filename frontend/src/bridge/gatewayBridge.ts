import { DEADLINE_MS, NoAnswer, type DeadlineKind } from './shared/deadlines';
import { GatewayLeftPage, servedOnLoopback } from './shared/gatewayLeft';
import { HostRefusal } from './shared/hostRefusal';
import { createReadLane, type ReadLane } from './shared/readsGiveWay';
import type { AppShellSettings, Bridge, CorvexMonitorCommandAck, CorvexMonitorSnapshot, GatewayStatus, TelemetryNotice } from './types';
import { createWebBridge } from './web/webBridge';

export type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

export interface GatewayBridgeOptions {
  fetcher?: Fetcher;
  pollingIntervalMs?: number;
  // The host name this page reached the gateway at (default: the page's own).
  pageHost?: string;
  // How the page's reads give way to a Land or Return (default: across the page's tabs).
  reads?: ReadLane;
}

const API = '/api/v1';

const browserFetch: Fetcher = (input, init) => globalThis.fetch(input, init);

// The text of a failed answer: the gateway's own error when it sent one,
// else the status line.
export async function httpErrorText(response: Response): Promise<string> {
  const statusLine = `${response.status} ${response.statusText}`.trim();
  try {
    const body: unknown = JSON.parse(await response.text());
    if (body !== null && typeof body === 'object' && 'error' in body) {
      const error = (body as { error: unknown }).error;
      if (typeof error === 'string' && error !== '') return error;
    }
  } catch {
    // No JSON body: the status line stands.
  }
  return statusLine;
}

// How a request stands against the page's others: a read goes after them in
// the browser's queue and is given up when `giveUp` fires; a Land or Return
// goes before them all.
interface Standing {
  priority?: 'high' | 'low';
  giveUp?: AbortSignal;
}

// A request that fails with the gateway's own answer when that is a refusal
// (4xx: the request was not carried out), and with NoAnswer once its deadline
// passes: the request is then given up, so it holds no connection of the page.
// No request goes through the browser's cache: its answers tell the state of
// the moment, and the cache holds every request for an address behind the one
// for it still in flight, so one request lost on the way would hold back all
// the next ones until its deadline.
async function request<T>(
  fetcher: Fetcher,
  method: 'GET' | 'PUT' | 'POST',
  route: string,
  deadline: DeadlineKind,
  body?: unknown,
  standing: Standing = {},
): Promise<T> {
  const deadlineMs = DEADLINE_MS[deadline];
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), deadlineMs);
  standing.giveUp?.addEventListener('abort', () => abort.abort());
  const priority = standing.priority ? { priority: standing.priority } : {};
  const init: RequestInit =
    method === 'GET'
      ? { cache: 'no-store', ...priority, signal: abort.signal }
      : {
          method,
          headers: { 'Content-Type': 'application/json' },
          ...(body === undefined ? {} : { body: JSON.stringify(body) }),
          cache: 'no-store',
          ...priority,
          signal: abort.signal,
        };
  try {
    const response = await fetcher(API + route, init);
    if (!response.ok) {
      const text = await httpErrorText(response);
      throw response.status >= 400 && response.status < 500 ? new HostRefusal(text) : new Error(text);
    }
    return JSON.parse(await response.text()) as T;
  } catch (error) {
    throw abort.signal.aborted ? new NoAnswer(deadlineMs) : error;
  } finally {
    clearTimeout(timer);
  }
}

export async function probeGateway(fetcher: Fetcher = browserFetch): Promise<boolean> {
  try {
    const status = await request<Partial<GatewayStatus>>(fetcher, 'GET', '/gateway/status', 'probe');
    return status?.running === true;
  } catch {
    return false;
  }
}

export interface GatewayConfigBody {
  allowLan: boolean;
  port: number;
  webRoot: string;
}

// The configuration a save sends, or null. Only a LAN or port change that this
// page's operator made (the record differs from the one the page saved or loaded
// before) is sent: a page whose copy went stale while another client changed the
// gateway must not undo that change with an unrelated save such as a theme click.
// The gateway's fields differ from the last record saved.
const gatewayFieldsChanged = (settings: AppShellSettings, previous: AppShellSettings | undefined) =>
  previous !== undefined && (previous.gatewayAllowLan !== settings.gatewayAllowLan || previous.gatewayPort !== settings.gatewayPort);

export function gatewayConfigChange(
  settings: AppShellSettings,
  previous: AppShellSettings | undefined,
  status: GatewayStatus,
): GatewayConfigBody | null {
  const changedHere = gatewayFieldsChanged(settings, previous);
  const differs = status.allowLan !== settings.gatewayAllowLan || status.port !== settings.gatewayPort;
  return changedHere && differs ? { allowLan: settings.gatewayAllowLan, port: settings.gatewayPort, webRoot: status.webRoot } : null;
}

// Turning LAN access off moves the gateway to the loopback address: a page that
// reached it at another address can no longer read its status.
export const changeLeavesPage = (change: GatewayConfigBody, pageHost: string) => !change.allowLan && !servedOnLoopback(pageHost);

export const RESTART_READ_DELAY_MS = 150;
export const RESTART_MAX_READS = 20;

const applied = (status: GatewayStatus, change: GatewayConfigBody) =>
  status.running && status.allowLan === change.allowLan && status.port === change.port;

// A configuration change is answered before the gateway restarts with it, so the
// change is done only once the gateway's status shows it; the next save must not
// read the state from before the restart. A restart that fails leaves the
// listener as it was and its text in lastError.
export async function awaitGatewayRestart(
  readStatus: () => Promise<GatewayStatus>,
  change: GatewayConfigBody,
  before: GatewayStatus,
): Promise<void> {
  let last: GatewayStatus | null = null;
  for (let read = 0; read < RESTART_MAX_READS; read += 1) {
    await new Promise((resolve) => setTimeout(resolve, RESTART_READ_DELAY_MS));
    try {
      last = await readStatus();
    } catch {
      // Between stopping and binding the gateway does not answer.
      continue;
    }
    if (applied(last, change)) return;
    if (last.lastError !== null && last.lastError !== before.lastError) throw new Error(last.lastError);
  }
  throw new Error(last?.lastError ?? 'the gateway did not take the new configuration');
}

// The HTTP API of a gateway; what it does not offer comes from a fallback of its own.
export function createGatewayBridge(options: GatewayBridgeOptions = {}): Bridge {
  const fetcher = options.fetcher ?? browserFetch;
  const pollingIntervalMs = options.pollingIntervalMs ?? 1000;
  const pageHost = options.pageHost ?? globalThis.location?.hostname ?? 'localhost';
  const local = createWebBridge();
  const reads = options.reads ?? createReadLane();
  // Every GET only reads the gateway's state: it gives way to a Land or Return.
  const get = <T>(route: string, deadline: DeadlineKind = 'other') =>
    reads.read((giveUp) => request<T>(fetcher, 'GET', route, deadline, undefined, { priority: 'low', giveUp }));
  const post = <T>(route: string, body?: unknown, deadline: DeadlineKind = 'other') => request<T>(fetcher, 'POST', route, deadline, body);
  const status = () => get<GatewayStatus>('/gateway/status');

  return {
    ...local,
    isNative: () => false,
    async loadSettings() {
      const [settings, current] = await Promise.all([local.loadSettings(), status()]);
      return { ...settings, gatewayAllowLan: current.allowLan, gatewayPort: current.port };
    },
    async saveSettings(settings, previous) {
      // Only a change of the gateway's own fields waits for the gateway; the
      // rest is stored at once, so a reload right after it keeps it.
      if (gatewayFieldsChanged(settings, previous)) {
        const before = await status();
        const change = gatewayConfigChange(settings, previous, before);
        if (change) {
          await request(fetcher, 'PUT', '/gateway/config', 'other', change);
          if (changeLeavesPage(change, pageHost)) {
            await local.saveSettings(settings);
            throw new GatewayLeftPage();
          }
          await awaitGatewayRestart(status, change, before);
        }
      }
      return local.saveSettings(settings);
    },
    getGatewayStatus: status,
    getCorvexMonitorDefaults: () => get('/corvex/defaults'),
    startCorvexDiscovery: () => post('/corvex/discovery/start'),
    startCorvexMonitor: (config) => post('/corvex/start', config, 'start'),
    connectCorvexMonitor: (config) => post('/corvex/connect', config, 'connect'),
    selectCorvexDiscoveredDevice: (deviceId) => post('/corvex/discovered/select', { deviceId }),
    requestCorvexFeatureList: () => post('/corvex/features/list'),
    requestCorvexFeatureDetail: (featureName) => post('/corvex/features/detail', { featureName }),
    requestCorvexMonitorAuthority: () => post('/corvex/authority/request', undefined, 'authority'),
    sendCorvexMonitorCommand: (command) => {
      if (command.kind !== 'land' && command.kind !== 'return') return post('/corvex/commands', command, 'command');
      // Out at once: ahead of the page's reads in the browser's queue, and into a connection they give up.
      const sent = request<CorvexMonitorCommandAck>(fetcher, 'POST', '/corvex/commands', 'command', command, { priority: 'high' });
      reads.giveWay();
      return sent;
    },
    getCorvexMonitorSnapshot: () => get('/corvex/snapshot', 'snapshot'),
    stopCorvexMonitor: (reason) => post('/corvex/stop', reason ? { reason } : undefined, 'stop'),
    acknowledgeLeftVehicle: (key, leftAtMs) => post('/corvex/left/acknowledge', { key, leftAtMs }),
    async onTelemetrySnapshot(listener: (notice: TelemetryNotice) => void) {
      let inFlight = false;
      let lastReceivedAtMs: number | undefined;
      const timer = setInterval(() => {
        if (inFlight) return;
        inFlight = true;
        get<CorvexMonitorSnapshot>('/corvex/snapshot', 'snapshot')
          .then((snapshot) => {
            const telemetry = snapshot.vehicleTelemetry;
            if (!telemetry || telemetry.receivedAtMs === lastReceivedAtMs) return;
            lastReceivedAtMs = telemetry.receivedAtMs;
            listener({ droneId: String(telemetry.sourceId), receivedAt: new Date(telemetry.receivedAtMs).toISOString() });
          })
          .catch(() => {
            // The next tick tries again.
          })
          .finally(() => {
            inFlight = false;
          });
      }, pollingIntervalMs);
      return () => clearInterval(timer);
    },
  };
}
