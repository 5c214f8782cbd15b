import type { CommandStatus } from './confirmation';

// One operator command at a time, and every answer goes only to the record of
// the dispatch it belongs to: a second press while one is being sent sends
// nothing, and a late answer never rewrites a newer record.
export interface CommandDispatcher {
  inFlight(): boolean;
  // Runs `work` unless a command is still being sent, and resolves to null
  // then. `post` shows a status while this dispatch still owns the card.
  run<T>(work: (post: (status: CommandStatus) => void) => Promise<T>): Promise<{ value: T } | null>;
  // The card was cleared: no dispatch so far may fill it again.
  release(): void;
}

export function createCommandDispatcher(
  show: (status: CommandStatus) => void,
  inFlightChanged: (inFlight: boolean) => void,
): CommandDispatcher {
  let newestTag = 0;
  let ownerTag = 0;
  let sending = false;
  return {
    inFlight: () => sending,
    async run(work) {
      if (sending) return null;
      const tag = ++newestTag;
      ownerTag = tag;
      sending = true;
      inFlightChanged(true);
      try {
        const value = await work((status) => {
          if (ownerTag === tag) show(status);
        });
        return { value };
      } finally {
        sending = false;
        inFlightChanged(false);
      }
    },
    release() {
      ownerTag = 0;
    },
  };
}
