import type { StateCreator } from 'zustand';
import type { AppState } from '../appStore';

export const MAX_LOG_ENTRIES = 160;
export const MAX_TOASTS = 4;

export type Severity = 'info' | 'success' | 'warning' | 'error';
export type LogLane = 'event' | 'diagnostic' | 'audit';

export interface LogEntry {
  id: string;
  code: string;
  message: string;
  severity: Severity;
  timestamp: string;
  lane?: LogLane;
}

export interface Toast {
  id: string;
  droneId: string;
  kind: Severity;
  title: string;
  subtitle: string;
  caption: string;
}

export interface OperatorLogSlice {
  logs: LogEntry[];
  toasts: Toast[];
  addLog: (entry: Omit<LogEntry, 'id' | 'timestamp'>) => void;
  addToast: (toast: Omit<Toast, 'id' | 'caption'>) => void;
  dismissToast: (id: string) => void;
}

// One page-wide counter for log entries, toasts and inline alerts.
let alertCounter = 0;
export function nextAlertId(prefix: string): string {
  alertCounter += 1;
  return `${prefix}-${alertCounter}`;
}

export function clockTime(at: Date = new Date()): string {
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

export const createOperatorLogSlice: StateCreator<AppState, [], [], OperatorLogSlice> = (set, get) => ({
  logs: [],
  toasts: [],
  addLog: (entry) =>
    set({ logs: [{ ...entry, id: nextAlertId('log'), timestamp: clockTime() }, ...get().logs].slice(0, MAX_LOG_ENTRIES) }),
  addToast: (toast) =>
    set({ toasts: [{ ...toast, id: nextAlertId('toast'), caption: clockTime() }, ...get().toasts].slice(0, MAX_TOASTS) }),
  dismissToast: (id) => set({ toasts: get().toasts.filter((toast) => toast.id !== id) }),
});
