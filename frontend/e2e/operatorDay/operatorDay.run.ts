import { describe, expect, it } from 'vitest';
import { runDay, summary } from './day';

// Runs that CI makes every time, each a little past the step where its seed
// once found a fault; with the page, the built page watches.
const CI_RUNS = [
  { seed: 307, seconds: 30, page: false },
  { seed: 317, seconds: 30, page: false },
  { seed: 322, seconds: 30, page: false },
  // A Land on a session whose connection the relay had just closed.
  { seed: 5103, seconds: 10, page: false },
  { seed: 436, seconds: 40, page: true },
  // A second client asking for control while a Land was sent.
  { seed: 5105, seconds: 30, page: true },
  // A burst of held-back states after a cut.
  { seed: 5205, seconds: 35, page: true },
];

// OPERATOR_DAY_SEEDS (comma-separated), OPERATOR_DAY_SECONDS, OPERATOR_DAY_STEPS
// and OPERATOR_DAY_PAGE=1 choose another run (bench/operator_day.sh sets them).
const env = process.env;
const chosen = env.OPERATOR_DAY_SEEDS?.split(',').map(Number);
const runs = chosen
  ? chosen.map((seed) => ({ seed, seconds: Number(env.OPERATOR_DAY_SECONDS ?? 3600), page: env.OPERATOR_DAY_PAGE === '1' }))
  : CI_RUNS;
const steps = env.OPERATOR_DAY_STEPS ? Number(env.OPERATOR_DAY_STEPS) : undefined;
const print = (line: string) => process.stdout.write(`${line}\n`);

describe("an operator's day", () => {
  it.each(runs)('holds every invariant for seed $seed (page: $page)', async ({ seed, seconds, page }) => {
    const result = await runDay({ seed, seconds: steps === undefined ? seconds : Infinity, steps, page, print });
    print(summary(result));
    if (chosen) {
      for (const pair of result.pairs.unmet()) print(`  never next to each other: ${pair}`);
      for (const pair of result.pairs.unvisited()) print(`  never: ${pair}`);
    }
    if (result.failure) throw new Error(result.failure);
    expect(result.steps).toBeGreaterThan(0);
  });
});
