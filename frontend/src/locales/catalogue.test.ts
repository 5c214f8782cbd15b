import { describe, expect, it } from 'vitest';
import enUS from './en-US.json';
import ukUA from './uk-UA.json';
import zhCN from './zh-CN.json';

// Every locale must carry every key: the catalogue is set up without a
// per-key fallback, so a missing key would show its dotted path on screen.

const catalogues: Record<string, unknown> = {
  'zh-CN': zhCN,
  'en-US': enUS,
  'uk-UA': ukUA,
};

const groupSizes: Record<string, number> = {
  alerts: 21,
  settings: 253,
  shell: 1114,
  widgets: 73,
};

function flatten(node: unknown, prefix = '', out = new Map<string, unknown>()): Map<string, unknown> {
  if (node !== null && typeof node === 'object' && !Array.isArray(node)) {
    for (const [key, child] of Object.entries(node)) {
      flatten(child, prefix ? `${prefix}.${key}` : key, out);
    }
  } else {
    out.set(prefix, node);
  }
  return out;
}

const placeholder = /\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g;

function variables(text: string): string[] {
  return [...new Set([...text.matchAll(placeholder)].map((match) => match[1]))].sort();
}

const flat = Object.fromEntries(
  Object.entries(catalogues).map(([locale, tree]) => [locale, flatten(tree)]),
);
const reference = flat['zh-CN'];
const locales = Object.keys(flat);
const others = locales.filter((locale) => locale !== 'zh-CN');

describe('text catalogue', () => {
  it('has the four groups with their sizes in the default locale', () => {
    const sizes: Record<string, number> = {};
    for (const key of reference.keys()) {
      const group = key.split('.')[0];
      sizes[group] = (sizes[group] ?? 0) + 1;
    }
    expect(sizes).toEqual(groupSizes);
    expect(reference.size).toBe(1461);
  });

  it.each(others)('%s has the same keys in the same order as zh-CN', (locale) => {
    expect([...flat[locale].keys()]).toEqual([...reference.keys()]);
  });

  it.each(locales)('%s has a non-empty string for every key', (locale) => {
    const bad = [...flat[locale]]
      .filter(([, value]) => typeof value !== 'string' || value.trim() === '')
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  it.each(locales)('%s writes placeholders only as {{name}}', (locale) => {
    const malformed = [...flat[locale]]
      .filter(([, value]) => typeof value === 'string' && /\{|\}/.test(value.replace(placeholder, '')))
      .map(([key]) => key);
    expect(malformed).toEqual([]);
  });

  // Texts that show in Chinese in every locale (the command bay's lock reasons,
  // the closeout record's title, the placeholder data) are fixed texts that live
  // outside the catalogue; every catalogue text reads in its own locale.
  it.each(others)('%s holds no Chinese characters', (locale) => {
    const chinese = [...flat[locale]]
      .filter(([, value]) => typeof value === 'string' && /\p{Script=Han}/u.test(value))
      .map(([key, value]) => `${key}: ${value}`);
    expect(chinese).toEqual([]);
  });

  it.each(others.flatMap((locale) => ['：', '，', '。', '；', '（', '）', '、'].map((mark) => [locale, mark])))(
    '%s writes no full-width %s',
    (locale, mark) => {
      const marked = [...flat[locale]]
        .filter(([, value]) => typeof value === 'string' && value.includes(mark))
        .map(([key, value]) => `${key}: ${value}`);
      expect(marked).toEqual([]);
    },
  );

  it.each(others)('%s inserts the same placeholders as zh-CN for every key', (locale) => {
    const differing = [...reference]
      .filter(([key, value]) => {
        const other = flat[locale].get(key);
        if (typeof value !== 'string' || typeof other !== 'string') return true;
        return variables(value).join() !== variables(other).join();
      })
      .map(([key]) => key);
    expect(differing).toEqual([]);
  });
});
