export const UPDATE_CHECK_INTERVAL_MS = 900_000;

let timer: ReturnType<typeof setInterval> | null = null;

// One timer for the page: a second start replaces the first.
export function startPeriodicUpdateCheck(check: () => Promise<void>): void {
  if (timer !== null) clearInterval(timer);
  timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
}
