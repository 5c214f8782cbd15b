import type {
  CorvexMonitorCommand,
  CorvexMonitorCommandAck,
  CorvexMonitorEventEntry,
  CorvexVehicleTelemetry,
} from '../bridge/types';
import type { CommandId } from './availability';
import { distanceToTarget } from './goTo';

export const ACK_TIMEOUT_MS = 5000;
export const GOTO_ARRIVAL_TOLERANCE_M = 0.2;
export const TAKEOFF_ALTITUDE_M = 0.3;

// Landed states as the vehicle reports them.
const ON_GROUND = 1;
const IN_AIR = 2;
const TAKING_OFF = 3;

const FAILED_PHASES = new Set(['failed', 'cancelled', 'expired']);

export type StatusCommandId = CommandId | 'goto';

export interface Target {
  xM: number;
  yM: number;
  zM: number;
}

export type CommandStatus =
  | { state: 'sending' | 'sent'; commandId: StatusCommandId }
  | {
      state: 'ack';
      commandId: StatusCommandId;
      correlationId: number;
      target: Target | null;
      telemetryBaselineMs: number | null;
      // The newest host time the page held at dispatch, or null.
      hostBaselineMs: number | null;
    }
  | { state: 'executed'; commandId: StatusCommandId; correlationId: number; resultSummary: string }
  | { state: 'rejected' | 'timed-out'; commandId: StatusCommandId; message: string };

export type AckStatus = CommandStatus & { state: 'ack' };

export function resultSummary(telemetry: CorvexVehicleTelemetry): string {
  const xyz = [telemetry.xM, telemetry.yM, telemetry.zM].map((value) => value.toFixed(2)).join(', ');
  return `${telemetry.flightMode}/${xyz} m`;
}

function failureMessage(event: CorvexMonitorEventEntry): string {
  const detail = (event.detail ?? '').trim();
  return detail || `${event.commandPhase} (code ${event.resultCode ?? '-'})`;
}

function confirmedBy(status: AckStatus, telemetry: CorvexVehicleTelemetry): boolean {
  switch (status.commandId) {
    case 'takeoff':
      return (
        telemetry.armed &&
        (telemetry.landedState === IN_AIR || (telemetry.landedState === TAKING_OFF && telemetry.zM >= TAKEOFF_ALTITUDE_M))
      );
    case 'land':
      return !telemetry.armed && telemetry.landedState === ON_GROUND;
    case 'return':
      return telemetry.flightMode.toUpperCase().includes('RTL') || (!telemetry.armed && telemetry.landedState === ON_GROUND);
    case 'goto': {
      if (!status.target) return false;
      // Decimal positions carry binary rounding: 3.2 - 3 is a hair above 0.2.
      return distanceToTarget(telemetry, status.target) <= GOTO_ARRIVAL_TOLERANCE_M + 1e-9;
    }
    default:
      return false;
  }
}

// The newest of the host's own times in what the page held at dispatch: a result
// of the command is stamped later by the same clock. The page's clock is never
// compared with the host's; a browser on another machine may run ahead or behind.
export function hostBaseline(telemetry: CorvexVehicleTelemetry | null, events: CorvexMonitorEventEntry[]): number | null {
  let newest = telemetry?.receivedAtMs ?? null;
  for (const event of events) {
    if (newest === null || event.timestampMs > newest) newest = event.timestampMs;
  }
  return newest;
}

// An acknowledged command fails on a command result with its correlation id that
// the host stamped no earlier than the newest time held at dispatch (correlation
// ids start over with a new link runtime, while the event ring keeps older results),
// or is confirmed by telemetry newer than the sample held at dispatch. Other states
// stay as they are.
export function evaluateStatus(
  status: CommandStatus | null,
  telemetry: CorvexVehicleTelemetry | null,
  events: CorvexMonitorEventEntry[],
): CommandStatus | null {
  if (status?.state !== 'ack') return status;
  for (let i = events.length - 1; i >= 0; i -= 1) {
    const event = events[i];
    if (
      event.eventType === 'commandResult' &&
      event.correlationId === status.correlationId &&
      (status.hostBaselineMs === null || event.timestampMs >= status.hostBaselineMs) &&
      FAILED_PHASES.has(event.commandPhase ?? '')
    ) {
      return { state: 'rejected', commandId: status.commandId, message: failureMessage(event) };
    }
  }
  if (!telemetry) return status;
  if (status.telemetryBaselineMs !== null && telemetry.receivedAtMs <= status.telemetryBaselineMs) return status;
  if (!confirmedBy(status, telemetry)) return status;
  return {
    state: 'executed',
    commandId: status.commandId,
    correlationId: status.correlationId,
    resultSummary: resultSummary(telemetry),
  };
}

export interface DispatchDeps {
  // Sends the command; calls onAck as soon as the acknowledgement arrives, before any
  // follow-up work of the sender, and rejects when the send fails.
  send: (command: CorvexMonitorCommand, onAck: (ack: CorvexMonitorCommandAck) => void) => Promise<unknown>;
  heldTelemetry: () => CorvexVehicleTelemetry | null;
  heldEvents: () => CorvexMonitorEventEntry[];
  update: (status: CommandStatus) => void;
  timeoutMessage: (seconds: number) => string;
}

function commandIdOf(command: CorvexMonitorCommand): StatusCommandId {
  return command.kind === 'goto' ? 'goto' : (command.kind as StatusCommandId);
}

// Sends a flight command against the acknowledgement window. The window closes when
// the acknowledgement arrives, so the sender's later snapshot refresh cannot turn a
// timely acknowledgement into a time-out that invites a duplicate command.
export function dispatchFlightCommand(command: CorvexMonitorCommand, deps: DispatchDeps): Promise<AckStatus> {
  const commandId = commandIdOf(command);
  const heldTelemetry = deps.heldTelemetry();
  const telemetryBaselineMs = heldTelemetry?.receivedAtMs ?? null;
  const hostBaselineMs = hostBaseline(heldTelemetry, deps.heldEvents());
  const target = command.kind === 'goto' ? { xM: command.xM, yM: command.yM, zM: command.zM } : null;
  deps.update({ state: 'sending', commandId });

  return new Promise((resolve, reject) => {
    let settled = false;
    const settle = () => {
      if (settled) return false;
      settled = true;
      clearTimeout(timer);
      return true;
    };
    const timer = setTimeout(() => {
      if (!settle()) return;
      const message = deps.timeoutMessage(ACK_TIMEOUT_MS / 1000);
      deps.update({ state: 'timed-out', commandId, message });
      reject(new Error(message));
    }, ACK_TIMEOUT_MS);

    const onAck = (ack: CorvexMonitorCommandAck) => {
      if (!settle()) return;
      const status: AckStatus = {
        state: 'ack',
        commandId,
        correlationId: ack.correlationId,
        target,
        telemetryBaselineMs,
        hostBaselineMs,
      };
      deps.update(evaluateStatus(status, deps.heldTelemetry(), deps.heldEvents()) as CommandStatus);
      resolve(status);
    };
    deps.send(command, onAck).catch((error: unknown) => {
      if (!settle()) return;
      const message = error instanceof Error ? error.message : String(error);
      deps.update({ state: 'rejected', commandId, message });
      reject(new Error(message));
    });
  });
}
