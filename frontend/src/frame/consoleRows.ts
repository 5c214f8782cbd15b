import type { LogEntry, LogLane } from '../store/slices/operatorLogSlice';

export interface ConsoleRow {
  entry: LogEntry;
  lane: LogLane;
  count: number;
}

// Runs of entries that say the same thing collapse into one row with a count.
export function groupConsoleRows(logs: readonly LogEntry[]): ConsoleRow[] {
  const rows: ConsoleRow[] = [];
  for (const entry of logs) {
    const lane = entry.lane ?? 'event';
    const last = rows[rows.length - 1];
    if (
      last &&
      last.lane === lane &&
      last.entry.code === entry.code &&
      last.entry.message === entry.message &&
      last.entry.severity === entry.severity
    ) {
      last.count += 1;
    } else {
      rows.push({ entry, lane, count: 1 });
    }
  }
  return rows;
}

// `message`: the entry's text as the list shows it.
export function rowMessage(row: ConsoleRow, message: string = row.entry.message): string {
  return row.count > 1 ? `${message} x${row.count}` : message;
}
