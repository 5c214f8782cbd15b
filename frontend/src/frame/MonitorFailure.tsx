import type { TFunction } from 'i18next';
import { failureWords, type FailedStep } from '../monitor/failureText';

// A monitor failure as the operator reads it: in words when the monitor gave
// only a result code, which then follows them in small type.
export function failureText(t: TFunction, message: string, step: FailedStep = 'link'): { text: string; code: string | null } {
  const words = failureWords(message, step);
  return words ? { text: t(words.key), code: words.code } : { text: message, code: null };
}

export function FailureCode({ code }: { code: string | null }) {
  return code ? <span className="gcs-mono gcs-failure-code">{code}</span> : null;
}
