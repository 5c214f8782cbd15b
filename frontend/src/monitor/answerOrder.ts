// Answers of the gateway may come back out of the order they were asked in
// (the page's polls, a connect's or a Stop's answer, each on its own
// connection): one that tells an older state than the one shown never
// replaces it.

// One answer: this page's count of its requests when it was asked, its own
// running time when it was asked and when it came, and the gateway's clock in
// it, when it tells one.
export interface AnswerMark {
  seq: number;
  askedAtMs: number;
  answeredAtMs: number;
  gatewayNowMs: number | null;
}

// Whether `answer` tells an older state than `shown`. One asked after the
// shown one came was made after it. Of two in flight together, the gateway's
// clock tells which it made first; without it, the order of asking does. A
// step of the gateway's clock can only mislead about such a pair, never
// about the answers asked after it.
export function olderThanShown(answer: AnswerMark, shown: AnswerMark | null): boolean {
  if (shown === null || answer.askedAtMs > shown.answeredAtMs) return false;
  if (answer.gatewayNowMs !== null && shown.gatewayNowMs !== null) return answer.gatewayNowMs < shown.gatewayNowMs;
  return answer.seq < shown.seq;
}
