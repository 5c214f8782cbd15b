// What each rule had to judge, by the runner's own records, what it judged
// and what it could not judge and why: a rule whose records held something
// and that judged none of it fails the run, whatever else held.

interface Account {
  // What the runner's records held for the rule, and how much of it the rule judged.
  had: number;
  judged: number;
  // Judgements that found the rule broken (a run ends at its first).
  broken: number;
  // What the rule meant to judge and could not, by why.
  notJudged: Map<string, number>;
}

// One rule's figures, for the report.
export interface RuleCount {
  rule: string;
  had: number;
  judged: number;
  passed: number;
  notJudged: [string, number][];
}

export class Ledger {
  private readonly accounts = new Map<string, Account>();

  private account(rule: string): Account {
    let account = this.accounts.get(rule);
    if (!account) {
      account = { had: 0, judged: 0, broken: 0, notJudged: new Map() };
      this.accounts.set(rule, account);
    }
    return account;
  }

  // The runner's records held one more thing for the rule to judge.
  had(rule: string): void {
    this.account(rule).had += 1;
  }

  // The rule judged one of them (what it judged, its records held, however they were counted).
  judged(rule: string): void {
    const account = this.account(rule);
    account.judged += 1;
    account.had = Math.max(account.had, account.judged);
  }

  // Both at once: what the rule met, it judged.
  met(rule: string): void {
    this.had(rule);
    this.judged(rule);
  }

  // One of the rule's judgements found it broken.
  broke(rule: string): void {
    this.account(rule).broken += 1;
  }

  // The rule meant to judge something and could not, for this reason.
  notJudged(rule: string, why: string): void {
    const reasons = this.account(rule).notJudged;
    reasons.set(why, (reasons.get(why) ?? 0) + 1);
  }

  // The rules that had something to judge and judged none of it, where not
  // all of it was set aside with a reason (a short run may meet one case of a
  // rule, in a race the runner itself drew).
  idle(): { rule: string; had: number }[] {
    const setAside = (a: Account) => [...a.notJudged.values()].reduce((sum, n) => sum + n, 0);
    return [...this.accounts].filter(([, a]) => a.had > 0 && a.judged === 0 && setAside(a) < a.had).map(([rule, a]) => ({ rule, had: a.had }));
  }

  judgedAnything(): boolean {
    return [...this.accounts.values()].some((a) => a.judged > 0);
  }

  // Each rule's figures, by name.
  counts(): RuleCount[] {
    return [...this.accounts]
      .sort(([a], [b]) => a.localeCompare(b))
      .map(([rule, a]) => ({ rule, had: a.had, judged: a.judged, passed: Math.max(0, a.judged - a.broken), notJudged: [...a.notJudged] }));
  }

  // What could not be judged, in one line.
  notJudgedText(): string {
    const all = this.counts().flatMap((c) => c.notJudged.map(([why, n]) => `${c.rule}: ${why} ${n}`));
    return all.join(', ') || 'none counted';
  }

  // One line per rule: what its records held, judged, passed, and what it could not judge and why.
  report(): string[] {
    return this.counts().map((c) => {
      const missed = c.notJudged.reduce((sum, [, n]) => sum + n, 0);
      const why = c.notJudged.map(([reason, n]) => `${reason} ${n}`).join('; ');
      return `${c.rule}: had ${c.had}, judged ${c.judged}, passed ${c.passed}, not judged ${missed}${why ? ` (${why})` : ''}`;
    });
  }
}
