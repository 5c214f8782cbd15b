import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorSnapshot } from '../../../bridge/types';
import { appStore } from '../../../store/appStore';
import { setCurrentBridge } from '../../../store/bridgeSlot';
import { keyTexts, render, settle, type Rendered } from '../../../testing/render';
import { makeDevice, makeSnapshot } from '../../../testing/snapshot';
import { ConnectionTools } from './ConnectionTools';

const initial = appStore.getState();
let view: Rendered;
let held: CorvexMonitorSnapshot;
let starts: number;
let dialed: number[];

const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
const button = (label: string) => [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === label);
const port = () => (q('#gcs-tools-port') as HTMLInputElement).value;

beforeEach(async () => {
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  appStore.setState(initial, true);
  starts = 0;
  dialed = [];
  held = makeSnapshot();
  setCurrentBridge({
    getCorvexMonitorSnapshot: async () => held,
    startCorvexDiscovery: async () => held,
    startCorvexMonitor: async () => {
      starts += 1;
      held = makeSnapshot({ config: held.config });
      return held;
    },
    stopCorvexMonitor: async () => {
      held = makeSnapshot({ runtimeStarted: false, config: held.config });
      return held;
    },
    connectCorvexMonitor: async () => {
      dialed.push(held.config.remoteTcpPort);
      return held;
    },
  } as unknown as Bridge);
  await keyTexts();
});
afterEach(() => {
  view.unmount();
  vi.unstubAllGlobals();
});

describe('connection tools', () => {
  it('shows the port the monitor is configured for, and dials that one', async () => {
    act(() => appStore.getState().setCorvexMonitorConfig({ remoteIp: '10.0.0.7', remoteTcpPort: 9696 }));
    view = await render(<ConnectionTools />);
    await settle();
    expect(port()).toBe('9696');
    // A device selected elsewhere brings its own port into the configuration.
    held = makeSnapshot({
      config: { ...held.config, remoteIp: '10.0.0.8', remoteTcpPort: 9700 },
      sessionState: 'DISCOVERY_SELECTED',
      discoveredDevices: [makeDevice({ sourceIp: '10.0.0.8', tcpListenPort: 9700, selected: true, stale: true })],
    });
    act(() => appStore.getState().applyCorvexMonitorSnapshot(held, false));
    await settle();
    expect(port()).toBe('9700');
    act(() => button('shell.corvexMonitor.buttons.connectManual')!.click());
    await settle();
    expect(dialed).toEqual([9700]);
  });

  it('says the runtime is stopped after Stop and offers to start it', async () => {
    view = await render(<ConnectionTools />);
    await settle();
    const before = starts;
    await act(() => appStore.getState().stopCorvexMonitor('operator'));
    await settle();
    expect(q('.gcs-bay__tools h5')?.textContent).toContain('shell.objectPanel.connectionTools.state.stopped');
    expect(starts).toBe(before);
    act(() => button('shell.corvexMonitor.buttons.startRuntime')!.click());
    await settle();
    expect(starts).toBe(before + 1);
    expect(q('.gcs-bay__tools h5')?.textContent).toContain('shell.objectPanel.connectionTools.state.listening');
  });

  it.each([
    ['a refused connect, in words, its code beside them', 'CORVEX_RESULT_CONNECT_ERROR', 'shell.corvexMonitor.resultCodes.CONNECT_ERROR', 'CORVEX_RESULT_CONNECT_ERROR'],
    ['the monitor\'s own text, as it is', 'Corvex session handshake did not reach ACTIVE', 'Corvex session handshake did not reach ACTIVE', null],
  ])('says why a connect failed: %s', async (_name, answer, words, code) => {
    act(() => appStore.getState().setCorvexMonitorConfig({ remoteIp: '10.0.0.7', remoteTcpPort: 9696 }));
    setCurrentBridge({
      getCorvexMonitorSnapshot: async () => held,
      startCorvexDiscovery: async () => held,
      startCorvexMonitor: async () => held,
      connectCorvexMonitor: async () => Promise.reject(new Error(answer)),
    } as unknown as Bridge);
    view = await render(<ConnectionTools />);
    await settle();
    act(() => button('shell.corvexMonitor.buttons.connectManual')!.click());
    await settle();
    const notice = q('.gcs-bay__tools .cds--inline-notification');
    expect(notice?.textContent).toContain(words);
    expect(q('.gcs-bay__tools .gcs-failure-code')?.textContent ?? null).toBe(code);
  });
});
