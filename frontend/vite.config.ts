import react from '@vitejs/plugin-react';
import type { OutputChunk } from 'rolldown';
import { defineConfig, type Plugin } from 'vite';
import { firstPictures } from './vite/firstPictures.ts';

// Chunks the desktop program and the gateway rely on by name. Everything under
// these folders lands in the named chunk, so the page always loads the same set.
const chunkGroups: Array<{ name: string; test: RegExp }> = [
  { name: 'vendor', test: /[\\/]node_modules[\\/](react|react-dom|scheduler|react-i18next|i18next|@carbon|@ibm|classnames|use-sync-external-store)[\\/]/ },
  // With the fallback bridge it holds what the entry shares with the store: the
  // loaders of the texts and the bundler's loader of lazy chunks. Left to the
  // store's chunk, they would make the entry wait for the store and the design system.
  {
    name: 'webBridge',
    test: /([\\/]src[\\/]bridge[\\/]web[\\/]|[\\/]src[\\/]locales[\\/]textFiles\.ts$|[\\/]src[\\/]settings[\\/]appearance\.ts$|vite[\\/]preload-helper)/,
  },
  { name: 'droneStore', test: /[\\/](src[\\/](store|i18n)[\\/]|node_modules[\\/]zustand[\\/])/ },
];

// The entry holds only the start and the bridge choice; the frame, the store and
// the design system arrive as chunks it imports on the fly. Every start needs
// them, so the document asks for them at once, beside the entry's own.
function preloadFrameChunks(frameModule: string): Plugin {
  return {
    name: 'preload-frame-chunks',
    transformIndexHtml: {
      order: 'post',
      handler(html, { bundle }) {
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((item): item is OutputChunk => item.type === 'chunk');
        const byFile = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
        const entry = chunks.find((chunk) => chunk.isEntry);
        const frame = chunks.find((chunk) => chunk.facadeModuleId?.endsWith(frameModule));
        if (!entry || !frame) throw new Error(`no entry or no chunk for ${frameModule}`);
        const listed = new Set([entry.fileName, ...entry.imports]);
        // Dependencies before the chunks that import them.
        const wanted: string[] = [];
        const visit = (fileName: string) => {
          if (listed.has(fileName)) return;
          listed.add(fileName);
          byFile.get(fileName)?.imports.forEach(visit);
          wanted.push(fileName);
        };
        visit(frame.fileName);
        const links = wanted.map((fileName) => `<link rel="modulepreload" crossorigin href="/${fileName}">\n    `).join('');
        const stylesheet = html.indexOf('<link rel="stylesheet"');
        if (stylesheet < 0) throw new Error('no stylesheet link in index.html');
        return html.slice(0, stylesheet) + links + html.slice(stylesheet);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), firstPictures(), preloadFrameChunks('src/frame/launchFrame.tsx')],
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
