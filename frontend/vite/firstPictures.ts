import { join } from 'node:path';
import { createServer, type Plugin } from 'vite';
import { type StartFaces, cutFaces, markupFaces, startCodePoints, stylesheetFaces } from './startFaces.ts';

const PICTURES_ID = 'virtual:first-pictures';
const FACES_ID = 'virtual:start-faces';

// The faces each locale's start screen is drawn in: the stylesheet that declares
// them, the weights the screen is set in (regular and bold), and per locale the
// family its text comes from, and whether the build cuts that family's faces.
const START_FACES = {
  stylesheet: 'src/styles/fonts.css',
  startWeights: [400, 700],
  locales: {
    'zh-CN': { family: 'Noto Sans SC', cut: true },
    'en-US': { family: 'Noto Sans', cut: false },
    'uk-UA': { family: 'Noto Sans', cut: false },
  },
};

// The start screen for the entry to show before the frame has run: a build draws
// it with the page's own components on a server-side Vite of the same project;
// tests and the dev server get none. With it come the faces it is set in (see
// startFaces.ts).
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

// The start faces of every locale, as a module whose URLs the bundler fills in.
async function startFacesModule(root: string, pictures: Record<string, string>): Promise<string> {
  const stylesheet = join(root, START_FACES.stylesheet);
  const cacheDir = join(root, 'node_modules/.cache/start-faces');
  const urls = new Map<string, string>();
  const records: string[] = [];
  for (const [locale, { family, cut }] of Object.entries(START_FACES.locales)) {
    const sheet = stylesheetFaces(stylesheet, family);
    const markup = Object.entries(pictures)
      .filter(([key]) => key.startsWith(`${locale}/`))
      .map(([, html]) => html);
    if (markup.length === 0) throw new Error(`no start picture for ${locale}`);
    const start: StartFaces = cut
      ? await cutFaces(family, sheet, startCodePoints(markup, sheet), START_FACES.startWeights, cacheDir)
      : markupFaces(family, sheet, markup, START_FACES.startWeights);
    const faces = start.faces.map((face) => {
      if (!urls.has(face.file)) urls.set(face.file, `url${urls.size}`);
      return `{ weight: ${face.weight}, start: ${face.start}, unicodeRange: ${JSON.stringify(face.unicodeRange)}, url: ${urls.get(face.file)} }`;
    });
    records.push(`${JSON.stringify(locale)}: { family: ${JSON.stringify(family)}, faces: [${faces.join(', ')}] }`);
  }
  const imports = [...urls].map(([file, name]) => `import ${name} from ${JSON.stringify(`${file}?url`)};`);
  return `${imports.join('\n')}\nexport default { ${records.join(', ')} };`;
}
