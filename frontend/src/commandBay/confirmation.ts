import type {
  CorvexMonitorCommand,
  CorvexMonitorCommandAck,
  CorvexMonitorEventEntry,
  CorvexVehicleTelemetry,
} from '../bridge/types';
import { HostRefusal } from '../bridge/shared/hostRefusal';
import type { CommandId } from './availability';
import { distanceToTarget } from './goTo';

export const ACK_TIMEOUT_MS = 5000;
export const GOTO_ARRIVAL_TOLERANCE_M = 0.2;
export const TAKEOFF_ALTITUDE_M = 0.3;

// Landed states as the vehicle reports them.
const ON_GROUND = 1;
const IN_AIR = 2;
const TAKING_OFF = 3;

// Results of the vehicle that end a command without doing it.
const FAILED_PHASES = new Set(['failed', 'cancelled']);
// The command's lifetime passed before the vehicle took it: whether it flies is not known.
const EXPIRED_PHASE = 'expired';

export type StatusCommandId = CommandId | 'goto';

export interface Target {
  xM: number;
  yM: number;
  zM: number;
}

// The vehicle's latest answer to a command: its phase, result code and detail as it sent them.
export interface VehicleResult {
  phase: string;
  code: number | null;
  detail: string;
}

// Why a sent command's outcome is not known: the link to its vehicle went
// before the vehicle answered, the session moved to another vehicle, or the
// command's lifetime passed on the way.
export type UnknownReason = 'link-lost' | 'session-moved' | 'expired';

// A command the host took: its answer named the correlation id.
interface Sent {
  commandId: StatusCommandId;
  // The vehicle the command went to, by name and as the page tells vehicles apart.
  droneId: string;
  vehicleKey: string | null;
  correlationId: number;
  target: Target | null;
  telemetryBaselineMs: number | null;
  // Whether the state held at dispatch already showed what the command asks
  // (a Land to a vehicle on the ground): telemetry then cannot confirm it.
  shownAtDispatch: boolean;
  // The newest host time the page held at dispatch, or null.
  hostBaselineMs: number | null;
  result: VehicleResult | null;
}

export type CommandStatus =
  | { state: 'sending' | 'sent'; commandId: StatusCommandId; droneId: string }
  | (Sent & { state: 'ack' })
  | (Sent & { state: 'executed'; resultSummary: string })
  // The vehicle answered that it failed or cancelled the command.
  | (Sent & { state: 'failed' })
  | (Sent & { state: 'unknown'; reason: UnknownReason })
  // Not sent: the host refused it (with its text), or the request failed on the way.
  | { state: 'rejected'; commandId: StatusCommandId; droneId: string; message: string; refused: boolean }
  | { state: 'timed-out'; commandId: StatusCommandId; droneId: string; message: string };

export type AckStatus = CommandStatus & { state: 'ack' };

// The link as the page holds it: the session's vehicle, whether its link is up,
// and what it reported.
export interface HeldLink {
  vehicleKey: string | null;
  linkUp: boolean;
  telemetry: CorvexVehicleTelemetry | null;
  events: CorvexMonitorEventEntry[];
}

export function resultSummary(telemetry: CorvexVehicleTelemetry): string {
  const xyz = [telemetry.xM, telemetry.yM, telemetry.zM].map((value) => value.toFixed(2)).join(', ');
  return `${telemetry.flightMode}/${xyz} m`;
}

const resultOf = (event: CorvexMonitorEventEntry): VehicleResult => ({
  phase: event.commandPhase ?? '',
  code: event.resultCode ?? null,
  detail: (event.detail ?? '').trim(),
});

// What a sent command's record holds, whatever its state.
const sentOf = (s: Sent): Sent => ({
  commandId: s.commandId,
  droneId: s.droneId,
  vehicleKey: s.vehicleKey,
  correlationId: s.correlationId,
  target: s.target,
  telemetryBaselineMs: s.telemetryBaselineMs,
  shownAtDispatch: s.shownAtDispatch,
  hostBaselineMs: s.hostBaselineMs,
  result: s.result,
});

const sameResult = (a: VehicleResult | null, b: VehicleResult | null) =>
  a === b || (!!a && !!b && a.phase === b.phase && a.code === b.code && a.detail === b.detail);

