import i18next from 'i18next';
import type { StateCreator } from 'zustand';
import { HostRefusal } from '../../bridge/shared/hostRefusal';
import type { CorvexMonitorCommand } from '../../bridge/types';
import {
  commandAvailability,
  commandGate,
  commandLock,
  type CommandGate,
  type CommandId,
  type CommandLock,
  type CommandSubject,
} from '../../commandBay/availability';
import { commandLogLine } from '../../commandBay/commandLog';
import {
  ACK_TIMEOUT_MS,
  dispatchFlightCommand,
  evaluateStatus,
  type CommandStatus,
  type DispatchDeps,
  type HeldLink,
  type StatusCommandId,
  type Target,
} from '../../commandBay/confirmation';
import { createCommandDispatcher } from '../../commandBay/dispatcher';
import { goToLock, targetReview } from '../../commandBay/goTo';
import { baySubject } from '../../commandBay/subject';
import { shownName } from '../../fleet/vehicleNames';
import { linkedVehicleKey } from '../../monitor/linkedVehicle';
import { vehicleStateStale } from '../../monitor/monitorRules';
import type { AppState } from '../appStore';
import { outcomeError } from './corvexMonitorSlice';

export type EmergencyStopState = 'idle' | 'recorded';

// A command the operator was asked to confirm when the session moved to another
// vehicle: its confirmation closed and nothing was sent.
export interface UnsentCommand {
  commandId: StatusCommandId;
  droneId: string;
}

// How a confirmed go-to ended: sent (acknowledged, or in the gateway's record),
// refused with a message, not sent at all (another command in flight, a lock, a
// target it cannot fly), or unanswered: whether it went out is not known yet,
// and its card follows it.
export type GoToOutcome = { kind: 'sent' } | { kind: 'failed'; message: string } | { kind: 'not-sent' } | { kind: 'unanswered' };

export interface CommandBaySlice {
  pendingCommand: CommandId | null;
  // The go-to target under review, awaiting its confirmation.
  pendingGoTo: Target | null;
  commandStatus: CommandStatus | null;
  // A command is being sent: until its acknowledgement, failure or time-out.
  // Only Land and Return go out meanwhile.
  commandInFlight: boolean;
  emergencyStopOpen: boolean;
  emergencyStopState: EmergencyStopState;
  unsentCommand: UnsentCommand | null;
  pressCommand: (commandId: CommandId) => void;
  cancelPendingCommand: () => void;
  // Resolves to the lock that kept the command back, else null.
  confirmPendingCommand: () => Promise<CommandLock | null>;
  reviewGoTo: (target: Target) => void;
  cancelGoTo: () => void;
  confirmGoTo: () => Promise<GoToOutcome>;
  evaluateCommandStatus: () => void;
  openEmergencyStop: () => void;
  closeEmergencyStop: () => void;
  executeEmergencyStop: (droneId: string) => void;
  clearCommandView: () => void;
  // The vehicle view closed: a confirmation still open closes, while a command's
  // card stays and keeps following its answer, to show again when the view opens.
  closeCommandConfirmation: () => void;
  // The session moved from `droneId` to another vehicle: a confirmation still open closes, unsent.
  dropCommandView: (droneId: string) => void;
  dismissUnsentCommand: () => void;
  resetCommandBay: () => void;
}

type FlightCommandId = 'takeoff' | 'land' | 'return';
const isFlightCommand = (id: CommandId): id is FlightCommandId => id === 'takeoff' || id === 'land' || id === 'return';
// Land and Return never wait for another command of this page.
export const goesOutAtOnce = (id: CommandId) => id === 'land' || id === 'return';

// The focused vehicle as the bay sees it now; null outside a live session or under a group focus.
export function baySubjectNow(s: AppState): CommandSubject | null {
  if (s.sessionStage !== 'live' || s.focusKind !== 'drone') return null;
  const snapshot = s.corvexMonitor.snapshot;
  return baySubject(s.fleet, s.focusId, !!snapshot?.vehicleTelemetry, vehicleStateStale(snapshot));
}

export function bayGate(s: AppState): CommandGate {
  return commandGate(!!s.corvexMonitor.snapshot?.canSendCommands, s.corvexMonitor.busy);
}

function pendingCommandLock(s: AppState, command: CommandId): CommandLock | null {
  const subject = baySubjectNow(s);
  const entries = subject ? commandAvailability(subject, s.sessionStage, s.operationMode) : [];
  return commandLock(subject, entries, bayGate(s), command);
}

