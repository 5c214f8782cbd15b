import { act, Profiler, type ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialFleet, initialGroups } from '../fleet/fleetModel';
import { newConnectionSession } from '../session/sessionRules';
import { appStore } from '../store/appStore';
import { render, type Rendered } from '../testing/render';
import { makeSnapshot, makeTelemetry } from '../testing/snapshot';
import DiagnosticsWorkspace from '../workspaces/diagnostics/DiagnosticsWorkspace';
import FleetWorkspace from '../workspaces/fleet/FleetWorkspace';
import VideoWorkspace from '../workspaces/video/VideoWorkspace';
import { AppHeader } from './Header';
import { ObjectNav } from './ObjectNav';

// A poll as the link monitor answers it: a new snapshot, with or without a new telemetry sample.
function poll(telemetry: boolean, battery = 80) {
  const vehicleTelemetry = telemetry ? makeTelemetry({ batteryPercent: battery, receivedAtMs: Date.now() }) : null;
  act(() => appStore.getState().applyCorvexMonitorSnapshot(makeSnapshot({ peerReady: true, telemetryFresh: telemetry, vehicleTelemetry }), false));
}

const single = { operationMode: 'single-uav', focusKind: 'drone', focusId: 'UAV-01', selectedDroneId: 'UAV-01' } as const;
const multi = { operationMode: 'multi-uav', focusKind: 'drone', focusId: 'UAV-02', selectedDroneId: 'UAV-02' } as const;
const group = { operationMode: 'multi-uav', focusKind: 'fleet-group', focusId: 'fleet-alpha', selectedDroneId: 'UAV-01' } as const;

let view: Rendered | null = null;
beforeEach(() => {
  appStore.setState({
    sessionStage: 'live',
    fleet: initialFleet(),
    fleetGroups: initialGroups(),
    logs: [],
    readinessGate: null,
    connectionSession: newConnectionSession('multi-uav', [], '10:00:00'),
    corvexMonitor: { ...appStore.getState().corvexMonitor, snapshot: null },
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

describe('store subscriptions', () => {
  // Each case polls twice, the same way, and counts the commits of the second poll.
  it.each<[string, boolean, ComponentType, object, boolean]>([
    ['video, linked vehicle focused, new telemetry', false, VideoWorkspace, single, true],
    ['diagnostics, linked vehicle focused, new telemetry', false, DiagnosticsWorkspace, single, true],
    ['fleet workspace, group focused, poll without telemetry', false, FleetWorkspace, group, false],
    ['fleet workspace, group focused, a member reports a new battery', true, FleetWorkspace, group, true],
    ['header, another vehicle focused, new telemetry', false, AppHeader, multi, true],
    ['header, single UAV, new telemetry', true, AppHeader, single, true],
    ['object navigation, poll without telemetry', false, ObjectNav, group, false],
  ])('%s: redrawn %s', async (_name, redrawn, Component, focus, telemetry) => {
    appStore.setState(focus);
    poll(telemetry, 90);
    let commits = 0;
    view = await render(
      <Profiler id="region" onRender={() => (commits += 1)}>
        <Component />
      </Profiler>,
    );
    commits = 0;
    poll(telemetry, 42);
    expect(commits > 0).toBe(redrawn);
  });
});
