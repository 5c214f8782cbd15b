// What each rule had to judge, by the runner's own records, and what it
// judged: a rule whose records held something and that judged none of it
// fails the run, whatever else held.

interface Account {
  // What the runner's records held for the rule, and how much of it the rule judged.
  had: number;
  judged: number;
}

export class Ledger {
  private readonly accounts = new Map<string, Account>();

  private account(rule: string): Account {
    let account = this.accounts.get(rule);
    if (!account) {
      account = { had: 0, judged: 0 };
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

  // The rules that had something to judge and judged none of it.
  idle(): { rule: string; had: number }[] {
    return [...this.accounts].filter(([, a]) => a.had > 0 && a.judged === 0).map(([rule, a]) => ({ rule, had: a.had }));
  }

  // Each rule's judged and had, for the report.
  summary(): string {
    return [...this.accounts].map(([rule, a]) => `${rule} ${a.judged}/${a.had}`).join(', ');
  }

  judgedAnything(): boolean {
    return [...this.accounts.values()].some((a) => a.judged > 0);
  }
}
