import { afterEach, describe, expect, it } from 'vitest';
import type { Bridge } from '../bridge/types';
import { candidateFromDevice } from '../monitor/monitorRules';
import { newConnectionSession, toggleCandidate } from '../session/sessionRules';
import { appStore } from '../store/appStore';
import { setCurrentBridge } from '../store/bridgeSlot';
import { render, type Rendered } from '../testing/render';
import { makeDevice, makeLeftVehicle, makeSnapshot } from '../testing/snapshot';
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

  // A reloaded page meets the vehicles the gateway left in the air: none is just "Discovered".
  it('says which listed vehicle flies without this station, in its own words', async () => {
    const one = makeDevice({ id: 'a', displayName: 'A', agentId: 1, sourceIp: '10.0.0.1', tcpListenPort: 9001 });
    const sameAgentElsewhere = makeDevice({ id: 'b', displayName: 'B', agentId: 1, sourceIp: '10.0.0.1', tcpListenPort: 9555 });
    const two = makeDevice({ id: 'c', displayName: 'C', agentId: 2, sourceIp: '10.0.0.2', tcpListenPort: 9002 });
    setCurrentBridge(silentBridge);
    const vehiclesLeft = [
      makeLeftVehicle({ agentId: 1, remoteIp: '10.0.0.1', remoteTcpPort: 9001, cause: 'released' }),
      makeLeftVehicle({ agentId: 2, remoteIp: '10.0.0.2', remoteTcpPort: 9002, cause: 'stopped', inAir: false }),
    ];
    appStore.setState({
      sessionStage: 'connection',
      connectionSession: newConnectionSession('single-uav', [one, sameAgentElsewhere, two].map(candidateFromDevice), 'now'),
      corvexMonitor: { ...appStore.getState().corvexMonitor, snapshot: makeSnapshot({ discoveredDevices: [one, sameAgentElsewhere, two], vehiclesLeft }) },
    });
    view = await render(<ConnectionPage />);
    const tags = [...view.container.querySelectorAll('[role="listitem"]')]
      .filter((tile) => tile.querySelector('h3')!.textContent !== 'shell.entry.connection.manualModal.entryTitle')
      .map((tile) => [tile.querySelector('h3')!.textContent, [...tile.querySelectorAll('.cds--tag')].map((tag) => tag.textContent)]);
    expect(tags).toEqual([
      ['A', ['shell.entry.connection.discovered', 'shell.stationLoss.released.inFlight']],
      ['B', ['shell.entry.connection.discovered']],
      ['C', ['shell.entry.connection.discovered', 'shell.stationLoss.stopped.armed']],
    ]);
  });
});
