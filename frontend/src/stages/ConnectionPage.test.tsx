import { afterEach, describe, expect, it } from 'vitest';
import type { Bridge } from '../bridge/types';
import { candidateFromDevice } from '../monitor/monitorRules';
import { newConnectionSession, toggleCandidate } from '../session/sessionRules';
import { appStore } from '../store/appStore';
import { setCurrentBridge } from '../store/bridgeSlot';
import { render, type Rendered } from '../testing/render';
import { makeDevice, makeSnapshot } from '../testing/snapshot';
import { ConnectionPage } from './ConnectionPage';

let view: Rendered;
afterEach(() => view.unmount());

// The scan's discovery and refreshes never answer, so the held snapshot stays as given.
const silentBridge = { startCorvexDiscovery: () => new Promise(() => {}), getCorvexMonitorSnapshot: () => new Promise(() => {}) } as unknown as Bridge;

describe('connection page', () => {
  it('tags each tile by its own broadcast state and locks those not listed and fresh', async () => {
    const listed = makeDevice({ id: 'a', displayName: 'A' });
    const gone = makeDevice({ id: 'g', displayName: 'G' });
    const stale = makeDevice({ id: 's', displayName: 'S', stale: true });
    setCurrentBridge(silentBridge);
    const session = toggleCandidate(newConnectionSession('multi-uav', [gone, stale, listed].map(candidateFromDevice), 'now'), 'g');
    appStore.setState({
      sessionStage: 'connection',
      connectionSession: session,
      corvexMonitor: { ...appStore.getState().corvexMonitor, snapshot: makeSnapshot({ discoveredDevices: [listed, { ...stale }] }) },
    });
    view = await render(<ConnectionPage />);
    const tiles = [...view.container.querySelectorAll('[role="listitem"]')].map((tile) => ({
      title: tile.querySelector('h3')!.textContent,
      tag: tile.querySelector('.cds--tag')!.textContent,
      enabled: !tile.querySelector('button')!.disabled,
    }));
    const base = 'shell.entry.connection';
    expect(tiles).toEqual([
      { title: 'A', tag: `${base}.discovered`, enabled: true },
      { title: 'G', tag: `${base}.selected`, enabled: false },
      { title: 'S', tag: `${base}.candidate.nextStep.stale`, enabled: false },
    ]);
  });
});
