import type { Page } from 'playwright-core';
import { texts } from './pageReading';

// The page's operation record, as its console shows it: every command keeps
// its outcome there, also once a newer command has taken the card. The
// runner mirrors the entries in the order they came, so that each line can be
// told apart from an older one with the same words.

// One entry of the record.
export interface LogEntry {
  code: string;
  message: string;
}

// What a command's line says of it: the command's name as the record writes
// it, its correlation where the line gives one, its state, and the refusal's
// text for a refused one.
export interface CommandLine {
  index: number;
  name: string;
  correlation: number | null;
  state: 'sent' | 'ack' | 'executed' | 'refused' | 'failed' | 'expired' | 'unanswered' | 'unknown' | 'timed-out' | 'overridden';
  refusal: string | null;
  // For an overridden one: the later command's name.
  by: string | null;
}

const STATES: Record<string, CommandLine['state']> = {
  'CMD-200': 'sent',
  'CMD-210': 'ack',
  'CMD-220': 'executed',
  'CMD-400': 'refused',
  'CMD-410': 'failed',
  'CMD-415': 'expired',
  'CMD-440': 'timed-out',
  'CMD-450': 'overridden',
};

// The names the record gives the commands the runner presses, and the
// takeoff another client's later command can be.
export const LOG_NAMES = { land: 'Land', return: 'Return', goto: 'Go to', takeoff: 'Takeoff' } as const;

// A line of the record about a command, or null for any other line.
export function commandLine(entry: LogEntry, index: number): CommandLine | null {
  const found = /^(Land|Return|Go to|Takeoff|Arm|Route goal|Hold position|Velocity set-point) for (.+)$/.exec(entry.message);
  if (!found || !entry.code.startsWith('CMD-')) return null;
  const rest = found[2];
  const correlation = /\(correlation (\d+)\)/.exec(rest);
  let state = STATES[entry.code];
  if (entry.code === 'CMD-430') state = /no answer from the host/.test(rest) ? 'unanswered' : 'unknown';
  if (!state) return null;
  return {
    index,
    name: found[1],
    correlation: correlation ? Number(correlation[1]) : null,
    state,
    refusal: state === 'refused' ? (/ not sent: (.*)$/.exec(rest)?.[1] ?? '') : null,
    by: state === 'overridden' ? (/overridden by a later (.+?) \(correlation/.exec(rest)?.[1] ?? null) : null,
  };
}

// Runs of equal entries show as one row with a count.
const COUNTED = / x(\d+)$/;

// The record's entries as the console shows them, newest first, a counted row
// as that many entries; null when the page shows no console.
export async function readLog(page: Page): Promise<LogEntry[] | null> {
  const console = page.getByRole('region', { name: texts.console.ariaLabel });
  if ((await console.count()) === 0) return null;
  // Its rows are drawn only while it is expanded.
  const expand = console.getByRole('button', { name: texts.console.expand, exact: true });
  if ((await expand.count()) > 0) await expand.click({ timeout: 5_000 });
  const rows = await console.locator('.gcs-console__row').evaluateAll((trs) =>
    trs.map((tr) => {
      const cells = [...tr.querySelectorAll('td')].map((td) => td.textContent?.trim() ?? '');
      return { code: cells[3] ?? '', message: cells[4] ?? '' };
    }),
  );
  return rows.flatMap((row) => {
    const counted = COUNTED.exec(row.message);
    const message = counted ? row.message.slice(0, counted.index) : row.message;
    return Array.from({ length: counted ? Number(counted[1]) : 1 }, () => ({ code: row.code, message }));
  });
}

const same = (a: LogEntry, b: LogEntry) => a.code === b.code && a.message === b.message;

// The record's entries since the page was loaded, oldest first: each reading
// adds those above the newest one read before. The record keeps its newest
// entries only; once full, the new ones are found where the older reading
// lines up with the new one.
export class LogMirror {
  readonly entries: LogEntry[] = [];
  private shown: LogEntry[] = [];

  // Takes in a reading (newest first).
  take(read: LogEntry[]): void {
    const previous = this.shown;
    this.shown = read;
    const linesUp = (k: number) => previous.slice(0, read.length - k).every((entry, i) => same(entry, read[k + i]));
    let fresh = read.length - previous.length;
    if (fresh < 0 || !linesUp(fresh)) {
      fresh = 0;
      while (fresh < read.length && !linesUp(fresh)) fresh += 1;
    }
    for (let i = fresh - 1; i >= 0; i -= 1) this.entries.push(read[i]);
  }

  // The page was loaded anew: its record starts empty.
  clear(): void {
    this.entries.splice(0);
    this.shown = [];
  }

  // The command lines from `from` on.
  commandLines(from = 0): CommandLine[] {
    const lines: CommandLine[] = [];
    for (let i = from; i < this.entries.length; i += 1) {
      const line = commandLine(this.entries[i], i);
      if (line) lines.push(line);
    }
    return lines;
  }
}
