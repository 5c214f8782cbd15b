import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';

// A face of the stylesheet: its weight, its WOFF2 file and the characters it is
// used for.
export interface SheetFace {
  weight: number;
  file: string;
  codePoints: number[];
}

// The faces a start screen's text is drawn from: the family they belong to, and
// for each its weight, file and characters, and whether the screen is set in it.
export interface StartFaces {
  family: string;
  faces: Array<{ weight: number; file: string; unicodeRange: string; start: boolean }>;
}

// The system's Python, where Debian's package puts fontTools.
const PYTHON = '/usr/bin/python3';

// The @font-face rules of one family in a stylesheet and the stylesheets it
// imports, with their files resolved as the bundler resolves them.
export function stylesheetFaces(stylesheet: string, family: string): SheetFace[] {
  const faces = collectFaces(stylesheet, family);
  if (faces.length === 0) throw new Error(`no @font-face of ${family}`);
  return faces;
}

function collectFaces(stylesheet: string, family: string): SheetFace[] {
  const css = readFileSync(stylesheet, 'utf8');
  const resolveFile = resolveFrom(stylesheet);
  const imported = [...css.matchAll(/@import\s+['"]([^'"]+)['"]\s*;/g)].flatMap(([, url]) => collectFaces(resolveFile(url), family));
  return [...imported, ...sheetFaces(css, family, resolveFile)];
}

function sheetFaces(css: string, family: string, resolveFile: (url: string) => string): SheetFace[] {
  const faces: SheetFace[] = [];
  for (const [, body] of css.matchAll(/@font-face\s*{([^}]*)}/g)) {
    const descriptor = (name: string) => new RegExp(`${name}\\s*:\\s*([^;]+)`).exec(body)?.[1].trim();
    if (descriptor('font-family')?.replace(/['"]/g, '') !== family) continue;
    const url = /url\(\s*['"]?([^'")]+\.woff2)['"]?\s*\)/.exec(body)?.[1];
    const weight = Number(descriptor('font-weight'));
    const range = descriptor('unicode-range');
    if (!url || !Number.isInteger(weight) || !range) {
      throw new Error(`an @font-face of ${family} without a WOFF2 file, a weight or a range`);
    }
    faces.push({ weight, file: resolveFile(url), codePoints: parseUnicodeRange(range) });
  }
  return faces;
}

export function parseUnicodeRange(range: string): number[] {
  const points: number[] = [];
  for (const part of range.split(',')) {
    const match = /^\s*U\+([0-9a-f]+)(?:-([0-9a-f]+))?\s*$/i.exec(part);
    if (!match) throw new Error(`not a unicode-range: ${part}`);
    const first = parseInt(match[1], 16);
    const last = match[2] ? parseInt(match[2], 16) : first;
    for (let point = first; point <= last; point += 1) points.push(point);
  }
  return points;
}

export function formatUnicodeRange(codePoints: Iterable<number>): string {
  const sorted = [...new Set(codePoints)].sort((a, b) => a - b);
  const parts: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j += 1;
    const hex = (point: number) => point.toString(16).toUpperCase();
    parts.push(i === j ? `U+${hex(sorted[i])}` : `U+${hex(sorted[i])}-${hex(sorted[j])}`);
    i = j + 1;
  }
  return parts.join(',');
}

// Every character of the start screen's markup, and the printable ASCII for the
// digits and names it shows. Only those every face of the family is used for:
// anything else stays with the fonts that draw it today.
export function startCodePoints(markup: Iterable<string>, faces: ReadonlyArray<Pick<SheetFace, 'codePoints'>>): number[] {
  const wanted = new Set<number>();
  for (let point = 0x20; point <= 0x7e; point += 1) wanted.add(point);
  for (const text of markup) for (const char of text) wanted.add(char.codePointAt(0)!);
  const ranges = faces.map((face) => new Set(face.codePoints));
  return [...wanted].filter((point) => ranges.every((range) => range.has(point))).sort((a, b) => a - b);
}

// The faces of the family that draw any of the markup's characters, as they
// are: the Latin and Cyrillic faces are small enough to load in a moment.
export function markupFaces(
  family: string,
  faces: readonly SheetFace[],
  markup: Iterable<string>,
  startWeights: readonly number[],
): StartFaces {
  const used = new Set<number>();
  for (const text of markup) for (const char of text) used.add(char.codePointAt(0)!);
  const drawing = faces.filter((face) => face.codePoints.some((point) => used.has(point)));
  return {
    family,
    faces: drawing.map((face) => ({
      weight: face.weight,
      file: face.file,
      unicodeRange: formatUnicodeRange(face.codePoints),
      start: startWeights.includes(face.weight),
    })),
  };
}

// The Chinese faces are over a megabyte each: a browser takes longer to unpack
// one than the whole start takes. Cuts of the same faces down to the start
// screen's own characters load in a moment and draw the same glyphs. Each face
// is cut to the code points with fontTools, into cacheDir; a cut already made
// for the same face and characters is kept.
export async function cutFaces(
  family: string,
  faces: readonly SheetFace[],
  codePoints: readonly number[],
  startWeights: readonly number[],
  cacheDir: string,
): Promise<StartFaces> {
  const unicodeRange = formatUnicodeRange(codePoints);
  const cuts = await Promise.all(
    faces.map(async (face) => {
      const source = readFileSync(face.file);
      const key = createHash('sha256').update(source).update(unicodeRange).digest('hex').slice(0, 16);
      const file = join(cacheDir, key, `${family.toLowerCase().replace(/\s+/g, '-')}-start-${face.weight}-normal.woff2`);
      if (!existsSync(file)) {
        mkdirSync(dirname(file), { recursive: true });
        const partial = `${file}.partial`;
        await promisify(execFile)(PYTHON, [
          '-m', 'fontTools.subset', face.file,
          `--unicodes=${unicodeRange}`,
          '--flavor=woff2',
          '--layout-features=*',
          `--output-file=${partial}`,
        ]);
        renameSync(partial, file);
      }
      return { weight: face.weight, file, unicodeRange, start: startWeights.includes(face.weight) };
    }),
  );
  return { family, faces: cuts };
}

function resolveFrom(stylesheet: string): (url: string) => string {
  const require = createRequire(stylesheet);
  return (url) => require.resolve(url);
}
