import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { cutFaces, formatUnicodeRange, markupFaces, parseUnicodeRange, startCodePoints, stylesheetFaces } from './startFaces';

const stylesheet = resolve(__dirname, '../src/styles/fonts.css');
const chineseFaces = () => stylesheetFaces(stylesheet, 'Noto Sans SC');

describe('unicode ranges', () => {
  it.each([
    ['U+20-7E', 0x20, 0x7e, 95],
    ['U+4E2D', 0x4e2d, 0x4e2d, 1],
    ['u+0000-03ff, U+3000', 0, 0x3000, 0x401],
  ])('reads %s', (range, first, last, count) => {
    const points = parseUnicodeRange(range);
    expect([points[0], points.at(-1), points.length]).toEqual([first, last, count]);
  });

  it('writes runs of code points as ranges, in order, once each', () => {
    expect(formatUnicodeRange([0x4e2d, 0x21, 0x20, 0x22, 0x4e2d, 0xff0c])).toBe('U+20-22,U+4E2D,U+FF0C');
    expect(parseUnicodeRange(formatUnicodeRange([0x20, 0x21, 0x7e]))).toEqual([0x20, 0x21, 0x7e]);
  });

  it('refuses what is not a range', () => {
    expect(() => parseUnicodeRange('U+20-7E, latin')).toThrow('not a unicode-range');
  });
});

describe('the faces of the start screen', () => {
  it('reads the Chinese faces of the stylesheet with their files and ranges', () => {
    const faces = chineseFaces();
    expect(faces.map((face) => face.weight)).toEqual([400, 500, 700]);
    for (const face of faces) {
      expect(face.file).toMatch(new RegExp(`noto-sans-sc-chinese-simplified-${face.weight}-normal\\.woff2$`));
      expect(statSync(face.file).size).toBeGreaterThan(1_000_000);
      expect(face.codePoints).toContain(0x4e2d);
    }
  });

  it('reads the faces of the stylesheets it imports, with files beside those stylesheets', () => {
    const faces = stylesheetFaces(stylesheet, 'Noto Sans');
    const latin = faces.filter((face) => basename(face.file).startsWith('noto-sans-latin-4'));
    expect(latin.map((face) => [face.weight, face.codePoints.includes(0x41)])).toEqual([[400, true]]);
    expect(statSync(latin[0].file).size).toBeGreaterThan(1000);
    // The monospaced and the Chinese families are others.
    const scripts = /\/noto-sans-(latin|latin-ext|cyrillic|cyrillic-ext|greek|greek-ext|vietnamese|devanagari)-\d00-normal\.woff2$/;
    expect(faces.every((face) => scripts.test(face.file))).toBe(true);
    expect(new Set(faces.map((face) => face.weight))).toEqual(new Set([400, 500, 700]));
  });

  it('refuses a family the stylesheet does not declare', () => {
    expect(() => stylesheetFaces(stylesheet, 'Noto Serif')).toThrow('no @font-face of Noto Serif');
  });

  it.each([
    ['English', '<h1 class="a">Select Mode</h1>', ['latin']],
    ['Ukrainian', '<h1>Оберіть режим</h1>', ['cyrillic', 'latin']],
  ])('takes as they are the faces that draw the %s markup, in every weight, loading the start weights', (_, markup, scripts) => {
    const sheet = stylesheetFaces(stylesheet, 'Noto Sans');
    const start = markupFaces('Noto Sans', sheet, [markup], [400, 700]);
    expect(start.family).toBe('Noto Sans');
    const drawn = start.faces.map((face) => [basename(face.file).replace(/-\d00-normal\.woff2$/, ''), face.weight, face.start]);
    expect(drawn.sort()).toEqual(
      scripts.flatMap((script) => [400, 500, 700].map((weight) => [`noto-sans-${script}`, weight, weight !== 500])).sort(),
    );
    // Each keeps the range the stylesheet gives it.
    for (const face of start.faces) {
      expect(face.unicodeRange).toBe(formatUnicodeRange(sheet.find((each) => each.file === face.file)!.codePoints));
    }
  });

  it('takes the markup characters every face draws, and the printable ASCII', () => {
    const faces = [
      { codePoints: parseUnicodeRange('U+0000-03FF, U+4E00-9FFF') },
      { codePoints: parseUnicodeRange('U+0000-03FF, U+4E00-9FFF, U+2014') },
    ];
    // Cyrillic and the em dash are drawn by other fonts today, and stay with them.
    const points = startCodePoints(['<h1 title="中">选择模式 — Б</h1>'], faces);
    expect(points.filter((point) => point > 0x7e)).toEqual([0x4e2d, 0x5f0f, 0x62e9, 0x6a21, 0x9009]);
    expect(points.filter((point) => point <= 0x7e)).toEqual(parseUnicodeRange('U+20-7E'));
  });
});

describe('cutting a face', () => {
  const cache = mkdtempSync(join(tmpdir(), 'start-faces-'));
  afterAll(() => rmSync(cache, { recursive: true, force: true }));

  it('cuts each face down to the characters, as WOFF2, and keeps a cut made before', async () => {
    const faces = chineseFaces().filter((face) => face.weight !== 500);
    const points = parseUnicodeRange('U+20-7E,U+4E2D,U+6587');
    const cut = await cutFaces('Noto Sans SC', faces, points, [400], cache);
    expect(cut.faces.map((face) => [face.weight, face.start, face.unicodeRange])).toEqual([
      [400, true, 'U+20-7E,U+4E2D,U+6587'],
      [700, false, 'U+20-7E,U+4E2D,U+6587'],
    ]);
    for (const face of cut.faces) {
      const bytes = readFileSync(face.file);
      expect(bytes.subarray(0, 4).toString('latin1')).toBe('wOF2');
      expect(bytes.length).toBeLessThan(20_000);
    }

    const made = cut.faces.map((face) => statSync(face.file).mtimeMs);
    const again = await cutFaces('Noto Sans SC', faces, points, [400], cache);
    expect(again.faces.map((face) => face.file)).toEqual(cut.faces.map((face) => face.file));
    expect(again.faces.map((face) => statSync(face.file).mtimeMs)).toEqual(made);
  });
});
