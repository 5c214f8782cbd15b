import type { StateCreator } from 'zustand';
import type { CorvexMonitorCommand, CorvexMonitorCommandAck, CorvexMonitorSnapshot } from '../../bridge/types';
import type { AppState } from '../appStore';
import { currentBridge } from '../bridgeSlot';
import { errorMessage } from '../errors';

export interface CorvexMonitorState {
  snapshot: CorvexMonitorSnapshot | null;
  busy: boolean;
  error: string | null;
}

// The link-monitor operations the command bay and its live status panel use.
export interface CorvexMonitorSlice {
  corvexMonitor: CorvexMonitorState;
  refreshCorvexMonitorSnapshot: () => Promise<void>;
  requestCorvexMonitorAuthority: () => Promise<void>;
  // onAck runs as soon as the acknowledgement arrives, before the refresh that follows it.
  sendCorvexMonitorCommand: (
    command: CorvexMonitorCommand,
    onAck?: (ack: CorvexMonitorCommandAck) => void,
  ) => Promise<CorvexMonitorCommandAck>;
}

export const createCorvexMonitorSlice: StateCreator<AppState, [], [], CorvexMonitorSlice> = (set, get) => {
  const monitor = (change: Partial<CorvexMonitorState>) => set({ corvexMonitor: { ...get().corvexMonitor, ...change } });
  const apply = (snapshot: CorvexMonitorSnapshot, busy: boolean) => monitor({ snapshot, busy, error: null });
  const fail = (reason: unknown) => monitor({ busy: false, error: errorMessage(reason) });
  return {
    corvexMonitor: { snapshot: null, busy: false, error: null },
    refreshCorvexMonitorSnapshot: async () => {
      try {
        const snapshot = await currentBridge().getCorvexMonitorSnapshot();
        apply(snapshot, get().corvexMonitor.busy);
      } catch (error) {
        fail(error);
      }
    },
    requestCorvexMonitorAuthority: async () => {
      monitor({ busy: true, error: null });
      try {
        apply(await currentBridge().requestCorvexMonitorAuthority(), false);
      } catch (error) {
        fail(error);
      }
    },
    sendCorvexMonitorCommand: async (command, onAck) => {
      let ack: CorvexMonitorCommandAck;
      try {
        ack = await currentBridge().sendCorvexMonitorCommand(command);
      } catch (error) {
        fail(error);
        throw new Error(errorMessage(error));
      }
      onAck?.(ack);
      await get().refreshCorvexMonitorSnapshot();
      return ack;
    },
  };
};
