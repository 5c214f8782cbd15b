import type {
  CorvexCommandKind,
  CorvexCommandOrder,
  CorvexCommandSent,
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
// before the vehicle answered, or the session moved to another vehicle.
export type UnknownReason = 'link-lost' | 'session-moved';

// What the page held when it sent a command, and the order the command
// carried: enough to follow it once the gateway's record shows it sent.
export interface Dispatched {
  // The vehicle it went to, as the page tells vehicles apart.
  vehicleKey: string | null;
  target: Target | null;
  telemetryBaselineMs: number | null;
  // Whether the state held at dispatch already showed what the command asks
  // (a Land to a vehicle on the ground): telemetry then cannot confirm it.
  shownAtDispatch: boolean;
  // The newest host time the page held at dispatch, or null.
  hostBaselineMs: number | null;
  // Null for a command sent without the page's order.
  order: CorvexCommandOrder | null;
}

// A command the host took: its answer, or else the gateway's record of the
// commands it sent, named the session and the correlation id.
interface Sent {
  commandId: StatusCommandId;
  // The vehicle the command went to, by name and as the page tells vehicles apart.
  droneId: string;
  vehicleKey: string | null;
  // Whether the host's answer reached this page; false when only its record shows the command sent.
  answered: boolean;
  // The session it went out on. Session and correlation ids start over with
  // each link runtime, so only the three together name the command.
  runtimeId: number;
  sessionId: number;
  correlationId: number;
  target: Target | null;
  telemetryBaselineMs: number | null;
  // Whether the state held at dispatch already showed what the command asks
  // (a Land to a vehicle on the ground): telemetry then cannot confirm it.
  shownAtDispatch: boolean;
  // The newest host time the page held at dispatch, or null.
  hostBaselineMs: number | null;
  result: VehicleResult | null;
  // The host's time of the first telemetry of its session that showed the
  // command's effect complete; null before. A later command sent before it
  // replaced this one.
  doneAtMs: number | null;
}

export type CommandStatus =
  | { state: 'sending' | 'sent'; commandId: StatusCommandId; droneId: string }
  | (Sent & { state: 'ack' })
  | (Sent & { state: 'executed'; resultSummary: string })
  // The vehicle answered that it failed or cancelled the command.
  | (Sent & { state: 'failed' })
  // The vehicle answered that the command's lifetime had passed: it does not carry it out.
  | (Sent & { state: 'expired' })
  | (Sent & { state: 'unknown'; reason: UnknownReason })
  // A later command of another kind went to the vehicle on the same session
  // before this one's effect was complete: that one is what the vehicle flies.
  | (Sent & { state: 'overridden'; by: CorvexCommandKind; byCorrelationId: number })
  // Not sent: the host answered with a refusal, with its text.
  | { state: 'rejected'; commandId: StatusCommandId; droneId: string; message: string }
  // No answer came: the host may or may not have sent it. A flight command
  // keeps what it was sent with, to follow it once the host's record shows it sent.
  | { state: 'unanswered'; commandId: StatusCommandId; droneId: string; message: string; dispatched?: Dispatched }
  // No answer within the acknowledgement window; an answer after it, or the
  // host's record of what it sent, still settles it.
  | { state: 'timed-out'; commandId: StatusCommandId; droneId: string; message: string; dispatched: Dispatched };

export type AckStatus = CommandStatus & { state: 'ack' };

// The link as the page holds it: the session's vehicle and the session itself,
// whether its link is up, what it reported, and the commands the host sent on
// its running runtime.
export interface HeldLink {
  vehicleKey: string | null;
  runtimeId: number;
  sessionId: number;
  linkUp: boolean;
  telemetry: CorvexVehicleTelemetry | null;
  events: CorvexMonitorEventEntry[];
  commandsSent: CorvexCommandSent[];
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
  answered: s.answered,
  runtimeId: s.runtimeId,
  sessionId: s.sessionId,
  correlationId: s.correlationId,
  target: s.target,
  telemetryBaselineMs: s.telemetryBaselineMs,
  shownAtDispatch: s.shownAtDispatch,
  hostBaselineMs: s.hostBaselineMs,
  result: s.result,
  doneAtMs: s.doneAtMs,
});

