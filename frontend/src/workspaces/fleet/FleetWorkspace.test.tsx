import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialGroups } from '../../fleet/fleetModel';
import { appStore } from '../../store/appStore';
import { render, type Rendered } from '../../testing/render';
import { makeDevice, makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import FleetWorkspace from './FleetWorkspace';

const initial = appStore.getState();
let view: Rendered | null = null;

afterEach(() => {
  view?.unmount();
  view = null;
});

// A group of the linked vehicle alone, so nothing locks its commands; the
// session's vehicle was selected on the connection page.
beforeEach(() => {
  appStore.setState(initial, true);
  appStore.setState({ sessionStage: 'mode-select' });
  appStore.getState().selectOperationMode('multi-uav');
  const device = makeDevice({ sourceIp: '10.0.0.7', endpointId: 'ep-7', protocolVersion: '1.1', lastSeenMs: Date.now() });
  appStore.getState().applyCorvexMonitorSnapshot(
    makeSnapshot({
      peerReady: true,
      telemetryFresh: true,
      vehicleTelemetry: makeTelemetry({ batteryPercent: 80, sourceId: 7 }),
      discoveredDevices: [device],
      sessionVehicle: { remoteIp: '10.0.0.7', remoteTcpPort: 9696, agentId: 7 },
    }),
    false,
  );
  act(() => appStore.getState().toggleConnectionCandidate(device.id));
  const [alpha] = initialGroups();
  appStore.setState({ sessionStage: 'live', fleetGroups: [{ ...alpha, memberIds: ['UAV-01'] }] });
  appStore.getState().selectFocus('fleet-group', alpha.id);
});

describe('the fleet confirmation', () => {
  it('names the session connection record with its endpoint id and protocol version', async () => {
    view = await render(<FleetWorkspace />);
    const landAll = [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'shell.fleetWorkspace.commands.landAll')!;
    expect(landAll.disabled).toBe(false);
    act(() => landAll.click());
    const confirmation = view.container.querySelector('.gcs-workspace__confirm')!.textContent;
    for (const value of ['shell.postFlight.closeout.fields.connectionEndpointId', 'ep-7', 'shell.postFlight.closeout.fields.connectionProtocolVersion', '1.1', '10.0.0.7:9696']) {
      expect(confirmation).toContain(value);
    }
  });
});
