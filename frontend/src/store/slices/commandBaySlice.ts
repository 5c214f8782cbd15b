import i18next from 'i18next';
import type { StateCreator } from 'zustand';
import type { CommandId } from '../../workspaces/operations/commandBay/availability';
import {
  dispatchFlightCommand,
  evaluateStatus,
  type AckStatus,
  type CommandStatus,
  type Target,
} from '../../workspaces/operations/commandBay/confirmation';
import type { AppState } from '../appStore';

export type EmergencyStopState = 'idle' | 'recorded';

export interface CommandBaySlice {
  pendingCommand: CommandId | null;
  commandStatus: CommandStatus | null;
  emergencyStopOpen: boolean;
  emergencyStopState: EmergencyStopState;
  pressCommand: (commandId: CommandId) => void;
  cancelPendingCommand: () => void;
  confirmPendingCommand: () => Promise<void>;
  sendGoTo: (target: Target) => Promise<AckStatus>;
  evaluateCommandStatus: () => void;
  openEmergencyStop: () => void;
  closeEmergencyStop: () => void;
  executeEmergencyStop: (droneId: string) => void;
  clearCommandView: () => void;
  resetCommandBay: () => void;
}

export const createCommandBaySlice: StateCreator<AppState, [], [], CommandBaySlice> = (set, get) => {
  const dispatch = (command: Parameters<typeof dispatchFlightCommand>[0]) =>
    dispatchFlightCommand(command, {
      send: (cmd, onAck) => get().sendCorvexMonitorCommand(cmd, onAck),
      heldTelemetry: () => get().corvexMonitor.snapshot?.vehicleTelemetry ?? null,
      heldEvents: () => get().corvexMonitor.snapshot?.events ?? [],
      update: (status) => set({ commandStatus: status }),
      timeoutMessage: (seconds) => i18next.t('shell.objectPanel.commandStatus.timeoutMessage', { seconds }),
    });

  return {
    pendingCommand: null,
    commandStatus: null,
    emergencyStopOpen: false,
    emergencyStopState: 'idle',

    pressCommand: (commandId) => set({ pendingCommand: commandId, commandStatus: null }),
    cancelPendingCommand: () => set({ pendingCommand: null }),
    confirmPendingCommand: async () => {
      const pending = get().pendingCommand;
      if (pending === 'arm') {
        // Arm asks for control authority; no flight command goes out.
        set({ commandStatus: { state: 'sending', commandId: 'arm' } });
        await get().requestCorvexMonitorAuthority();
        const error = get().corvexMonitor.error;
        if (error) set({ commandStatus: { state: 'rejected', commandId: 'arm', message: error } });
        else set({ commandStatus: { state: 'sent', commandId: 'arm' }, pendingCommand: null });
        return;
      }
      if (pending === 'takeoff' || pending === 'land' || pending === 'return') {
        try {
          await dispatch({ kind: pending });
        } catch {
          // The status record already carries the failure.
        } finally {
          set({ pendingCommand: null });
        }
        return;
      }
      // Ground-vehicle commands have nothing to send on this link.
      set({ pendingCommand: null, commandStatus: null });
    },
    sendGoTo: (target) => dispatch({ kind: 'goto', ...target, yawRad: 0 }),
    evaluateCommandStatus: () => {
      const { commandStatus, corvexMonitor } = get();
      const next = evaluateStatus(commandStatus, corvexMonitor.snapshot?.vehicleTelemetry ?? null, corvexMonitor.snapshot?.events ?? []);
      if (next !== commandStatus) set({ commandStatus: next });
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
    // The pending command and status belong to the vehicle view and go with it.
    clearCommandView: () => set({ pendingCommand: null, commandStatus: null }),
    // Session end, a mode switch or the way back to mode selection also end the stop record.
    resetCommandBay: () =>
      set({ pendingCommand: null, commandStatus: null, emergencyStopOpen: false, emergencyStopState: 'idle' }),
  };
};
