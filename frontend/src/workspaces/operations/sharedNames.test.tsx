import i18next from 'i18next';
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialFleet, initialGroups } from '../../fleet/fleetModel';
import enUS from '../../locales/en-US.json';
import { appStore } from '../../store/appStore';
import { keyTexts, render, type Rendered } from '../../testing/render';
import { makeLeftVehicle, makeSnapshot, makeTelemetry } from '../../testing/snapshot';
import { ObjectPanel } from './ObjectPanel';

// Two vehicles go by UAV-07: the linked one, and one the gateway records as
// left in the air at another endpoint. Every place naming either adds its endpoint once.
let view: Rendered;
const texts = (selector: string) => [...view.container.querySelectorAll(selector)].map((el) => el.textContent ?? '');
const linkedAt = { agentId: 7, remoteIp: '127.0.0.1', remoteTcpPort: 33261 };
const linked = makeSnapshot({
  peerReady: true,
  canSendCommands: true,
  authorityState: 'CONTROLLER',
  telemetryFresh: true,
  vehicleTelemetry: makeTelemetry({ sourceId: 7, armed: true, landedState: 2, zM: 2, batteryPercent: 80 }),
  config: { ...makeSnapshot().config, ...linkedAt },
  vehiclesLeft: [makeLeftVehicle({ agentId: 7, remoteIp: '127.0.0.1', remoteTcpPort: 40001 })],
});

beforeAll(async () => {
  await keyTexts();
  i18next.addResourceBundle('en-US', 'translation', enUS, true, true);
});
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  appStore.setState({
    sessionStage: 'live',
    operationMode: 'multi-uav',
    activeWorkspace: 'operations',
    fleet: initialFleet(),
    fleetGroups: initialGroups(),
    pendingCommand: null,
    corvexMonitor: { ...appStore.getState().corvexMonitor, linkedVehicle: null },
  });
  act(() => appStore.getState().applyCorvexMonitorSnapshot(linked, false));
  act(() => appStore.getState().selectFocus('drone', appStore.getState().fleet[0].id));
});
afterEach(() => {
  view.unmount();
  vi.unstubAllGlobals();
});

describe('two vehicles named alike', () => {
  it('names each with its endpoint, once, in the bay, the confirmation, the command card and the notice', async () => {
    view = await render(<ObjectPanel />);
    expect(texts('.gcs-bay__identity')[0]).toMatch(/^UAV-07 \(127\.0\.0\.1:33261\) · /);
    act(() => appStore.getState().pressCommand('land'));
    expect(texts('.gcs-bay__confirm p')[0]).toBe('UAV-07 (127.0.0.1:33261) will execute Land. Confirm link and airspace state first.');
    expect(texts('.gcs-bay__confirm dd')[0]).toBe('UAV-07 (127.0.0.1:33261)');
    const notice = texts('.gcs-left-in-flight .cds--inline-notification__subtitle')[0];
    expect(notice).toMatch(/^UAV-07 at 127\.0\.0\.1:40001: /);
    expect(notice.match(/40001/g)).toHaveLength(1);
    // The card of a command sent to it.
    act(() =>
      appStore.setState({
        commandStatus: {
          state: 'ack', commandId: 'land', droneId: 'UAV-07', vehicleKey: '7@127.0.0.1:33261', answered: true, runtimeId: 1, sessionId: 1, correlationId: 2,
          target: null, telemetryBaselineMs: null, shownAtDispatch: false, hostBaselineMs: null, result: null, doneAtMs: null,
        },
      }),
    );
    const facts = texts('.gcs-command-status dt, .gcs-command-status dd');
    expect(facts[facts.indexOf('Vehicle') + 1]).toBe('UAV-07 (127.0.0.1:33261)');
  });

});
