import { loadavg } from 'node:os';

// A timer the runner sets every this often; how late it fires is how long
// the runner, and with it any program on the machine, waited for its turn.
const TICK_MS = 10;
// Lateness below this is a timer's ordinary jitter.
const JITTER_MS = 2;
// Judgements look back at most this far.
const KEPT_MS = 10 * 60_000;

// A stretch in which the runner's timer was due and had not fired.
export interface Overdue {
  from: number;
  to: number;
}

// Milliseconds of [from, to] covered by the overdue stretches (which do not overlap).
export function overdueWithin(stretches: readonly Overdue[], from: number, to: number): number {
  let lost = 0;
  for (const s of stretches) lost += Math.max(0, Math.min(s.to, to) - Math.max(s.from, from));
  return lost;
}

// The runner's own lateness and the machine's load, measured beside what the
// checks time: a delay the runner sees holds the product's part and the
// part where the runner (or the whole machine) was behind; the latter is
// named in the evidence and not counted against the product.
export class LatenessProbe {
  private readonly overdue: Overdue[] = [];
  private timer: NodeJS.Timeout | null = null;

  start(): void {
    if (this.timer) return;
    const tick = (due: number) => {
      this.timer = setTimeout(() => {
        const now = Date.now();
        if (now - due > JITTER_MS) this.overdue.push({ from: due, to: now });
        while (this.overdue.length > 0 && this.overdue[0].to < now - KEPT_MS) this.overdue.shift();
        tick(now + TICK_MS);
      }, TICK_MS);
      this.timer.unref();
    };
    tick(Date.now() + TICK_MS);
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // How long within [from, to] the runner was behind, as far as its timer has told.
  lostWithin(from: number, to: number): number {
    return overdueWithin(this.overdue, from, to);
  }

  // Of a delay from `from` to `to`, what is left once the time the runner was behind within it is taken out.
  productPart(from: number, to: number): number {
    return to - from - this.lostWithin(from, to);
  }

  // The lateness and load beside [from, to], in words for the evidence.
  describe(from: number, to: number): string {
    const longest = this.overdue.reduce((worst, s) => (s.to > from && s.from < to ? Math.max(worst, s.to - s.from) : worst), 0);
    return `the runner behind ${this.lostWithin(from, to)} ms of it, at most ${longest} ms at once; load ${loadavg()[0].toFixed(1)}`;
  }
}
