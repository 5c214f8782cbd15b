import { createServer, type Plugin } from 'vite';

const ID = 'virtual:first-pictures';
const RESOLVED = `\0${ID}`;

// The start screen for the entry to show before the frame has run: a build draws
// it with the page's own components on a server-side Vite of the same project;
// tests and the dev server get none.
export function firstPictures(): Plugin {
  let root = '';
  let drawn = false;
  return {
    name: 'first-pictures',
    configResolved(config) {
      root = config.root;
      drawn = config.command === 'build' && !config.build.ssr;
    },
    resolveId: (source) => (source === ID ? RESOLVED : null),
    async load(id) {
      if (id !== RESOLVED) return null;
      if (!drawn) return 'export default {};';
      const server = await createServer({ root, appType: 'custom', logLevel: 'error', server: { middlewareMode: true, hmr: false } });
      try {
        const { renderFirstPictures } = await server.ssrLoadModule('/src/firstPicture/renderFirstPictures.tsx');
        return `export default ${JSON.stringify(await renderFirstPictures())};`;
      } finally {
        await server.close();
      }
    },
  };
}
