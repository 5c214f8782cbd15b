import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import { firstPictures } from './vite/firstPictures.ts';

// Chunks the desktop program and the gateway rely on by name. Everything under
// these folders lands in the named chunk, so the page always loads the same set.
const chunkGroups: Array<{ name: string; test: RegExp }> = [
  { name: 'vendor', test: /[\\/]node_modules[\\/](react|react-dom|scheduler|react-i18next|i18next|@carbon|@ibm|classnames|use-sync-external-store)[\\/]/ },
  // With the fallback bridge it holds what the entry shares with the store: the
  // loaders of the texts and the bundler's loader of lazy chunks. Left to the
  // store's chunk, they would make the entry wait for the store and the design
  // system. The bridges' helpers the store reads too (bridge/shared) go with it
  // for the same reason: the gateway bridge is loaded before the store.
  {
    name: 'webBridge',
    test: /([\\/]src[\\/]bridge[\\/](web|shared)[\\/]|[\\/]src[\\/]locales[\\/]textFiles\.ts$|[\\/]src[\\/]settings[\\/]appearance\.ts$|vite[\\/]preload-helper)/,
  },
  { name: 'droneStore', test: /[\\/](src[\\/](store|i18n)[\\/]|node_modules[\\/]zustand[\\/])/ },
];

// The entry holds only the start and the bridge choice; the frame, the store and
// the design system arrive as chunks it imports once the bridge is chosen. They
// are not preloaded: fetched beside the stylesheet and the entry, their 600 KB
// delay both on a busy machine, and the start screen with them.
//
// The entry blocks the first render, so it runs as soon as the stylesheet is
// parsed and its requests for the start faces go out before the browser styles
// the still empty page.
function renderBlockingEntry(): Plugin {
  const entryScript = '<script type="module" crossorigin src=';
  return {
    name: 'render-blocking-entry',
    // The dev server's document names the source entry, and nobody times it.
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (!html.includes(entryScript)) throw new Error('no entry script in index.html');
        return html.replace(entryScript, '<script type="module" blocking="render" crossorigin src=');
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), firstPictures(), renderBlockingEntry()],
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
      // The start screen's pictures take their time in one hook, by design.
      checks: { pluginTimings: false },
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