// The link as the bay judges a sent command by it.
export function heldLink(s: AppState): HeldLink {
  const snapshot = s.corvexMonitor.snapshot;
  return {
    vehicleKey: snapshot ? linkedVehicleKey(snapshot) : null,
    runtimeId: snapshot?.runtimeId ?? 0,
    sessionId: snapshot?.sessionId ?? 0,
    linkUp: !!snapshot?.peerReady,
    telemetry: snapshot?.vehicleTelemetry ?? null,
    events: snapshot?.events ?? [],
    commandsSent: snapshot?.commandsSent ?? [],
  };
}

// The linked vehicle's name, as the command card keeps it.
const linkedName = (s: AppState) => shownName(i18next.t, s.fleet[0], s.fleet);

// The go-to form's lock, for the focused vehicle and the monitor's view of the link.
export function bayGoToLock(s: AppState): CommandLock | null {
  const snapshot = s.corvexMonitor.snapshot;
  return goToLock({
    linked: !!baySubjectNow(s)?.linked,
    peerReady: !!snapshot?.peerReady,
    authorityState: snapshot?.authorityState,
    telemetryFresh: !!snapshot?.telemetryFresh,
    telemetryArrived: !!snapshot?.vehicleTelemetry,
    busy: s.corvexMonitor.busy,
  });
}

