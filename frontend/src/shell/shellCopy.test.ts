import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { expect, it } from 'vitest';

// The desktop shell's window tests (webshell/gtk) load the page's side of the
// shell without a front-end build, so they get these modules as JavaScript
// files. Each file is this module with its types stripped, nothing else: a
// change here that the copy lacks fails this test; `npx vitest run -u` writes
// the copy again.
const copies = '../../../webshell/gtk/testdata/shell/';

it.each(['shellInterface', 'shellPresence'])('the window tests run %s as it is', async (name) => {
  const source = readFileSync(join(__dirname, `${name}.ts`), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
  });
  const header = `// frontend/src/shell/${name}.ts without its types, written by shellCopy.test.ts; do not edit.\n`;
  await expect(header + outputText).toMatchFileSnapshot(`${copies}${name}.js`);
});
