// Entry of "npm run test:e2e": runs the browser tests, or skips them where Debian's chromium is
// not installed (it comes with scripts/install-deps.sh).
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, DIST } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

if (!existsSync(CHROMIUM)) {
  console.log(`SKIPPED browser tests: ${CHROMIUM} not found (install the Debian package "chromium").`);
  process.exit(0);
}
if (!existsSync(path.join(DIST, 'index.html'))) {
  console.error(`Browser tests need the built page: ${path.join(DIST, 'index.html')} is missing (run "npm run build" first).`);
  process.exit(1);
}

const testDir = path.join(here, 'tests');
const files = readdirSync(testDir)
  .filter((name) => name.endsWith('.e2e.mjs'))
  .sort()
  .map((name) => path.join(testDir, name));
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit' });
process.exit(result.status ?? 1);
