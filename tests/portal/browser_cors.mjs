// The portal through tarvo-ipc-host in Debian's chromium: the portal's own page reads
// /api/inventory; a page from another loopback origin cannot, since the portal answers no
// Access-Control-* header (a key's Authorization header makes the browser ask first, and that
// OPTIONS gets 405).
//   node tests/portal/browser_cors.mjs HOST_BINARY SOURCE_DIR
// Exits 77 (skipped) without /usr/bin/chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { cp, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test, after } from 'node:test';
import { pathToFileURL } from 'node:url';

const [hostBinary, sourceDir] = process.argv.slice(2);
const { CHROMIUM, CHROMIUM_ARGS } = await import(pathToFileURL(path.join(sourceDir, 'frontend/e2e/harness.mjs')).href);
const { chromium } = await import(
  pathToFileURL(path.join(sourceDir, 'frontend/node_modules/playwright-core/index.mjs')).href
);

if (!existsSync(CHROMIUM)) {
  console.log(`SKIPPED: ${CHROMIUM} not found (install the Debian package "chromium").`);
  process.exit(77);
}

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

// The host with the shipped configuration on a free port and the given key, the shipped
// portal page, and one CAB-001 location added through its commands.
async function startHost(apiKey) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarvo-portal-cors-'));
  cleanups.push(() => rm(dir, { recursive: true, force: true }));
  // The shipped configuration, its portal moved to a free port and given the key (if any).
  let config = (await readFile(path.join(sourceDir, 'config/default.yaml'), 'utf8')).replace(
    /(http_server:\n {2}enabled: true\n {2})port: 8080\n/,
    '$1port: 0\n',
  );
  if (apiKey !== null)
    config = config.replace(/(http_server:\n(?: {2}.*\n)*? {2})api_key:[^\n]*/, `$1api_key: ${JSON.stringify(apiKey)}`);
  assert.match(config, /http_server:\n {2}enabled: true\n {2}port: 0\n/, 'the shipped portal section changed');
  await mkdir(path.join(dir, 'resources/config'), { recursive: true });
  await writeFile(path.join(dir, 'resources/config/default.yaml'), config);
  await cp(path.join(sourceDir, 'portal/dist'), path.join(dir, 'resources/portal/dist'), { recursive: true });

  const host = spawn(hostBinary, ['--resource-dir', path.join(dir, 'resources')], {
    cwd: dir,
    env: {
      ...process.env,
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      NO_COLOR: '1',
      TARVO_LOG: 'tarvo_tracking_lib=info',
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  cleanups.push(
    () =>
      new Promise((resolve) => {
        if (host.exitCode !== null) return resolve();
        host.once('exit', resolve);
        host.stdin.end();
        setTimeout(() => host.kill('SIGKILL'), 10_000).unref();
      }),
  );

  let log = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no portal port in the host's log:\n${log}`)), 20_000);
    host.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /HTTP portal server listening on 0\.0\.0\.0:(\d+)/.exec(log);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    host.once('exit', (code) => reject(new Error(`host exited (${code}):\n${log}`)));
  });

  let buffered = '';
  const waiting = new Map();
  host.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let newline; (newline = buffered.indexOf('\n')) >= 0; ) {
      const answer = JSON.parse(buffered.slice(0, newline));
      buffered = buffered.slice(newline + 1);
      waiting.get(answer.id)?.(answer);
    }
  });
  let nextId = 1;
  const call = (cmd, args) =>
    new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      host.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  const product = await call('create_product', {
    sku: 'PARA',
    name: 'Paracetamol',
    manufacturer: null,
    category: null,
    requiresTracking: false,
    unitType: null,
    description: null,
  });
  assert.ok('ok' in product, JSON.stringify(product));
  const location = await call('add_inventory_item', {
    cabinetId: 'CAB-001',
    sku: 'PARA',
    door: 'A',
    shelf: '1',
    positionRange: '1',
    initialStock: 12,
  });
  assert.ok('ok' in location, JSON.stringify(location));
  return { origin: `http://127.0.0.1:${port}` };
}

// A plain page of another loopback origin (another port), from which the portal is foreign.
async function otherOrigin() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Elsewhere</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

async function openBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  cleanups.push(() => browser.close());
  return browser;
}

function corsHeaders(response) {
  return [...response.headers.keys()].filter((name) => name.startsWith('access-control-'));
}

// What a page's script gets for a fetch: the status and body, or the error's name.
function fetchFrom(page, url, headers = {}) {
  return page.evaluate(
    async ([target, sent]) => {
      try {
        const response = await fetch(target, { headers: sent });
        return { status: response.status, body: await response.text() };
      } catch (error) {
        return { error: error.name };
      }
    },
    [url, headers],
  );
}

test('without a key the portal page reads the inventory and a foreign page cannot', async () => {
  const { origin } = await startHost(null);
  const elsewhere = await otherOrigin();
  const browser = await openBrowser();
  const page = await browser.newPage();

  await page.goto(`${origin}/`);
  assert.equal(await page.title(), 'Tarvo portal');
  const own = await fetchFrom(page, '/api/inventory?cabinet_id=CAB-001');
  assert.equal(own.status, 200, JSON.stringify(own));
  const rows = JSON.parse(own.body);
  assert.deepEqual(
    rows.map((row) => [row.cabinet_id, row.sku, row.stock, row.product_name]),
    [['CAB-001', 'PARA', 12, 'Paracetamol']],
  );

  await page.goto(`${elsewhere}/`);
  const foreign = await fetchFrom(page, `${origin}/api/inventory?cabinet_id=CAB-001`);
  assert.deepEqual(foreign, { error: 'TypeError' });
  // The answer was there for the foreign page's origin too; only its missing
  // Access-Control-Allow-Origin kept it from the page.
  const direct = await fetch(`${origin}/api/inventory?cabinet_id=CAB-001`, { headers: { Origin: elsewhere } });
  assert.equal(direct.status, 200);
  assert.equal(await direct.text(), own.body);
  assert.deepEqual(corsHeaders(direct), []);
});

test('with a key a foreign page cannot send it either: the preflight finds no CORS', async () => {
  const { origin } = await startHost('k3y');
  const elsewhere = await otherOrigin();
  const browser = await openBrowser();
  const page = await browser.newPage();
  const auth = { Authorization: 'Bearer k3y' };

  await page.goto(`${origin}/`);
  const own = await fetchFrom(page, '/api/inventory?cabinet_id=CAB-001', auth);
  assert.equal(own.status, 200, JSON.stringify(own));
  assert.equal(JSON.parse(own.body).length, 1);

  await page.goto(`${elsewhere}/`);
  const foreign = await fetchFrom(page, `${origin}/api/inventory?cabinet_id=CAB-001`, auth);
  assert.deepEqual(foreign, { error: 'TypeError' });
  // The header needs the browser's preflight first, and the portal refuses it without CORS.
  const preflight = await fetch(`${origin}/api/inventory?cabinet_id=CAB-001`, {
    method: 'OPTIONS',
    headers: { Origin: elsewhere, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
  });
  assert.equal(preflight.status, 405);
  assert.deepEqual(corsHeaders(preflight), []);
});
