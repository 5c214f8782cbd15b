import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// Builds the operations harness page into test-results, served by the real gateway.
export default defineConfig({
  root: __dirname,
  base: '/',
  plugins: [react()],
  css: { preprocessorOptions: { scss: { quietDeps: true } } },
  worker: { format: 'es' },
  build: {
    outDir: resolve(__dirname, '../../test-results/operations-page'),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 8192,
  },
});