const sameResult = (a: VehicleResult | null, b: VehicleResult | null) =>
  a === b || (!!a && !!b && a.phase === b.phase && a.code === b.code && a.detail === b.detail);

const onGround = (telemetry: CorvexVehicleTelemetry) => !telemetry.armed && telemetry.landedState === ON_GROUND;

function confirmedBy(status: Pick<Sent, 'commandId' | 'target'>, telemetry: CorvexVehicleTelemetry): boolean {
  switch (status.commandId) {
    case 'takeoff':
      return (
        telemetry.armed &&
        (telemetry.landedState === IN_AIR || (telemetry.landedState === TAKING_OFF && telemetry.zM >= TAKEOFF_ALTITUDE_M))
      );
    case 'land':
      return onGround(telemetry);
    case 'return':
      return telemetry.flightMode.toUpperCase().includes('RTL') || onGround(telemetry);
    case 'goto': {
      if (!status.target) return false;
      // Decimal positions carry binary rounding: 3.2 - 3 is a hair above 0.2.
      return distanceToTarget(telemetry, status.target) <= GOTO_ARRIVAL_TOLERANCE_M + 1e-9;
    }
    default:
      return false;
  }
}

// The command's effect is complete: a Return once the vehicle is down, every
// other command once telemetry confirms it.
const effectDone = (status: Pick<Sent, 'commandId' | 'target'>, telemetry: CorvexVehicleTelemetry) =>
  status.commandId === 'return' ? onGround(telemetry) : confirmedBy(status, telemetry);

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

