import { describe, expect, it } from 'vitest';
import { runDay, summary } from './day';

// Runs that CI makes every time, each a little past the step where its seed
// once found a fault, or long enough to walk the steps it is there for; with
// the page, the built page watches. A run ends after its seconds (counted from
// the end of its set-up, a few seconds each) or its steps.
interface Run {
  seed: number;
  seconds: number;
  steps?: number;
  page: boolean;
  // Steps drawn far more often, so that a short run meets what it is there for.
  favoured?: string[];
}

const CI_RUNS: Run[] = [
  // Long enough for the gateway's descriptors and memory to be compared over
  // blocks of steps; the gateway exits and starts again twice.
  { seed: 307, seconds: 58, page: false },
  // The gateway exits while the session's vehicle flies, and its record keeps
  // the vehicle after the start; a write stall, Land behind another client's connects.
  { seed: 1571, seconds: Infinity, steps: 17, page: false },
  // Cuts, a kill, a write stall, another set-up, connects with the runtime's side.
  { seed: 317, seconds: Infinity, steps: 42, page: false },
  // The fleet: the page's connects, a Stop during a connect, the focus moved.
  { seed: 3767, seconds: Infinity, steps: 12, page: true },
  // Each way a press on the page settles, judged from its operation record:
  // refused (its go-to held inside its answer window, then overtaken by its
  // Land), got, overridden by another client's command, lost with its link,
  // and unanswered (its request cut on the way).
  { seed: 742, seconds: Infinity, steps: 10, page: true, favoured: ['page-open', 'page-held-goto', 'page-overridden', 'page-recovery-lost', 'page-lost-command'] },
  // The page's whole feed stopped, one request lost, one answer late; the
  // gateway stopped or killed while the page's vehicle flies and another was left earlier.
  { seed: 28, seconds: Infinity, steps: 7, page: true, favoured: ['page-open', 'page-feed-stop', 'gateway-restart', 'page-feed-swallow', 'page-late-answer'] },
  // The browser's clock stepped in flight; the page's Land held past its
  // answer window; local clients trickling, posting and never reading, or
  // flooding go-tos while Land is pressed; one request of the page lost.
  { seed: 3928, seconds: Infinity, steps: 9, page: true, favoured: ['page-open', 'page-clock-step', 'page-held-land', 'slow-clients', 'never-read-clients', 'goto-flood', 'page-feed-swallow'] },
];

// OPERATOR_DAY_SEEDS (comma-separated), OPERATOR_DAY_SECONDS, OPERATOR_DAY_STEPS
// and OPERATOR_DAY_PAGE=1 choose another run (bench/operator_day.sh sets them);
// OPERATOR_DAY_FAVOUR (comma-separated step names) has those steps come soon.
const env = process.env;
const chosen = env.OPERATOR_DAY_SEEDS?.split(',').map(Number);
const runs: Run[] = chosen
  ? chosen.map((seed) => ({ seed, seconds: Number(env.OPERATOR_DAY_SECONDS ?? 3600), page: env.OPERATOR_DAY_PAGE === '1' }))
  : CI_RUNS;
const chosenSteps = env.OPERATOR_DAY_STEPS ? Number(env.OPERATOR_DAY_STEPS) : undefined;
const chosenFavoured = env.OPERATOR_DAY_FAVOUR ? env.OPERATOR_DAY_FAVOUR.split(',') : undefined;
const print = (line: string) => process.stdout.write(`${line}\n`);

describe("an operator's day", () => {
  it.each(runs)('holds every invariant for seed $seed (page: $page)', async (run) => {
    const steps = chosenSteps ?? run.steps;
    const favoured = chosenFavoured ?? run.favoured;
    const result = await runDay({ seed: run.seed, seconds: chosenSteps === undefined ? run.seconds : Infinity, steps, page: run.page, favoured, print });
    print(summary(result));
    if (chosen) {
      for (const pair of result.pairs.unmet()) print(`  never next to each other: ${pair}`);
      for (const pair of result.pairs.unvisited()) print(`  never: ${pair}`);
    }
    if (result.failure) {
      print(result.failure);
      // Its last lines again, as the test's failure: which rule broke, on what evidence, and the replay.
      throw new Error(result.failure.split('\n').slice(-3).join('\n'));
    }
    expect(result.steps).toBeGreaterThan(0);
    // Every rule that had something to judge judged some of it, and some rule had.
    expect(result.judgedAny).toBe(true);
  });
});
