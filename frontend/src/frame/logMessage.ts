import type { LogEntry } from '../store/slices/operatorLogSlice';

// Operator-log messages are fixed English texts with codes; the diagnostics
// records show an entry whose code has a text of its own in the catalogue with that text.
const CATALOGUE_MESSAGES: Readonly<Record<string, string>> = {
  'UPD-100': 'shell.diagnosticsWorkspace.auditMessages.updateChecked',
};

export function logMessageText(t: (key: string) => string, entry: Pick<LogEntry, 'code' | 'message'>): string {
  const key = CATALOGUE_MESSAGES[entry.code];
  return key ? t(key) : entry.message;
}
