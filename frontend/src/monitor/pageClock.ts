// This page's own running time, in ms since it loaded. A step of the machine's
// wall clock (a time sync, a hand-set clock) never moves it, so every span the
// page measures (an answer's round trip, the silence since the last one) is
// taken on it; the wall clock only stamps what the operator reads.
export const pageNowMs = (): number => performance.now();
