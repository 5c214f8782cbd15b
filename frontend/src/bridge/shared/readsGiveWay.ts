// A browser opens only a handful of connections to one host, shared by every
// tab of the page, and queues the rest. The page's reads (its polls of the
// snapshot, its status reads) left waiting on a slow gateway can take them
// all, and a Land or Return would wait in the browser behind them. So the
// Land or Return goes out first, ahead of any read in the queue, and then the
// reads of every tab of the page give way to it: each one in flight is given
// up, freeing its connection, and asked again at once, behind it. Reads only:
// an operation given up might still be carried out, unseen by the page.

// The tabs of the page tell each other on this channel; a browser without it
// leaves each tab to give way on its own.
const CHANNEL = 'tolvane-gcs-reads';
const GIVE_WAY = 'give-way';

export interface ReadLane {
  // Runs a read with a signal that gives it up when it must give way; a read that gave way runs again.
  read<T>(run: (signal: AbortSignal) => Promise<T>): Promise<T>;
  // A request that must not wait has just gone out: the reads of this tab and of the page's other tabs give way to it.
  giveWay(): void;
}

// What the lane needs of a broadcast channel.
export interface TabChannel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
}

const openChannel = (): TabChannel | null => (typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(CHANNEL));

export function createReadLane(channel: TabChannel | null = openChannel()): ReadLane {
  const inFlight = new Set<AbortController>();
  const giveUpReads = () => {
    for (const read of inFlight) read.abort();
  };
  channel?.addEventListener('message', (event) => {
    if ((event.data as { kind?: unknown } | null)?.kind === GIVE_WAY) giveUpReads();
  });
  return {
    async read(run) {
      for (;;) {
        const read = new AbortController();
        inFlight.add(read);
        try {
          return await run(read.signal);
        } catch (error) {
          if (!read.signal.aborted) throw error;
        } finally {
          inFlight.delete(read);
        }
      }
    },
    giveWay() {
      giveUpReads();
      channel?.postMessage({ kind: GIVE_WAY });
    },
  };
}
