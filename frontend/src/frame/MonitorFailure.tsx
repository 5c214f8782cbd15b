import type { TFunction } from 'i18next';
import { failureWords } from '../monitor/failureText';

// A monitor failure as the operator reads it: in words when the monitor gave
// only a result code, which then follows them in small type.
export function failureText(t: TFunction, message: string): { text: string; code: string | null } {
  const words = failureWords(message);
  return words ? { text: t(words.key), code: words.code } : { text: message, code: null };
}

export function FailureCode({ code }: { code: string | null }) {
  return code ? <span className="gcs-mono gcs-failure-code">{code}</span> : null;
}
