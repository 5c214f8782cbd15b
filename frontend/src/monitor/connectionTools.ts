import type { CorvexMonitorSnapshot } from '../bridge/types';
import { MAX_PORT, parseIntegerInput } from './monitorRules';

export type ToolsState = 'connected' | 'listening' | 'stopped' | 'starting';

// After the operator's Stop nothing starts the runtime by itself, so the tools say it is stopped.
export function toolsState(snapshot: CorvexMonitorSnapshot | null, stoppedByOperator: boolean): ToolsState {
  if (snapshot?.peerReady) return 'connected';
  if (snapshot?.runtimeStarted) return 'listening';
  return stoppedByOperator ? 'stopped' : 'starting';
}

// The port field's text and the configured port it last showed.
export interface PortField {
  text: string;
  shows: number;
}

export const portField = (port: number): PortField => ({ text: port > 0 ? String(port) : '', shows: port });

export const typedPort = (text: string): number | null => parseIntegerInput(text, 1, MAX_PORT);

// The field follows the monitor's configuration: when the configured port
// changes, it shows the new one, unless its text already reads as that port.
export function followConfiguredPort(field: PortField, configured: number): PortField {
  if (configured === field.shows) return field;
  if (typedPort(field.text) === configured) return { ...field, shows: configured };
  return portField(configured);
}

// The operator's typing: the text is kept as typed; a valid port is what the field shows from now on.
export function typePort(field: PortField, text: string): PortField {
  const port = typedPort(text);
  return { text, shows: port ?? field.shows };
}

// "Connect manual" dials the configured endpoint, so it waits until the field shows exactly that port.
export function manualConnectReady(field: PortField, configuredPort: number, started: boolean, busy: boolean): boolean {
  return started && !busy && typedPort(field.text) === configuredPort;
}