// The vehicle's newest result for the command: one with its correlation id on
// its own runtime, stamped no earlier than the newest time held at dispatch.
function newestResult(status: Sent, link: HeldLink): VehicleResult | null {
  if (link.runtimeId !== status.runtimeId) return null;
  for (let i = link.events.length - 1; i >= 0; i -= 1) {
    const event = link.events[i];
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

// Where the held snapshot stands to the command's session: the same one, one
// from before it (a snapshot made before the command went out), or one after it
// ended. Runtime ids and, within a runtime, session ids only grow; 0 is none.
type SessionRelation = 'same' | 'before' | 'after';

function sessionRelation(status: Sent, link: HeldLink): SessionRelation {
  if (link.runtimeId === status.runtimeId && link.sessionId === status.sessionId) return 'same';
  if (link.runtimeId === 0 || link.sessionId === 0) return 'after';
  if (link.runtimeId !== status.runtimeId) return link.runtimeId > status.runtimeId ? 'after' : 'before';
  return link.sessionId > status.sessionId ? 'after' : 'before';
}

const KINDS: Partial<Record<StatusCommandId, CorvexCommandKind>> = { takeoff: 'takeoff', land: 'land', return: 'return', goto: 'goto' };

// The first later command of another kind on the command's session that the
// host sent before the command's effect was complete, if any.
function replacedBy(status: Sent, link: HeldLink, doneAtMs: number | null): CorvexCommandSent | null {
  if (link.runtimeId !== status.runtimeId) return null;
  const kind = KINDS[status.commandId];
  return (
    link.commandsSent.find(
      (sent) =>
        sent.sessionId === status.sessionId &&
        sent.correlationId > status.correlationId &&
        sent.kind !== kind &&
        (doneAtMs === null || sent.sentAtMs < doneAtMs),
    ) ?? null
  );
}

// A command whose answer has not reached the page, once the gateway's record of
// the commands it sent on the running runtime lists it by the page's order:
// sent, and followed from then as any sent one.
function sentByRecord(status: CommandStatus | null, link: HeldLink): AckStatus | null {
  if ((status?.state !== 'timed-out' && status?.state !== 'unanswered') || !status.dispatched?.order) return null;
  const { order, ...held } = status.dispatched;
  const entry = link.commandsSent.find((sent) => sent.page === order.page && sent.seq === order.seq);
  if (!entry) return null;
  return {
    state: 'ack',
    commandId: status.commandId,
    droneId: status.droneId,
    ...held,
    answered: false,
    runtimeId: link.runtimeId,
    sessionId: entry.sessionId,
    correlationId: entry.correlationId,
    result: null,
    doneAtMs: null,
  };
}

// A record the held link can still change: one acknowledged, a Return that
// telemetry shows under way but not done, or one whose link went on its session.
function stillOpen(status: CommandStatus | null): status is CommandStatus & Sent {
  if (status === null) return false;
  if (status.state === 'ack') return true;
  if (status.state === 'executed') return status.doneAtMs === null;
  return status.state === 'unknown';
}

// A sent command as far as the page can tell. It is judged only on the session
// it went out on: the vehicle's failure or a lapsed lifetime ends it, telemetry
// of that session newer than the sample held at dispatch confirms it (unless
// that sample already showed it done), and a later command of another kind sent
// before its effect was complete replaced it. Once the link to its vehicle
// went, or the session moved on, before either, its outcome is unknown: the
// vehicle may never have got it, and nothing of a later session confirms it.
// Its latest answer shows meanwhile. One whose answer did not come is sent
// once the host's record lists it. Other states stay as they are.
export function evaluateStatus(status: CommandStatus | null, link: HeldLink): CommandStatus | null {
  const recorded = sentByRecord(status, link);
  if (recorded) return evaluateStatus(recorded, link);
  if (!stillOpen(status)) return status;
  const base = sentOf(status);
  const result = newestResult(base, link) ?? base.result;
  if (result && FAILED_PHASES.has(result.phase)) return { ...base, state: 'failed', result };
  if (result?.phase === EXPIRED_PHASE) return { ...base, state: 'expired', result };
  const relation = sessionRelation(base, link);
  const own = relation === 'same' && link.vehicleKey !== null && link.vehicleKey === base.vehicleKey;
  // Telemetry of the command's own session newer than the sample held at dispatch.
  const telemetry =
    own && link.telemetry && (base.telemetryBaselineMs === null || link.telemetry.receivedAtMs > base.telemetryBaselineMs)
      ? link.telemetry
      : null;
  const shows = telemetry !== null && !base.shownAtDispatch;
  const doneAtMs = base.doneAtMs ?? (shows && effectDone(base, telemetry) ? telemetry.receivedAtMs : null);
  const later = replacedBy(base, link, doneAtMs);
  if (later) return { ...base, state: 'overridden', result, doneAtMs, by: later.kind, byCorrelationId: later.correlationId };
  if (status.state === 'executed') {
    return doneAtMs === base.doneAtMs && sameResult(result, base.result) ? status : { ...status, result, doneAtMs };
  }
  if (shows && confirmedBy(base, telemetry)) {
    return { ...base, state: 'executed', result, doneAtMs, resultSummary: resultSummary(telemetry) };
  }
  const moved = link.vehicleKey !== null && link.vehicleKey !== base.vehicleKey;
  const lost: UnknownReason | null =
    relation === 'before' ? null : relation === 'after' || !own ? (moved ? 'session-moved' : 'link-lost') : link.linkUp ? null : 'link-lost';
  // Once unknown, a command stays so; only its own session's answer or telemetry can settle it.
  const reason = status.state === 'unknown' ? status.reason : lost;
  if (reason === null) return sameResult(result, base.result) ? status : { ...base, state: 'ack', result };
  if (status.state === 'unknown' && sameResult(result, base.result)) return status;
  return { ...base, state: 'unknown', reason, result };
}

export interface DispatchDeps {
  // Sends the command; calls onOrder with the order it carries as it goes out,
  // onAck as soon as the acknowledgement arrives, before any follow-up work of
  // the sender, and rejects when the send fails.
  send: (
    command: CorvexMonitorCommand,
    onAck: (ack: CorvexMonitorCommandAck) => void,
    onOrder: (order: CorvexCommandOrder) => void,
  ) => Promise<unknown>;
  heldLink: () => HeldLink;
  // The vehicle the command goes to: the session's, by name and key.
  droneId: string;
  update: (status: CommandStatus) => void;
  // The record as it stands now, judged since it was last updated.
  current?: () => CommandStatus | null;
  timeoutMessage: (seconds: number) => string;
}

function commandIdOf(command: CorvexMonitorCommand): StatusCommandId {
  return command.kind === 'goto' ? 'goto' : (command.kind as StatusCommandId);
}

// Sends a flight command against the acknowledgement window. The window closes when
// the acknowledgement arrives, so the sender's later snapshot refresh cannot turn a
// timely acknowledgement into a time-out that invites a duplicate command. The
// dispatch fails when the window passes without an answer, unless the host's
// record already shows the command sent; the answer that comes after it still
// settles the record. Only the host's refusal says the command was not sent,
// and the dispatch then fails with that refusal: a request that got no answer
// may have been carried out.
export function dispatchFlightCommand(command: CorvexMonitorCommand, deps: DispatchDeps): Promise<AckStatus> {
  const commandId = commandIdOf(command);
  const { droneId } = deps;
  const held = deps.heldLink();
  const target = command.kind === 'goto' ? { xM: command.xM, yM: command.yM, zM: command.zM } : null;
  const sentWith: Omit<Dispatched, 'order'> = {
    vehicleKey: held.vehicleKey,
    target,
    telemetryBaselineMs: held.telemetry?.receivedAtMs ?? null,
    shownAtDispatch: !!held.telemetry && confirmedBy({ commandId, target }, held.telemetry),
    hostBaselineMs: hostBaseline(held.telemetry, held.events),
  };
  // The order the command carries, once it went out.
  let order: CorvexCommandOrder | null = null;
  deps.update({ state: 'sending', commandId, droneId });

  return new Promise((resolve, reject) => {
    let answered = false;
    let windowOpen = true;
    const timer = setTimeout(() => {
      windowOpen = false;
      const message = deps.timeoutMessage(ACK_TIMEOUT_MS / 1000);
      const status = evaluateStatus({ state: 'timed-out', commandId, droneId, message, dispatched: { ...sentWith, order } }, deps.heldLink());
      deps.update(status as CommandStatus);
      if (status !== null && 'correlationId' in status) resolve(status as AckStatus);
      else reject(new Error(message));
    }, ACK_TIMEOUT_MS);
    const answer = () => {
      if (answered) return false;
      answered = true;
      clearTimeout(timer);
      return true;
    };
    // Once the window closed, the host's record may have shown the command sent, and telemetry may have judged it since.
    const sentByNow = (): Extract<CommandStatus, Sent> | null => {
      const now = windowOpen ? null : (deps.current?.() ?? null);
      return now !== null && 'correlationId' in now ? now : null;
    };

    const onAck = (ack: CorvexMonitorCommandAck) => {
      if (!answer()) return;
      const known = sentByNow();
      if (known && known.runtimeId === (ack.runtimeId ?? 0) && known.sessionId === ack.sessionId && known.correlationId === ack.correlationId) {
        deps.update({ ...known, answered: true } as CommandStatus);
        return;
      }
      const status: AckStatus = {
        state: 'ack',
        commandId,
        droneId,
        ...sentWith,
        answered: true,
        runtimeId: ack.runtimeId ?? 0,
        sessionId: ack.sessionId,
        correlationId: ack.correlationId,
        result: null,
        doneAtMs: null,
      };
      deps.update(evaluateStatus(status, deps.heldLink()) as CommandStatus);
      if (windowOpen) resolve(status);
    };
    const onOrder = (given: CorvexCommandOrder) => {
      order = given;
    };
    deps.send(command, onAck, onOrder).catch((error: unknown) => {
      if (!answer()) return;
      const message = error instanceof Error ? error.message : String(error);
      // The record already shows it sent: a lost answer tells nothing more.
      if (sentByNow()) return;
      if (error instanceof HostRefusal) {
        deps.update({ state: 'rejected', commandId, droneId, message });
        if (windowOpen) reject(error);
        return;
      }
      const status = evaluateStatus({ state: 'unanswered', commandId, droneId, message, dispatched: { ...sentWith, order } }, deps.heldLink());
      deps.update(status as CommandStatus);
      if (!windowOpen) return;
      if (status !== null && 'correlationId' in status) resolve(status as AckStatus);
      else reject(new Error(message));
    });
  });
}
