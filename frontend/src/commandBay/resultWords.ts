import type { VehicleResult } from './confirmation';

// A vehicle's answer to a command in words: its phase and its result code, each
// a catalogue key; the raw code and detail follow them in small type.

const PHASES = ['received', 'accepted', 'inProgress', 'succeeded', 'failed', 'cancelled', 'expired'];

// The link's result codes a command result carries.
const CODES: Record<number, string> = {
  0: 'ok',
  1: 'invalidArgument',
  6: 'timeout',
  8: 'decodeError',
  12: 'protocolMismatch',
  13: 'unauthorized',
  14: 'rejected',
  15: 'internal',
};

export interface ResultWords {
  phaseKey: string;
  // Null when the vehicle sent no code.
  codeKey: string | null;
}

export function resultWords(result: VehicleResult): ResultWords {
  const base = 'shell.objectPanel.commandStatus';
  const phase = PHASES.includes(result.phase) ? result.phase : 'other';
  const code = result.code === null ? null : (CODES[result.code] ?? 'other');
  return { phaseKey: `${base}.phases.${phase}`, codeKey: code === null ? null : `${base}.resultCodes.${code}` };
}
