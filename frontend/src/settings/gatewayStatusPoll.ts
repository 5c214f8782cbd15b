import type { GatewayStatus } from '../bridge/types';

export const STATUS_POLL_DELAY_MS = 150;
export const STATUS_POLL_MAX_REQUESTS = 10;

export interface StatusPollerOptions {
  fetchStatus: () => Promise<GatewayStatus>;
  onStatus: (status: GatewayStatus) => void;
  delayMs?: number;
  maxRequests?: number;
}

// The local-network panel's view of the gateway: one read when it opens, after
// a toggle a short series of reads until the gateway reports the new LAN flag,
// and one read on request. Answers that arrive for a closed panel or an older
// series are dropped, and so is an answer to a request older than the one shown.
export function createStatusPoller(options: StatusPollerOptions) {
  const delayMs = options.delayMs ?? STATUS_POLL_DELAY_MS;
  const maxRequests = options.maxRequests ?? STATUS_POLL_MAX_REQUESTS;
  let series = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let closed = false;
  let issued = 0;
  let shown = 0;

  const live = (token: number) => !closed && token === series;

  const clearTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  // One read; resolves to its answer, or null when it failed, was dropped or
  // is older than the answer shown.
  const read = (keep: () => boolean): Promise<GatewayStatus | null> => {
    const request = ++issued;
    return options.fetchStatus().then(
      (status) => {
        if (!keep() || request < shown) return null;
        shown = request;
        options.onStatus(status);
        return status;
      },
      () => null,
    );
  };

  const schedule = (token: number, target: boolean, sent: number) => {
    timer = setTimeout(() => {
      timer = undefined;
      void read(() => live(token)).then((status) => {
        if (!live(token)) return;
        if (status?.allowLan === target || sent + 1 >= maxRequests) return;
        schedule(token, target, sent + 1);
      });
    }, delayMs);
  };

  return {
    open() {
      const token = series;
      // A failure leaves the panel as if no status had arrived.
      void read(() => live(token));
    },
    follow(target: boolean) {
      series += 1;
      clearTimer();
      schedule(series, target, 0);
    },
    // Reads the status once more, outside any series; resolves once it is answered.
    async refresh(): Promise<void> {
      await read(() => !closed);
    },
    close() {
      closed = true;
      clearTimer();
    },
  };
}
