// Some failures reach the page as the link library's bare result code
// ("CORVEX_RESULT_CONNECT_ERROR"), which tells the operator nothing: those are
// said in words, the code kept beside them for the record.

const RESULT_CODE = /^CORVEX_RESULT_([A-Z_]+)(\(-?\d+\))?$/;

// The codes a start or a connect answers with, each with words of its own; any other code reads as a refusal.
const WORDED_CODES = ['CONNECT_ERROR', 'TIMEOUT', 'BIND_ERROR', 'SOCKET_ERROR', 'LISTEN_ERROR', 'RUNTIME_STOPPED'];

export interface FailureWords {
  // Catalogue key of the words.
  key: string;
  code: string;
}

// A flight command refused with these codes never reached the link's connection
// to the vehicle: the session was up, so the words are of a send, not of a connect.
const SEND_CODES = ['CONNECT_ERROR', 'TIMEOUT'];

// What failed: a start or connect of the link, or a command sent on a session.
export type FailedStep = 'link' | 'command';

// The words for a failure that is only a result code; null for any other text, which is shown as it is.
export function failureWords(message: string, step: FailedStep = 'link'): FailureWords | null {
  const code = message.trim();
  const match = RESULT_CODE.exec(code);
  if (!match) return null;
  const name = WORDED_CODES.includes(match[1]) && !match[2] ? match[1] : 'other';
  if (step === 'command' && SEND_CODES.includes(name)) return { key: `shell.corvexMonitor.sendResultCodes.${name}`, code };
  return { key: `shell.corvexMonitor.resultCodes.${name}`, code };
}
