import { join } from 'node:path';
import { artifactsDir } from '../harness';
import { actions, STEP_KINDS } from './actions';
import { invariants, type CheckContext } from './invariants';
import type { Snapshot } from './operations';
import { PageWatcher } from './page';
import { PairCoverage, failureReport, stepLine, type StepRecord } from './report';
import { World, type Figures } from './world';
import { PAGE_STEP_FAILED } from './page';

export interface DayOptions {
  seed: number;
  // Steps drawn far more often than their weight says, for a run that must meet them soon.
  favoured?: string[];
  // The run ends after this long, or after `steps` steps, whichever comes first.
  seconds: number;
  steps?: number;
  // Whether the built page watches in Chromium for parts of the run.
  page: boolean;
  print(line: string): void;
}

export interface DayResult {
  seed: number;
  steps: number;
  seconds: number;
  figures: Figures;
  // Per rule, what the runner's records held for it, what it judged and passed, and what it could not judge and why.
  rules: string[];
  judgedAny: boolean;
  pairs: PairCoverage;
  // The report of the invariant that broke, or null.
  failure: string | null;
}

// How much more often a favoured step is drawn.
const FAVOUR_BOOST = 100;
// How much more often a step is drawn that would meet a kind of step it has not met.
const MEETING_BOOST = 8;

// The first snapshot after a step, and the checks of every invariant on it;
// the name and text of the first that broke.
async function check(world: World, stepEnd: number, final = false): Promise<{ name: string; text: string; last: Snapshot | null } | null> {
  const observed = await world.log.call('A', 'snapshot');
  if (!observed.snapshot) return { name: 'gateway-answers', text: `no snapshot: ${observed.status} ${observed.error}`, last: null };
  let last: Snapshot | null = observed.snapshot;
  const context: CheckContext = {
    world,
    stepEnd,
    snapshot: observed.snapshot,
    observed,
    final,
    read: async () => {
      const next = (await world.log.call('A', 'snapshot')).snapshot;
      if (next) last = next;
      return next;
    },
  };
  for (const invariant of invariants) {
    const verdict = await invariant.check(context);
    if (verdict === undefined) continue;
    world.figures.checked.set(invariant.name, (world.figures.checked.get(invariant.name) ?? 0) + 1);
    if (!invariant.ownLedger) world.ledger.met(invariant.name);
    if (verdict) {
      const { rule, text } = typeof verdict === 'string' ? { rule: invariant.name, text: verdict } : verdict;
      world.ledger.broke(rule);
      return { name: rule, text, last };
    }
  }
  return null;
}

// A page step that could not do what it was there for: the page would not
// let the operator do it, or the runner went wrong; either is a fault to find.
function pageStepFailed(outcome: string): { name: string; text: string; last: null } | null {
  const at = outcome.indexOf(PAGE_STEP_FAILED);
  return at < 0 ? null : { name: 'page-steps', text: outcome.slice(at), last: null };
}

// One seeded run: steps drawn from the action table, the invariant table
// checked after each, until the time or the step count is up or an invariant breaks.
export async function runDay(options: DayOptions): Promise<DayResult> {
  const started = Date.now();
  const world = await World.create(options.seed);
  const pairs = new PairCoverage(
    actions.filter((a) => options.page || !a.needsPage).map((a) => a.name),
    STEP_KINDS.filter((kind) => options.page || kind !== 'page'),
  );
  const steps: StepRecord[] = [];
  let failure: string | null = null;
  options.print(`seed ${options.seed} set-up: ${world.firstSetUp}`);
  try {
    if (options.page) world.page = await PageWatcher.create(world);
    // The run's time counts from here: on a busy machine the set-up alone can take a short run's seconds.
    const deadline = Date.now() + options.seconds * 1000;
    while (Date.now() < deadline && (options.steps === undefined || steps.length < options.steps)) {
      const enabled = actions.filter((a) => a.when(world) && a.weight(world) > 0);
      // A rare step meets every kind of step within minutes, not hours: a step that would meet anew is drawn more often.
      const favour = (a: (typeof actions)[number]) => (options.favoured?.includes(a.name) ? FAVOUR_BOOST : 1);
      const action = world.random.weighted(enabled, (a) => a.weight(world) * (pairs.meetsAnew(a.name, a.kind) ? MEETING_BOOST : 1) * favour(a));
      const prepared = action.prepare(world, 'A');
      const step: StepRecord = { n: steps.length + 1, name: action.name, detail: prepared.detail, startedAt: Date.now(), endedAt: 0, outcome: '' };
      steps.push(step);
      pairs.add(action.name, action.kind);
      try {
        step.outcome = await prepared.run();
      } catch (error) {
        step.outcome = `failed: ${error instanceof Error ? error.message : String(error)}`;
      }
      step.endedAt = Date.now();
      options.print(stepLine(step, world.startedAt));
      const broken = step.outcome.startsWith('failed: ')
        ? { name: 'step-runs', text: step.outcome, last: null }
        : pageStepFailed(step.outcome) ?? (await check(world, step.endedAt));
      if (broken) {
        const picture = world.page?.watching ? join(artifactsDir, `operator-day-${options.seed}.png`) : null;
        if (picture) await world.page!.picture(picture);
        failure = failureReport(world, options.seed, options.favoured, steps, broken.name, broken.text, broken.last, picture);
        break;
      }
    }
    // The last check: what the run as a whole must have judged.
    if (failure === null) {
      const broken = await check(world, Date.now(), true);
      if (broken) failure = failureReport(world, options.seed, options.favoured, steps, broken.name, broken.text, broken.last, null);
    }
  } finally {
    await world.close();
  }
  return {
    seed: options.seed,
    steps: steps.length,
    seconds: (Date.now() - started) / 1000,
    figures: world.figures,
    rules: world.ledger.report(),
    judgedAny: world.ledger.judgedAnything() && world.ledger.idle().length === 0,
    pairs,
    failure,
  };
}

// The figures of a run in one paragraph.
export function summary(result: DayResult): string {
  const f = result.figures;
  const peak = (values: number[]) => (values.length > 0 ? Math.max(...values) : 0);
  return [
    `seed ${result.seed}: ${result.failure ? 'BROKE' : 'held'} after ${result.steps} steps in ${result.seconds.toFixed(0)} s, ` +
      `${[...f.checked.values()].reduce((a, b) => a + b, 0)} invariant checks`,
    `  checks with something to check: ${[...f.checked].map(([name, count]) => `${name} ${count}`).join(', ')}`,
    `  per rule, what the run's own records held for it, what it judged and passed, and what it could not judge and why:`,
    ...result.rules.map((line) => `    ${line}`),
    `  the page's presses judged, by how they settled: ${['refused', 'got', 'overridden', 'lost', 'unanswered'].map((kind) => `${kind} ${f.outcomesJudged.get(kind) ?? 0}`).join(', ')}`,
    `  worst Land/Return latency ${f.worstLandLatencyMs} ms, worst state age ${f.worstStateAgeMs} ms`,
    `  gateway descriptors first ${f.descriptors[0] ?? '-'} peak ${peak(f.descriptors)} last ${f.descriptors.at(-1) ?? '-'}; ` +
      `RSS first ${f.rssKiB[0] ?? '-'} peak ${peak(f.rssKiB)} last ${f.rssKiB.at(-1) ?? '-'} KiB`,
    `  ${result.pairs.summary()}`,
  ].join('\n');
}
