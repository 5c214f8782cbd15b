import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// Chunks the desktop program and the gateway rely on by name. Everything under
// these folders lands in the named chunk, so the page always loads the same set.
const chunkGroups: Array<{ name: string; test: RegExp }> = [
  { name: 'vendor', test: /[\\/]node_modules[\\/](react|react-dom|scheduler|react-i18next|i18next|@carbon|@ibm|classnames|use-sync-external-store)[\\/]/ },
  { name: 'webBridge', test: /[\\/]src[\\/]bridge[\\/]web[\\/]/ },
  { name: 'droneStore', test: /[\\/](src[\\/](store|i18n)[\\/]|src[\\/]bridge[\\/]chooseBridge|node_modules[\\/]zustand[\\/])/ },
];

export default defineConfig({
  plugins: [react()],
  base: '/',
  css: {
    preprocessorOptions: {
      scss: { quietDeps: true },
    },
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The desktop window's policy admits no inline script; the polyfill would be one.
    modulePreload: { polyfill: false },
    // The favicon doubles as the desktop window's icon, so it stays a file.
    assetsInlineLimit: (file) => (file.endsWith('.png') ? false : undefined),
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        codeSplitting: {
          groups: chunkGroups.map((group, index) => ({ ...group, priority: chunkGroups.length - index })),
        },
      },
    },
  },
  worker: { format: 'es' },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
