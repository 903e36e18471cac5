import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { importCycles } from './import-cycles.mjs';

const root = mkdtempSync(path.join(tmpdir(), 'import-cycles-'));
afterAll(() => rmSync(root, { recursive: true, force: true }));

function tree(name, files) {
  const dir = path.join(root, name);
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    writeFileSync(path.join(dir, file), text);
  }
  return dir;
}

describe('import cycles', () => {
  it.each([
    ['a type-only import both ways', { 'a.tsx': "import type { B } from './b';\n", 'b.ts': "import { a } from './a';\n" }, [['a.tsx', 'b.ts']]],
    ['a cycle through a third module and a folder index', {
      'app/router.tsx': "import {\n  table,\n} from './table';\n",
      'app/table.ts': "export { helper } from '../lib';\n",
      'lib/index.ts': "import '../app/router';\n",
    }, [['app/router.tsx', 'app/table.ts', 'lib/index.ts']]],
    ['a dynamic import, a package and a commented-out import', {
      'a.ts': "const b = () => import('./b');\nimport React from 'react';\n// import { c } from './b';\n",
      'b.ts': "import { a } from './a';\n",
    }, []],
  ])('%s', (name, files, expected) => {
    expect(importCycles(tree(name.replace(/\W+/g, '-'), files))).toEqual(expected);
  });

  it('the front end has none', () => {
    expect(importCycles(path.join(path.dirname(fileURLToPath(import.meta.url)), '../src'))).toEqual([]);
  });
});
