import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createServer, type Plugin } from 'vite';
import { cutFaces, resolveFrom, sheetFaces, startCodePoints } from './startFaces.ts';

const PICTURES_ID = 'virtual:first-pictures';
const FACES_ID = 'virtual:start-faces';

// The locale whose start screen gets cuts, the stylesheet and family of its faces,
// and the weights its text is set in: the Chinese start screen uses the regular
// and the bold face.
const START_FACES = { locale: 'zh-CN', stylesheet: 'src/styles/fonts.css', family: 'Noto Sans SC', startWeights: [400, 700] };

// The start screen for the entry to show before the frame has run: a build draws
// it with the page's own components on a server-side Vite of the same project;
// tests and the dev server get none. With it come the cuts of the faces it is set
// in (see startFaces.ts).
export function firstPictures(): Plugin {
  let root = '';
  let drawn = false;
  let pictures: Promise<Record<string, string>> | undefined;
  const draw = () => (pictures ??= renderPictures(root));
  return {
    name: 'first-pictures',
    configResolved(config) {
      root = config.root;
      drawn = config.command === 'build' && !config.build.ssr;
    },
    resolveId: (source) => (source === PICTURES_ID || source === FACES_ID ? `\0${source}` : null),
    async load(id) {
      if (id === `\0${PICTURES_ID}`) return `export default ${drawn ? JSON.stringify(await draw()) : '{}'};`;
      if (id !== `\0${FACES_ID}`) return null;
      if (!drawn) return 'export default {};';
      return startFacesModule(root, await draw());
    },
  };
}

async function renderPictures(root: string): Promise<Record<string, string>> {
  const server = await createServer({ root, appType: 'custom', logLevel: 'error', server: { middlewareMode: true, hmr: false } });
  try {
    const { renderFirstPictures } = await server.ssrLoadModule('/src/firstPicture/renderFirstPictures.tsx');
    return await renderFirstPictures();
  } finally {
    await server.close();
  }
}

// The cuts for the start locale, as a module whose URLs the bundler fills in.
async function startFacesModule(root: string, pictures: Record<string, string>): Promise<string> {
  const { locale, family, startWeights } = START_FACES;
  const stylesheet = join(root, START_FACES.stylesheet);
  const sheet = sheetFaces(readFileSync(stylesheet, 'utf8'), family, resolveFrom(stylesheet));
  const markup = Object.entries(pictures)
    .filter(([key]) => key.startsWith(`${locale}/`))
    .map(([, html]) => html);
  if (markup.length === 0) throw new Error(`no start picture for ${locale}`);
  const cacheDir = join(root, 'node_modules/.cache/start-faces');
  const cut = await cutFaces(family, sheet, startCodePoints(markup, sheet), startWeights, cacheDir);
  const imports = cut.faces.map((face, i) => `import url${i} from ${JSON.stringify(`${face.file}?url`)};`);
  const faces = cut.faces.map((face, i) => `{ weight: ${face.weight}, start: ${face.start}, url: url${i} }`);
  const record = `{ family: ${JSON.stringify(family)}, unicodeRange: ${JSON.stringify(cut.unicodeRange)}, faces: [${faces.join(', ')}] }`;
  return `${imports.join('\n')}\nexport default { ${JSON.stringify(locale)}: ${record} };`;
}
