import type { GatewayStatus } from '../bridge/types';

export const STATUS_POLL_DELAY_MS = 150;
export const STATUS_POLL_MAX_REQUESTS = 10;

export interface StatusPollerOptions {
  fetchStatus: () => Promise<GatewayStatus>;
  onStatus: (status: GatewayStatus) => void;
  delayMs?: number;
  maxRequests?: number;
}

// The local-network panel's view of the gateway: one read when it opens, and
// after a toggle a short series of reads until the gateway reports the new
// LAN flag. Answers that arrive for a closed panel or an older series are dropped.
export function createStatusPoller(options: StatusPollerOptions) {
  const delayMs = options.delayMs ?? STATUS_POLL_DELAY_MS;
  const maxRequests = options.maxRequests ?? STATUS_POLL_MAX_REQUESTS;
  let series = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let closed = false;

  const live = (token: number) => !closed && token === series;

  const clearTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const schedule = (token: number, target: boolean, sent: number) => {
    timer = setTimeout(() => {
      timer = undefined;
      const settle = (status: GatewayStatus | null) => {
        if (!live(token)) return;
        if (status) options.onStatus(status);
        if (status?.allowLan === target || sent + 1 >= maxRequests) return;
        schedule(token, target, sent + 1);
      };
      options.fetchStatus().then(settle, () => settle(null));
    }, delayMs);
  };

  return {
    open() {
      const token = series;
      options.fetchStatus().then(
        (status) => {
          if (live(token)) options.onStatus(status);
        },
        () => {
          // As if no status had arrived.
        },
      );
    },
    follow(target: boolean) {
      series += 1;
      clearTimer();
      schedule(series, target, 0);
    },
    close() {
      closed = true;
      clearTimer();
    },
  };
}
