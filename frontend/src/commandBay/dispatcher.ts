import type { CommandStatus } from './confirmation';

// Records kept for commands whose outcome may still change: far more than an
// operator sends while one waits for its answer.
export const MAX_COMMAND_RECORDS = 32;

// This page's commands, each with a record of its own: every answer goes only
// to the record of the dispatch it belongs to, the newest dispatch shows on the
// card, and each change of a record's state goes to the operation record.
// Land and Return go out at once whatever else is being sent; any other command
// waits for none to be in flight, so a second press meanwhile sends nothing.
export interface CommandDispatcher {
  inFlight(): boolean;
  // Runs `work` unless it must wait (not `recovery`, and a command is being
  // sent), and resolves to null then. `post` sets this dispatch's record, and
  // `current` reads it as it stands, judged since.
  run<T>(
    recovery: boolean,
    work: (post: (status: CommandStatus) => void, current: () => CommandStatus | null) => Promise<T>,
  ): Promise<{ value: T } | null>;
  // Judges every record again by `next`; a changed record goes where a posted one does.
  judge(next: (status: CommandStatus) => CommandStatus): void;
  // The card was cleared: no dispatch so far may fill it again.
  release(): void;
}

export function createCommandDispatcher(
  show: (status: CommandStatus) => void,
  inFlightChanged: (inFlight: boolean) => void,
  stateChanged: (status: CommandStatus) => void = () => {},
): CommandDispatcher {
  let newestTag = 0;
  let ownerTag = 0;
  let sending = 0;
  let judging = false;
  let records: { tag: number; status: CommandStatus | null }[] = [];
  const post = (tag: number, status: CommandStatus) => {
    const record = records.find((r) => r.tag === tag);
    if (!record || record.status === status) return;
    const before = record.status;
    record.status = status;
    if (before?.state !== status.state) stateChanged(status);
    if (ownerTag === tag) show(status);
  };
  return {
    inFlight: () => sending > 0,
    async run(recovery, work) {
      if (!recovery && sending > 0) return null;
      const tag = ++newestTag;
      ownerTag = tag;
      records = [...records, { tag, status: null }].slice(-MAX_COMMAND_RECORDS);
      sending += 1;
      inFlightChanged(true);
      try {
        const value = await work(
          (status) => post(tag, status),
          () => records.find((r) => r.tag === tag)?.status ?? null,
        );
        return { value };
      } finally {
        sending -= 1;
        inFlightChanged(sending > 0);
      }
    },
    judge(next) {
      // A record's change sets the store, which judges again: once is enough.
      if (judging) return;
      judging = true;
      try {
        for (const record of [...records]) {
          if (record.status) post(record.tag, next(record.status));
        }
      } finally {
        judging = false;
      }
    },
    release() {
      ownerTag = 0;
    },
  };
}
