import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge, CorvexMonitorSnapshot } from '../../bridge/types';
import { createAppStore } from '../appStore';
import { setCurrentBridge } from '../bridgeSlot';
import { makeSnapshot } from '../../testing/snapshot';

const snapshot = (fields: Partial<CorvexMonitorSnapshot> = {}) =>
  makeSnapshot({ peerReady: true, canSendCommands: true, ...fields });

function bridge(overrides: Partial<Bridge>): void {
  setCurrentBridge({ getCorvexMonitorSnapshot: async () => snapshot(), ...overrides } as Bridge);
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('command bay slice', () => {
  it('arm asks for authority and keeps the pending command when that fails', async () => {
    bridge({ requestCorvexMonitorAuthority: async () => Promise.reject(new Error('authority refused')) });
    const store = createAppStore();
    store.getState().pressCommand('arm');
    await store.getState().confirmPendingCommand();
    expect(store.getState().commandStatus).toEqual({ state: 'rejected', commandId: 'arm', message: 'authority refused' });
    expect(store.getState().pendingCommand).toBe('arm');
  });

  it('arm that gets authority is sent and clears the pending command', async () => {
    bridge({ requestCorvexMonitorAuthority: async () => snapshot({ authorityState: 'CONTROLLER' }) });
    const store = createAppStore();
    store.getState().pressCommand('arm');
    await store.getState().confirmPendingCommand();
    expect(store.getState().commandStatus).toEqual({ state: 'sent', commandId: 'arm' });
    expect(store.getState().pendingCommand).toBeNull();
  });

  it('a newer snapshot confirms an acknowledged takeoff', async () => {
    let current = snapshot();
    bridge({
      getCorvexMonitorSnapshot: async () => current,
      sendCorvexMonitorCommand: async () => ({ sessionId: 1, messageId: 1, correlationId: 5 }),
    });
    const store = createAppStore();
    store.getState().pressCommand('takeoff');
    await store.getState().confirmPendingCommand();
    expect(store.getState().commandStatus?.state).toBe('ack');
    expect(store.getState().pendingCommand).toBeNull();
    current = snapshot({
      vehicleTelemetry: { armed: true, landedState: 2, flightMode: 'AUTO.TAKEOFF', xM: 0, yM: 0, zM: 2, receivedAtMs: 10 } as CorvexMonitorSnapshot['vehicleTelemetry'],
    });
    await store.getState().refreshCorvexMonitorSnapshot();
    expect(store.getState().commandStatus).toMatchObject({ state: 'executed', resultSummary: 'AUTO.TAKEOFF/0.00, 0.00, 2.00 m' });
  });

  it('a ground-vehicle command clears the confirmation and sends nothing', async () => {
    const send = vi.fn();
    bridge({ sendCorvexMonitorCommand: send });
    const store = createAppStore();
    store.getState().pressCommand('hold-position');
    await store.getState().confirmPendingCommand();
    expect(store.getState().pendingCommand).toBeNull();
    expect(send).not.toHaveBeenCalled();
  });

  it('records an emergency stop once, locally, and never says a kill command was sent', () => {
    const store = createAppStore();
    store.getState().openEmergencyStop();
    store.getState().executeEmergencyStop('UAV-01');
    store.getState().executeEmergencyStop('UAV-01');
    const { logs, toasts, emergencyStopState } = store.getState();
    expect(emergencyStopState).toBe('recorded');
    expect(logs.map((log) => [log.code, log.severity, log.lane])).toEqual([['ESTOP-001', 'warning', 'audit']]);
    expect(logs[0].message).toContain("use the vehicle's own kill switch");
    expect(logs[0].message).not.toMatch(/command sent|acknowledged/i);
    expect(toasts).toHaveLength(1);
    store.getState().resetCommandBay();
    expect(store.getState()).toMatchObject({ emergencyStopOpen: false, emergencyStopState: 'idle', commandStatus: null });
  });
});
