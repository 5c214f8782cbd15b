import type { ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialFleet, initialGroups } from '../fleet/fleetModel';
import { appStore } from '../store/appStore';
import { render, type Rendered } from '../testing/render';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import DiagnosticsWorkspace from './diagnostics/DiagnosticsWorkspace';
import FleetWorkspace from './fleet/FleetWorkspace';
import VideoWorkspace from './video/VideoWorkspace';

const initial = appStore.getState();
let view: Rendered | null = null;

// The linked vehicle is up with fresh telemetry, so nothing of it reads as lost.
beforeEach(() => {
  appStore.setState(initial, true);
  appStore.setState({ sessionStage: 'live', operationMode: 'multi-uav', fleet: initialFleet(), fleetGroups: initialGroups() });
  appStore.getState().applyCorvexMonitorSnapshot(
    makeSnapshot({ peerReady: true, telemetryFresh: true, vehicleTelemetry: makeTelemetry({ batteryPercent: 80 }) }),
    false,
  );
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const focusOn = (kind: 'drone' | 'fleet-group', id: string) => appStore.getState().selectFocus(kind, id);
const samples = () => view!.container.querySelectorAll('.gcs-sample').length;
const greens = () => [...view!.container.querySelectorAll('.cds--tag--green')].map((tag) => tag.textContent);

describe('placeholder values on the workspaces', () => {
  it.each<[string, ComponentType, 'drone' | 'fleet-group', string]>([
    ['video of the linked vehicle', VideoWorkspace, 'drone', 'UAV-01'],
    ['video of the group', VideoWorkspace, 'fleet-group', 'fleet-alpha'],
    ['diagnostics of the linked vehicle', DiagnosticsWorkspace, 'drone', 'UAV-01'],
    ['diagnostics of a placeholder', DiagnosticsWorkspace, 'drone', 'UAV-02'],
    ['diagnostics of the group', DiagnosticsWorkspace, 'fleet-group', 'fleet-alpha'],
    ['fleet control', FleetWorkspace, 'fleet-group', 'fleet-alpha'],
  ])('%s: marked, and nothing drawn green or live', async (_name, Workspace, kind, id) => {
    focusOn(kind, id);
    view = await render(<Workspace />);
    expect(samples()).toBeGreaterThan(0);
    expect(greens()).toEqual([]);
    expect(view.container.textContent).not.toContain('channelState.live');
  });

  it.each([
    ['UAV-01', 'shell.linkState.connected', false],
    ['UAV-02', 'shell.linkState.unknown', true],
  ])('the fleet members table shows %s with link %s, marked: %s', async (id, link, marked) => {
    focusOn('fleet-group', 'fleet-alpha');
    view = await render(<FleetWorkspace />);
    const row = [...view.container.querySelectorAll('tbody tr')].find((r) => r.textContent?.startsWith(id))!;
    expect(row.querySelectorAll('td')[2].textContent).toBe(link);
    expect(row.querySelector('.gcs-sample') !== null).toBe(marked);
  });
});
