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
}

const CI_RUNS: Run[] = [
  // Long enough for the gateway's descriptors and memory to be compared over blocks of steps.
  { seed: 307, seconds: 58, page: false },
  { seed: 317, seconds: 28, page: false },
  { seed: 322, seconds: 28, page: false },
  // A Land on a session whose connection the relay had just closed.
  { seed: 5103, seconds: 10, page: false },
  // The fleet: its focus moved, a connect with the runtime's own side, another client's connect.
  { seed: 436, seconds: 37, page: true },
  // A connect with another runtime side, refused; the page's own connects, one typed after a loss.
  { seed: 5105, seconds: 28, page: true },
  // A burst of held-back states after a cut; Stop pressed during the page's connect.
  { seed: 5205, seconds: 32, page: true },
  // A session whose state went stale under a cut before the page first saw it; Land pressed
  // during the page's connect, and a Land right behind another client's connect.
  { seed: 7001, seconds: Infinity, steps: 47, page: true },
  // Land and Return pressed during the page's connects, Stop during one, another client's connects.
  { seed: 7003, seconds: 57, page: true },
];

// OPERATOR_DAY_SEEDS (comma-separated), OPERATOR_DAY_SECONDS, OPERATOR_DAY_STEPS
// and OPERATOR_DAY_PAGE=1 choose another run (bench/operator_day.sh sets them).
const env = process.env;
const chosen = env.OPERATOR_DAY_SEEDS?.split(',').map(Number);
const runs: Run[] = chosen
  ? chosen.map((seed) => ({ seed, seconds: Number(env.OPERATOR_DAY_SECONDS ?? 3600), page: env.OPERATOR_DAY_PAGE === '1' }))
  : CI_RUNS;
const chosenSteps = env.OPERATOR_DAY_STEPS ? Number(env.OPERATOR_DAY_STEPS) : undefined;
const print = (line: string) => process.stdout.write(`${line}\n`);

describe("an operator's day", () => {
  it.each(runs)('holds every invariant for seed $seed (page: $page)', async (run) => {
    const steps = chosenSteps ?? run.steps;
    const result = await runDay({ seed: run.seed, seconds: chosenSteps === undefined ? run.seconds : Infinity, steps, page: run.page, print });
    print(summary(result));
    if (chosen) {
      for (const pair of result.pairs.unmet()) print(`  never next to each other: ${pair}`);
      for (const pair of result.pairs.unvisited()) print(`  never: ${pair}`);
    }
    if (result.failure) throw new Error(result.failure);
    expect(result.steps).toBeGreaterThan(0);
    // Every rule that had something to judge judged some of it, and some rule had.
    expect(result.judgedAny).toBe(true);
  });
});
