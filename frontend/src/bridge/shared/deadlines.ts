// How long the page waits for its host to answer a request before it takes the
// request as unanswered. A host that stopped, or a connection that stays open
// and silent, must never hold the page's polling or its commands.
export const DEADLINE_MS = {
  // Polled every half second to a second: a silent one must not hold the next
  // for long, and a slow answer within the stale limit still counts.
  snapshot: 4_000,
  // Longer than the 5 s acknowledgement window, so an answer after it still reaches the card.
  command: 15_000,
  // A TCP connect of up to 5 s, then up to 5 s for the session handshake.
  connect: 15_000,
  // Binding the link's sockets; replacing a running link joins its threads first.
  start: 15_000,
  // The host waits up to 3 s for the vehicle's grant.
  authority: 8_000,
  // Releasing the link joins its threads.
  stop: 15_000,
  // The start-up probe: a silent server must not keep the page from starting.
  probe: 5_000,
  // Every other request is answered at once.
  other: 8_000,
} as const;

export type DeadlineKind = keyof typeof DEADLINE_MS;

// A request whose answer did not come within its deadline. Not a refusal: the
// host may have received it and acted on it.
export class NoAnswer extends Error {
  constructor(deadlineMs: number) {
    super(`no answer within ${deadlineMs / 1000} s`);
    this.name = 'NoAnswer';
  }
}

// The call's outcome, or NoAnswer once its deadline has passed; what it answers later is dropped.
export function withDeadline<T>(call: Promise<T>, deadlineMs: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new NoAnswer(deadlineMs)), deadlineMs);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
