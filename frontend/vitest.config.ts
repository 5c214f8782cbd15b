import { defineConfig } from 'vitest/config';
import { firstPictures } from './vite/firstPictures.ts';

export default defineConfig({
  plugins: [firstPictures()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'vite/**/*.test.ts'],
    css: false,
    // The first render of a file pulls in the design system; a busy machine needs the room.
    testTimeout: 30_000,
  },
});