export const createCommandBaySlice: StateCreator<AppState, [], [], CommandBaySlice> = (set, get) => {
  const dispatcher = createCommandDispatcher(
    (status) => set({ commandStatus: status }),
    (inFlight) => set({ commandInFlight: inFlight }),
    (status) => {
      const line = commandLogLine(status);
      if (line) get().addLog({ ...line, lane: 'audit' });
    },
  );
  // Counts presses, cancels and view changes, so a dispatch clears only the confirmation it came from.
  let confirmation = 0;
  const newConfirmation = () => {
    confirmation += 1;
  };
  // The commands being handed to the host, while they are: their confirmations are no unsent ones.
  const dispatching: StatusCommandId[] = [];
  const handOver = async <T>(commandId: StatusCommandId, work: () => Promise<T>): Promise<T> => {
    dispatching.push(commandId);
    try {
      return await work();
    } finally {
      dispatching.splice(dispatching.indexOf(commandId), 1);
    }
  };

  const flightDeps = (post: (status: CommandStatus) => void, current: () => CommandStatus | null): DispatchDeps => ({
    send: (cmd, onAck, onOrder) => get().sendCorvexMonitorCommand(cmd, { onAck, onOrder, answerWithinMs: ACK_TIMEOUT_MS }),
    heldLink: () => heldLink(get()),
    droneId: linkedName(get()),
    update: post,
    current,
    timeoutMessage: (seconds) => i18next.t('shell.objectPanel.commandStatus.timeoutMessage', { seconds }),
  });
  const fly = (command: CorvexMonitorCommand, post: (status: CommandStatus) => void, current: () => CommandStatus | null) =>
    dispatchFlightCommand(command, flightDeps(post, current));

  return {
    pendingCommand: null,
    pendingGoTo: null,
    commandStatus: null,
    commandInFlight: false,
    emergencyStopOpen: false,
    emergencyStopState: 'idle',
    unsentCommand: null,

    pressCommand: (commandId) => {
      newConfirmation();
      dispatcher.release();
      set({ pendingCommand: commandId, commandStatus: null, unsentCommand: null });
    },
    cancelPendingCommand: () => {
      newConfirmation();
      set({ pendingCommand: null });
    },
    confirmPendingCommand: async () => {
      const pending = get().pendingCommand;
      // One press per confirmation: nothing but Land and Return goes out while a command is being sent.
      if (pending === null || (!goesOutAtOnce(pending) && dispatcher.inFlight())) return null;
      if (pending !== 'arm' && !isFlightCommand(pending)) {
        // Ground-vehicle commands have nothing to send on this link.
        newConfirmation();
        dispatcher.release();
        set({ pendingCommand: null, commandStatus: null });
        return null;
      }
      // A lock may have come up since the confirmation opened.
      const lock = pendingCommandLock(get(), pending);
      if (lock) return lock;
      const mine = confirmation;
      const closeConfirmation = () => {
        if (confirmation === mine) set({ pendingCommand: null });
      };
      if (!isFlightCommand(pending)) {
        // Arm asks for control authority; no flight command goes out.
        const droneId = linkedName(get());
        await handOver('arm', () =>
          dispatcher.run(false, async (post) => {
            post({ state: 'sending', commandId: 'arm', droneId });
            const outcome = await get().requestCorvexMonitorAuthority();
            const error = outcomeError(outcome);
            if (outcome.ok) {
              post({ state: 'sent', commandId: 'arm', droneId });
              closeConfirmation();
            } else if (error !== null) {
              // Only the host's refusal says nothing was asked of the vehicle.
              const refused = 'refused' in outcome && outcome.refused;
              post({ state: refused ? 'rejected' : 'unanswered', commandId: 'arm', droneId, message: error });
            } else {
              // A Stop ended the request: the link is gone, and with it what the card was waiting for.
              get().clearCommandView();
            }
          }),
        );
        return null;
      }
      await handOver(pending, () =>
        dispatcher.run(goesOutAtOnce(pending), async (post, current) => {
          try {
            await fly({ kind: pending }, post, current);
          } catch {
            // The status record already carries the failure.
          } finally {
            closeConfirmation();
          }
        }),
      );
      return null;
    },

    reviewGoTo: (target) => set({ pendingGoTo: target }),
    cancelGoTo: () => set({ pendingGoTo: null }),
    confirmGoTo: async () => {
      const target = get().pendingGoTo;
      if (!target || dispatcher.inFlight()) return { kind: 'not-sent' };
      if (targetReview(target).kind !== 'target' || bayGoToLock(get())) return { kind: 'not-sent' };
      let outcome: GoToOutcome = { kind: 'sent' };
      try {
        if (!(await handOver('goto', () => dispatcher.run(false, (post, current) => fly({ kind: 'goto', ...target, yawRad: 0 }, post, current))))) {
          return { kind: 'not-sent' };
        }
      } catch (error) {
        // Only a refusal keeps the review open to try again: a go-to without an answer may be flying.
        if (error instanceof HostRefusal) return { kind: 'failed', message: error.message };
        outcome = { kind: 'unanswered' };
      }
      if (get().pendingGoTo === target) set({ pendingGoTo: null });
      return outcome;
    },

    evaluateCommandStatus: () => {
      const link = heldLink(get());
      dispatcher.judge((status) => evaluateStatus(status, link) as CommandStatus);
    },

    openEmergencyStop: () => set({ emergencyStopOpen: true, emergencyStopState: 'idle' }),
    closeEmergencyStop: () => set({ emergencyStopOpen: false }),
    // This link has no kill command: the stop is a record on the page, and the
    // operator is told to use the vehicle's own kill switch.
    executeEmergencyStop: (droneId) => {
      if (get().emergencyStopState !== 'idle') return;
      set({ emergencyStopState: 'recorded' });
      get().addToast({
        droneId,
        kind: 'warning',
        title: i18next.t('alerts.toasts.emergencyTitle'),
        subtitle: i18next.t('alerts.toasts.emergencySubtitle'),
      });
      get().addLog({
        code: 'ESTOP-001',
        message: `${droneId} emergency stop recorded locally. No kill command exists on this link; use the vehicle's own kill switch.`,
        severity: 'warning',
        lane: 'audit',
      });
    },
    // The pending command, the go-to under review and the status belong to the vehicle view and go with it.
    clearCommandView: () => {
      newConfirmation();
      dispatcher.release();
      set({ pendingCommand: null, pendingGoTo: null, commandStatus: null });
    },
    closeCommandConfirmation: () => {
      newConfirmation();
      set({ pendingCommand: null, pendingGoTo: null });
    },
    // The confirmation closes. A command already handed to the host was sent: its
    // card stays and follows its real answer, which names the vehicle it went to.
    dropCommandView: (droneId) => {
      const { pendingCommand, pendingGoTo } = get();
      const commandId = pendingCommand ?? (pendingGoTo ? 'goto' : null);
      newConfirmation();
      set({ pendingCommand: null, pendingGoTo: null });
      if (commandId === null || dispatching.includes(commandId)) return;
      set({ unsentCommand: { commandId, droneId } });
      get().addLog({
        code: 'CMD-420',
        message: `${commandId} for ${droneId} not sent: the session moved to another vehicle before it was confirmed.`,
        severity: 'warning',
        lane: 'audit',
      });
    },
    dismissUnsentCommand: () => set({ unsentCommand: null }),
    // Session end, a mode switch or the way back to mode selection also end the stop record.
    resetCommandBay: () => {
      newConfirmation();
      dispatcher.release();
      set({
        pendingCommand: null,
        pendingGoTo: null,
        commandStatus: null,
        emergencyStopOpen: false,
        emergencyStopState: 'idle',
        unsentCommand: null,
      });
    },
  };
};
