import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from '../../bridge/types';
import { appStore } from '../../store/appStore';
import { setCurrentBridge } from '../../store/bridgeSlot';
import { render, type Rendered } from '../../testing/render';
import { makeSnapshot } from '../../testing/snapshot';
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

beforeEach(() => {
  appStore.setState(initial, true);
  const running = makeSnapshot({ discoveredDevices: [] });
  setCurrentBridge({
    getCorvexMonitorSnapshot: async () => running,
    startCorvexDiscovery: async () => running,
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