function confirmedBy(status: Pick<Sent, 'commandId' | 'target'>, telemetry: CorvexVehicleTelemetry): boolean {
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

// The vehicle's newest result for the command: one with its correlation id that
// the host stamped no earlier than the newest time held at dispatch (correlation
// ids start over with a new link runtime, while the event ring keeps older results).
function newestResult(status: Sent, events: CorvexMonitorEventEntry[]): VehicleResult | null {
  for (let i = events.length - 1; i >= 0; i -= 1) {
    const event = events[i];
    if (
      event.eventType === 'commandResult' &&
      event.correlationId === status.correlationId &&
      (status.hostBaselineMs === null || event.timestampMs >= status.hostBaselineMs)
    ) {
      return resultOf(event);
    }
  }
  return null;
}

// A sent command as far as the page can tell. The vehicle's failure or a lapsed
// lifetime ends it; telemetry of the same vehicle newer than the sample held at
// dispatch confirms it, unless that sample already showed it done. Once the link to its vehicle has gone, or the session has
// moved to another vehicle, before either, its outcome is unknown: the vehicle may
// never have got it. Its latest answer shows meanwhile. Other states stay as they are.
export function evaluateStatus(status: CommandStatus | null, link: HeldLink): CommandStatus | null {
  if (status?.state !== 'ack' && !(status?.state === 'unknown' && status.reason !== 'expired')) return status;
  const base = sentOf(status);
  const result = newestResult(base, link.events) ?? base.result;
  if (result && FAILED_PHASES.has(result.phase)) return { ...base, state: 'failed', result };
  if (result?.phase === EXPIRED_PHASE) return { ...base, state: 'unknown', reason: 'expired', result };
  const own = link.vehicleKey !== null && link.vehicleKey === base.vehicleKey;
  const telemetry = link.telemetry;
  if (
    own &&
    telemetry &&
    !base.shownAtDispatch &&
    (base.telemetryBaselineMs === null || telemetry.receivedAtMs > base.telemetryBaselineMs) &&
    confirmedBy(base, telemetry)
  ) {
    return { ...base, state: 'executed', result, resultSummary: resultSummary(telemetry) };
  }
  const lost: UnknownReason | null = !own ? (link.vehicleKey === null ? 'link-lost' : 'session-moved') : link.linkUp ? null : 'link-lost';
  // Once unknown, a command stays so until the vehicle's answer or its telemetry settles it.
  const reason = status.state === 'unknown' ? status.reason : lost;
  if (reason === null) return sameResult(result, base.result) ? status : { ...base, state: 'ack', result };
  if (status.state === 'unknown' && sameResult(result, base.result)) return status;
  return { ...base, state: 'unknown', reason, result };
}

export interface DispatchDeps {
  // Sends the command; calls onAck as soon as the acknowledgement arrives, before any
  // follow-up work of the sender, and rejects when the send fails.
  send: (command: CorvexMonitorCommand, onAck: (ack: CorvexMonitorCommandAck) => void) => Promise<unknown>;
  heldLink: () => HeldLink;
  // The vehicle the command goes to: the session's, by name and key.
  droneId: string;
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
  const { droneId } = deps;
  const held = deps.heldLink();
  const telemetryBaselineMs = held.telemetry?.receivedAtMs ?? null;
  const hostBaselineMs = hostBaseline(held.telemetry, held.events);
  const target = command.kind === 'goto' ? { xM: command.xM, yM: command.yM, zM: command.zM } : null;
  const shownAtDispatch = !!held.telemetry && confirmedBy({ commandId, target }, held.telemetry);
  deps.update({ state: 'sending', commandId, droneId });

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
      deps.update({ state: 'timed-out', commandId, droneId, message });
      reject(new Error(message));
    }, ACK_TIMEOUT_MS);

    const onAck = (ack: CorvexMonitorCommandAck) => {
      if (!settle()) return;
      const status: AckStatus = {
        state: 'ack',
        commandId,
        droneId,
        vehicleKey: held.vehicleKey,
        correlationId: ack.correlationId,
        target,
        telemetryBaselineMs,
        shownAtDispatch,
        hostBaselineMs,
        result: null,
      };
      deps.update(evaluateStatus(status, deps.heldLink()) as CommandStatus);
      resolve(status);
    };
    deps.send(command, onAck).catch((error: unknown) => {
      if (!settle()) return;
      const message = error instanceof Error ? error.message : String(error);
      deps.update({ state: 'rejected', commandId, droneId, message, refused: error instanceof HostRefusal });
      reject(new Error(message));
    });
  });
}
