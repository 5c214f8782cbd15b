import { defineConfig } from 'vitest/config';

// The operator's day: the real gateway and simulated vehicles driven through
// seeded random steps, with the page in Chromium for part of it; and tables
// of the runner's own judgements.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/operatorDay/*.run.ts', 'e2e/operatorDay/*.test.ts'],
    // A run ends on its own clock; the bench asks for an hour or more.
    testTimeout: 0,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
