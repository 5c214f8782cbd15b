import { describe, expect, it } from 'vitest';
import { runDay, summary } from './day';

// Seeds that CI runs every time; a seed that once found a fault stays here.
const CI_SEEDS = [307, 317, 322];
const CI_SECONDS = 30;
// The shorter run with the built page watching.
const CI_PAGE_SEED = 436;
const CI_PAGE_SECONDS = 40;

// OPERATOR_DAY_SEEDS (comma-separated), OPERATOR_DAY_SECONDS, OPERATOR_DAY_STEPS
// and OPERATOR_DAY_PAGE=1 choose another run (bench/operator_day.sh sets them).
const env = process.env;
const chosen = env.OPERATOR_DAY_SEEDS?.split(',').map(Number);
const runs = chosen
  ? chosen.map((seed) => ({ seed, seconds: Number(env.OPERATOR_DAY_SECONDS ?? 3600), page: env.OPERATOR_DAY_PAGE === '1' }))
  : [...CI_SEEDS.map((seed) => ({ seed, seconds: CI_SECONDS, page: false })), { seed: CI_PAGE_SEED, seconds: CI_PAGE_SECONDS, page: true }];
const steps = env.OPERATOR_DAY_STEPS ? Number(env.OPERATOR_DAY_STEPS) : undefined;
const print = (line: string) => process.stdout.write(`${line}\n`);

describe("an operator's day", () => {
  it.each(runs)('holds every invariant for seed $seed (page: $page)', async ({ seed, seconds, page }) => {
    const result = await runDay({ seed, seconds: steps === undefined ? seconds : Infinity, steps, page, print });
    print(summary(result));
    if (chosen) for (const pair of result.pairs.unvisited()) print(`  never: ${pair}`);
    if (result.failure) throw new Error(result.failure);
    expect(result.steps).toBeGreaterThan(0);
  });
});
