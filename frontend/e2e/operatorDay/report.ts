import type { StepKind } from './actions';
import type { Snapshot } from './operations';
import type { World } from './world';

// One step as the report lists it.
export interface StepRecord {
  n: number;
  name: string;
  detail: string;
  startedAt: number;
  endedAt: number;
  outcome: string;
}

// How often each step followed each other one, by action and by kind of step,
// and each step met each kind of step (just before it and just after it).
export class PairCoverage {
  private readonly actions = new Map<string, number>();
  private readonly kinds = new Map<string, number>();
  private readonly meetings = new Map<string, number>();
  private previous: { name: string; kind: StepKind } | null = null;

  constructor(
    private readonly names: string[],
    private readonly kindNames: readonly StepKind[],
  ) {}

  add(name: string, kind: StepKind): void {
    if (this.previous !== null) {
      const count = (map: Map<string, number>, key: string) => map.set(key, (map.get(key) ?? 0) + 1);
      count(this.actions, `${this.previous.name} > ${name}`);
      count(this.kinds, `${this.previous.kind} > ${kind}`);
      count(this.meetings, `${this.previous.name} > ${kind}`);
      count(this.meetings, `${this.previous.kind} > ${name}`);
    }
    this.previous = { name, kind };
  }

  summary(): string {
    const kindPairs = this.kindNames.flatMap((a) => this.kindNames.map((b) => `${a} > ${b}`));
    const rarest = kindPairs.reduce((low, key) => ((this.kinds.get(key) ?? 0) < (this.kinds.get(low) ?? 0) ? key : low));
    const all = this.names.length * this.names.length;
    const visited = [...this.actions.values()];
    const atLeast = (n: number) => visited.filter((c) => c >= n).length;
    const percent = (n: number) => `${((100 * n) / all).toFixed(0)}%`;
    const meetings = this.meetingKeys();
    return [
      `neighbouring kinds of step: ${kindPairs.filter((key) => this.kinds.has(key)).length} of ${kindPairs.length} pairs visited, ` +
        `the rarest (${rarest}) ${this.kinds.get(rarest) ?? 0} times`,
      `  neighbouring steps: ${atLeast(1)} of ${all} pairs visited (${percent(atLeast(1))}), ${atLeast(3)} at least 3 times (${percent(atLeast(3))})`,
      `  steps next to each kind: ${meetings.filter((key) => this.meetings.has(key)).length} of ${meetings.length} visited, ` +
        `${meetings.filter((key) => (this.meetings.get(key) ?? 0) >= 3).length} at least 3 times`,
    ].join('\n');
  }

  // Whether this step next would meet a kind of step, or its step a kind, not met so far.
  meetsAnew(name: string, kind: StepKind): boolean {
    if (this.previous === null) return false;
    return !this.meetings.has(`${this.previous.name} > ${kind}`) || !this.meetings.has(`${this.previous.kind} > ${name}`);
  }

  // Every step before and after every kind of step.
  private meetingKeys(): string[] {
    return this.names.flatMap((name) => this.kindNames.flatMap((kind) => [`${kind} > ${name}`, `${name} > ${kind}`]));
  }

  // Every step that never met a kind of step, for a long run's report.
  unmet(): string[] {
    return this.meetingKeys().filter((key) => !this.meetings.has(key));
  }

  // Every pair of steps never visited, for a long run's report.
  unvisited(): string[] {
    return this.names.flatMap((a) => this.names.map((b) => `${a} > ${b}`)).filter((key) => !this.actions.has(key));
  }
}

export const stepLine = (step: StepRecord, origin: number) =>
  `#${step.n} +${((step.startedAt - origin) / 1000).toFixed(1)}s ${step.name}${step.detail ? ` ${step.detail}` : ''} -> ${step.outcome} (${step.endedAt - step.startedAt} ms)`;

// The snapshot with only its newest log lines and events.
function trimmed(snapshot: Snapshot | null): string {
  if (!snapshot) return 'none';
  return JSON.stringify({ ...snapshot, logs: snapshot.logs.slice(-30), events: snapshot.events.slice(-40) }, null, 1);
}

// What a broken invariant leaves for the one who replays it: the steps, the
// vehicles' and the page's records, the last snapshot, and in its last lines
// which rule broke, on what evidence, and how to replay it.
export function failureReport(world: World, seed: number, favoured: string[] | undefined, steps: StepRecord[], broken: string, evidence: string, last: Snapshot | null, picture: string | null): string {
  const lines = [
    `set-up: ${world.firstSetUp}`,
    'steps:',
    ...steps.map((step) => `  ${stepLine(step, world.startedAt)}`),
    'vehicles:',
    ...world.vehicles.flatMap((v) => [
      `  ${v.name} agent ${v.agentId} at ${v.endpoint}: ${v.status}${v.stalled ? ', stalled' : ''}${v.cut ? ', link held' : ''}`,
      `    outages: ${v.outages.slice(-6).map((o) => `${o.why} ${o.from}-${o.to ?? 'now'}`).join(', ') || 'none'}`,
      `    relayed connections: ${v.relay.connections.slice(-6).map((c) => `#${c.id} ${c.openedAt}-${c.closedAt ?? 'open'}`).join(', ') || 'none'}`,
      ...v.output.slice(-25).map((line) => `    ${line}`),
    ]),
    ...(world.page?.errors.length ? ['the page\'s script errors:', ...world.page.errors.slice(-5).map((e) => `  ${e.slice(0, 300)}`)] : []),
    'the page\'s last requests:',
    ...world.log.operations
      .filter((o) => o.client === 'page')
      .slice(-15)
      .map((o) => `  ${o.sentAt - world.startedAt} ms ${o.route} ${o.detail.slice(0, 60)} -> ${o.doneAt === null ? 'in flight' : `${o.status}${o.error ? ` ${o.error}` : ''} after ${o.doneAt - o.sentAt} ms`}`),
    `last snapshot: ${trimmed(last)}`,
    ...(picture ? [`page: ${picture}`] : []),
    `operator day: seed ${seed} broke ${broken} at step ${steps.length} (${steps.at(-1)?.name ?? 'after the last step'})`,
    `evidence: ${evidence}`,
    `replay: bench/operator_day.sh --seed ${seed} --steps ${steps.length}${world.page ? ' --page' : ''}${favoured?.length ? ` --favour ${favoured.join(',')}` : ''}`,
  ];
  return lines.join('\n');
}
