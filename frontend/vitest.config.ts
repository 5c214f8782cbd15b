import { defineConfig } from 'vitest/config';
import { firstPictures } from './vite/firstPictures.ts';

export default defineConfig({
  plugins: [firstPictures()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'vite/**/*.test.ts'],
    css: false,
    // A deadline for a hang, not a speed check: on a busy machine a test gets a
    // fraction of a core, and cutting the CJK faces alone takes seconds of one.
    testTimeout: 120_000,
  },
});
