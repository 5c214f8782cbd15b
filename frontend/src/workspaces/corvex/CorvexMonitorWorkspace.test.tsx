import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from '../../bridge/types';
import { appStore } from '../../store/appStore';
import { setCurrentBridge } from '../../store/bridgeSlot';
import { render, settle, type Rendered } from '../../testing/render';
import { makeDevice, makeSnapshot } from '../../testing/snapshot';
import CorvexMonitorWorkspace from './CorvexMonitorWorkspace';

const initial = appStore.getState();
let view: Rendered | null = null;

function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const button = (label: string) =>
  [...view!.container.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement;

let stops = 0;

beforeEach(() => {
  appStore.setState(initial, true);
  const running = makeSnapshot({ discoveredDevices: [], config: { ...makeSnapshot().config, agentId: 7 } });
  stops = 0;
  setCurrentBridge({
    getCorvexMonitorSnapshot: async () => running,
    startCorvexDiscovery: async () => running,
    stopCorvexMonitor: async () => {
      stops += 1;
      return makeSnapshot({ runtimeStarted: false, peerReady: false, discoveredDevices: [] });
    },
  } as unknown as Bridge);
  appStore.setState({ corvexMonitor: { ...initial.corvexMonitor, snapshot: running } });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

describe('link-monitor workspace inputs', () => {
  it.each([
    ['gcs-corvex-port', '70000', 'remoteTcpPort'],
    ['gcs-corvex-port', '12.5', 'remoteTcpPort'],
    ['gcs-corvex-agent', '-1', 'agentId'],
    ['gcs-corvex-agent', '4294967295', 'agentId'],
  ] as const)('%s refuses %j: nothing is stored and connect is off until it is fixed', async (id, bad, key) => {
    view = await render(<CorvexMonitorWorkspace />);
    const input = view.container.querySelector<HTMLInputElement>(`#${id}`)!;
    const before = appStore.getState().corvexMonitor.config[key];
    type(input, bad);
    expect(appStore.getState().corvexMonitor.config[key]).toBe(before);
    expect(button('shell.corvexMonitor.buttons.connectManual').disabled).toBe(true);
    type(input, '9');
    expect(appStore.getState().corvexMonitor.config[key]).toBe(9);
    expect(button('shell.corvexMonitor.buttons.connectManual').disabled).toBe(false);
  });
});

// The operator types into a field the text it already shows; another client then
// starts the runtime with other settings: what was typed stays.
describe('link-monitor workspace fields typed as they were', () => {
  const config = { ...makeSnapshot().config, remoteIp: '127.0.0.1', remoteTcpPort: 34307, agentId: 7 };
  const selected = makeDevice({ selected: true, sourceIp: '127.0.0.1', tcpListenPort: 34307, agentId: 7 });
  it.each([
    ['gcs-corvex-ip', '127.0.0.1'],
    ['gcs-corvex-port', '34307'],
    ['gcs-corvex-agent', '7'],
  ] as const)('%s keeps %j through a poll that brings other settings', async (id, text) => {
    act(() => appStore.getState().applyCorvexMonitorSnapshot(makeSnapshot({ config, discoveredDevices: [selected] }), false));
    view = await render(<CorvexMonitorWorkspace />);
    const input = view.container.querySelector<HTMLInputElement>(`#${id}`)!;
    expect(input.value).toBe(text);
    type(input, text);
    const restarted = { ...config, remoteIp: '', remoteTcpPort: 0, agentId: 1 };
    act(() => appStore.getState().applyCorvexMonitorSnapshot(makeSnapshot({ config: restarted, discoveredDevices: [selected] }), false));
    expect(input.value).toBe(text);
  });
});

describe('link-monitor workspace stop', () => {
  const linked = (change: { armState?: 'armed' | 'standby'; inAir?: boolean; hasLiveData?: boolean }) => {
    // The session is up: the page's polls find its link.
    const up = makeSnapshot({ peerReady: true, discoveredDevices: [], config: { ...makeSnapshot().config, agentId: 7 } });
    setCurrentBridge({
      getCorvexMonitorSnapshot: async () => up,
      startCorvexDiscovery: async () => up,
      stopCorvexMonitor: async () => {
        stops += 1;
        return makeSnapshot({ runtimeStarted: false, peerReady: false, discoveredDevices: [] });
      },
    } as unknown as Bridge);
    appStore.setState({ corvexMonitor: { ...initial.corvexMonitor, snapshot: up } });
    const [first, ...rest] = initial.fleet;
    appStore.setState({ fleet: [{ ...first, title: 'UAV-07', hasLiveData: true, linkState: 'connected', ...change }, ...rest] });
  };

  it.each([
    ['landed and disarmed', { armState: 'standby', inAir: false }],
    ['never reported', { armState: 'armed', inAir: true, hasLiveData: false }],
  ] as const)('stops at once with the vehicle %s', async (_name, change) => {
    linked(change);
    view = await render(<CorvexMonitorWorkspace />);
    act(() => button('shell.corvexMonitor.buttons.stop').click());
    await settle();
    expect(stops).toBe(1);
    expect(view.container.querySelector('[aria-label="shell.corvexMonitor.stopCheck.ariaLabel"]')).toBeNull();
  });

  it.each([
    ['in the air', { armState: 'standby', inAir: true }, 'airborne'],
    ['armed on the ground', { armState: 'armed', inAir: false }, 'armed'],
  ] as const)('asks first with the vehicle %s; cancel sends nothing, confirm stops', async (_name, change, risk) => {
    linked(change);
    view = await render(<CorvexMonitorWorkspace />);
    act(() => button('shell.corvexMonitor.buttons.stop').click());
    const check = view.container.querySelector('[aria-label="shell.corvexMonitor.stopCheck.ariaLabel"]')!;
    expect(check.querySelector('.gcs-header__risk')?.textContent).toContain(`UAV-07 · shell.header.endSessionGate.risks.${risk}`);
    act(() => button('shell.corvexMonitor.buttons.cancel').click());
    await settle();
    expect(stops).toBe(0);
    act(() => button('shell.corvexMonitor.buttons.stop').click());
    act(() => button('shell.corvexMonitor.buttons.confirmStop').click());
    await settle();
    expect(stops).toBe(1);
  });
});

// A connect is not a stop: the question says what the connect does to the linked vehicle.
describe('link-monitor workspace connect while the linked vehicle flies', () => {
  it.each([
    ['its link up: released once the new vehicle answers', 'connected', 'keeps'],
    ['its link already lost', 'lost', 'afterLoss'],
  ] as const)('asks first, %s', async (_name, linkState, copy) => {
    const other = makeDevice({ id: 'dev-8', displayName: 'UAV-08', agentId: 8, sourceIp: '10.0.0.8' });
    const running = makeSnapshot({ peerReady: linkState === 'connected', discoveredDevices: [other], config: { ...makeSnapshot().config, agentId: 7 } });
    const selected: string[] = [];
    setCurrentBridge({
      getCorvexMonitorSnapshot: async () => running,
      startCorvexDiscovery: async () => running,
      selectCorvexDiscoveredDevice: async (id: string) => {
        selected.push(id);
        throw new Error('discovered device not found');
      },
    } as unknown as Bridge);
    const [first, ...rest] = initial.fleet;
    appStore.setState({
      corvexMonitor: { ...initial.corvexMonitor, snapshot: running },
      // A link gone in flight: the gateway records the vehicle as left (here, when the session ended).
      fleet: [{
        ...first, title: 'UAV-07', hasLiveData: true, armState: 'armed', inAir: true, linkState,
        ...(linkState === 'lost' ? { left: { key: '7@k', endpoint: 'k', cause: 'session-ended', inAir: true, armed: true, leftAtMs: 1 } } : {}),
      }, ...rest],
    });
    view = await render(<CorvexMonitorWorkspace />);
    act(() => button('shell.corvexMonitor.buttons.connectDevice').click());
    expect(view.container.querySelector('[aria-label="shell.corvexMonitor.stopCheck.ariaLabel"]')).toBeNull();
    const check = view.container.querySelector('[aria-label="shell.corvexMonitor.connectCheck.ariaLabel"]')!;
    expect(check.textContent).toContain(`shell.corvexMonitor.connectCheck.copy.${copy}`);
    expect(check.textContent).not.toContain('shell.corvexMonitor.stopCheck.copy');
    expect(selected).toEqual([]);
    act(() => button('shell.corvexMonitor.buttons.confirmConnect').click());
    await settle();
    expect(selected).toEqual(['dev-8']);
  });
});
