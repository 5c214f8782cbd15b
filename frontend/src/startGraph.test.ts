// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// What the page loads before its first screen is the static import graph of its
// entry and of the frame, which every start imports; other lazy imports start
// chunks of their own. One static import of a heavy module anywhere in that graph
// puts it back into the start.

const srcDir = resolve(__dirname);

function resolveModule(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && /\.(tsx?|json)$/.test(candidate)) return candidate;
  }
  return null;
}

// Imports that stay in the built code: type-only ones are erased.
function runtimeImports(file: string): string[] {
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, false);
  const out: string[] = [];
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) {
      const clause = statement.importClause;
      const named = clause?.namedBindings;
      const typeOnly =
        clause?.isTypeOnly ||
        (clause && !clause.name && named && ts.isNamedImports(named) && named.elements.length > 0 && named.elements.every((e) => e.isTypeOnly));
      if (!typeOnly) out.push((statement.moduleSpecifier as ts.StringLiteral).text);
    } else if (ts.isExportDeclaration(statement) && statement.moduleSpecifier && !statement.isTypeOnly) {
      out.push((statement.moduleSpecifier as ts.StringLiteral).text);
    }
  }
  return out;
}

// Every module reached from the entries by static imports, with what each imports.
function startGraph(...entries: string[]): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  const queue = [...entries];
  while (queue.length > 0) {
    const file = queue.pop() as string;
    if (graph.has(file)) continue;
    const imports = file.endsWith('.json') ? [] : runtimeImports(file);
    graph.set(file, imports);
    for (const specifier of imports) {
      const target = resolveModule(file, specifier);
      if (target) queue.push(target);
    }
  }
  return graph;
}

const entry = startGraph(join(srcDir, 'main.tsx'));
const graph = startGraph(join(srcDir, 'main.tsx'), join(srcDir, 'frame/launchFrame.tsx'));

const importsMatching = (of: Map<string, string[]>, pattern: RegExp) =>
  [...of].flatMap(([file, imports]) =>
    imports.filter((specifier) => pattern.test(specifier)).map((specifier) => `${file.slice(srcDir.length + 1)} imports ${specifier}`),
  );

describe('the start of the page', () => {
  it('reaches the frame and the store', () => {
    expect(graph.has(join(srcDir, 'frame/AppFrame.tsx'))).toBe(true);
    expect(graph.has(join(srcDir, 'store/appStore.ts'))).toBe(true);
  });

  it.each([
    ['three.js', /^three(\/|$)/],
    ['React renderer of three.js', /^@react-three\//],
    ['text catalogue', /\/locales\/[^/]+\.json$/],
  ])('loads no %s', (_what, pattern) => {
    expect(importsMatching(graph, pattern)).toEqual([]);
  });

  // The entry asks the host for its settings while the frame's chunk loads; a
  // static import of these would make it wait until they are evaluated.
  it('starts before React, the design system, the texts library and the store', () => {
    expect(importsMatching(entry, /^(react|react-dom|scheduler|@carbon\/|i18next|react-i18next|zustand)(\/|$)/)).toEqual([]);
    expect([...entry.keys()].filter((file) => /[\\/](store|i18n|frame)[\\/]/.test(file))).toEqual([]);
  });
});
