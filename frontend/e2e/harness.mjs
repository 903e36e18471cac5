// Opens the built page in Debian's chromium with the fake bridge installed, one fresh browser
// profile per test, and keeps the screenshots a reviewer looks at. Every screenshot also checks
// the touch-target sizes (touchTargets.mjs).
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeBridge } from './fakeBridge.mjs';
import { USERS, withFixtures } from './fixtures.mjs';
import { serveDist } from './server.mjs';
import { assertTouchTargets } from './touchTargets.mjs';

export { USERS, PATIENTS, INVENTORY, inventoryRow } from './fixtures.mjs';
export { coveredByCloseButtons, smallTouchTargets, assertTouchTargets } from './touchTargets.mjs';

export const CHROMIUM = '/usr/bin/chromium';
const HERE = path.dirname(fileURLToPath(import.meta.url));
// The page the walks serve: npm's own build, or one built elsewhere (the suite passes the kiosk's).
export const DIST = process.env.TARVO_PAGE_DIST
  ? path.resolve(process.env.TARVO_PAGE_DIST)
  : path.resolve(HERE, '..', 'dist');
export const SCREENSHOTS = path.join(HERE, 'screenshots');
const ANSWERS = path.join(HERE, 'answers');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Every answer table, in file-name order; each file adds its own commands.
const ANSWER_TABLES = await Promise.all(
  readdirSync(ANSWERS)
    .filter((name) => name.endsWith('.mjs'))
    .sort()
    .map(async (name) => (await import(pathToFileURL(path.join(ANSWERS, name)).href)).default),
);

export const POLL_LIMIT_MS = 5000;

/** Polls a page-side condition from node, so it works whether or not the page clock is faked. */
export async function eventually(read, accept, what) {
  const started = Date.now();
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() - started > POLL_LIMIT_MS) assert.fail(`${what}; last seen: ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

let server = null;

export async function startServer() {
  server ??= await serveDist(DIST);
  return server;
}

export async function stopServer() {
  if (server) await server.close();
  server = null;
}

function bridgeScript(setup, answers) {
  const tables = [...ANSWER_TABLES, ...(answers ? [answers] : [])].map((table) => `(${table.toString()})`);
  return `(${installFakeBridge.toString()})(${JSON.stringify(setup)}, [${tables.join(',\n')}]);`;
}

/**
 * Opens the page. Options:
 * - `fixtures`: the back end's data (fixtures.mjs), laid over the defaults;
 * - `rejections`: command -> text every call of it rejects with;
 * - `hold`: commands whose calls wait from the start until the test releases them;
 * - `answers`: `(backend) => ({ command: answer })`, this test's own answers, replacing the tables';
 * - `user`: a user (record or ID in USERS) logged in and shown the menu once the page is up;
 * - `chromiumArgs`: more command-line switches for the browser;
 * - `fakeClock`: installs playwright's clock before the page loads and pauses it once loaded, so
 *   the page's timers then move only when the test says.
 */
export async function openKiosk(options = {}) {
  const { url } = await startServer();
  const profileDir = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...(options.chromiumArgs ?? [])],
    viewport: { width: 800, height: 1280 },
    hasTouch: true,
    locale: 'es-CL',
    ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  const clockStart = Date.parse('2026-03-02T09:30:00');
  if (options.fakeClock) await page.clock.install({ time: clockStart });
  const setup = {
    fixtures: withFixtures(options.fixtures),
    rejections: options.rejections ?? {},
    hold: options.hold ?? [],
    overrides: Boolean(options.answers),
  };
  await page.addInitScript({ content: bridgeScript(setup, options.answers) });
  await page.goto(url);
  // The installed clock still flows until paused; from here on only the test moves it.
  if (options.fakeClock) await page.clock.pauseAt(clockStart + 60_000);
  const setupError = await page.evaluate(() => window.__fakeBackend__.setupError());
  if (setupError) {
    await context.close();
    throw new Error(`fake back end: ${setupError}`);
  }

  const backend = (name, ...args) => page.evaluate(([n, a]) => window.__fakeBackend__[n](...a), [name, args]);
  let shots = 0;
  const kiosk = {
    page,
    pageErrors,
    calls: () => backend('calls'),
    forgetCalls: () => backend('forgetCalls'),
    commandNames: async () => (await kiosk.calls()).map((call) => call.cmd),
    callsOf: async (cmd) => (await kiosk.calls()).filter((call) => call.cmd === cmd),
    /** Waits until `count` calls of `cmd` were made and returns them. */
    waitForCalls: (cmd, count = 1) => eventually(() => kiosk.callsOf(cmd), (calls) => calls.length >= count, `${count} call(s) of ${cmd}`),
    emit: (event, payload) => backend('emit', event, payload),
    emitFingerprint: (state, user) => backend('emitFingerprint', state, user),
    navigate: (scene, user) => backend('navigate', scene, user ?? null),
    /** Logs `user` (a record, or an ID of USERS) in as the back end does: a session and "menu". */
    async login(user) {
      await backend('login', typeof user === 'string' ? setup.fixtures.users[user] : user);
    },
    listenerCount: (event) => backend('listenerCount', event),
    currentUser: () => backend('currentUser'),
    fixture: (name) => backend('fixture', name),
    setFixture: (name, value) => backend('setFixture', name, value),
    /** The tables' state: `recorder`, `events` (with their `video`), `unlocked` doors, ... */
    state: () => backend('state'),
    hold: (cmd, times) => backend('hold', cmd, times),
    unhold: (cmd) => backend('unhold', cmd),
    /** Waits until `count` calls of `cmd` are held. */
    waitForHeld: (cmd, count = 1) => eventually(() => backend('heldCount', cmd), (n) => n >= count, `${count} held call(s) of ${cmd}`),
    release: (cmd, outcome) => backend('release', cmd, outcome),
    reject: (cmd, text, times) => backend('reject', cmd, text, times),
    unreject: (cmd) => backend('unreject', cmd),
    /** A door report as the lock boards send it (`door` set) or the cabinet control (`door` null). */
    doorReport: (report) => backend('act', 'doorReport', report),
    act: (name, ...args) => backend('act', name, ...args),
    /** Keeps a screenshot and fails when a visible touch target is below its size. */
    async screenshot(name) {
      await mkdir(SCREENSHOTS, { recursive: true });
      const file = path.join(SCREENSHOTS, `${name}.png`);
      await page.screenshot({ path: file });
      console.log(`screenshot: ${file}`);
      shots += 1;
      await assertTouchTargets(page, name);
      return file;
    },
    shots: () => shots,
    async close() {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
  if (options.user) {
    await kiosk.login(options.user);
    await page.getByText('Menú Principal').waitFor();
  }
  return kiosk;
}

/** Opens a kiosk, runs `body`, fails on any page error and always closes the browser. */
export async function withKiosk(options, body) {
  const kiosk = await openKiosk(options);
  try {
    await body(kiosk);
    assert.deepEqual(kiosk.pageErrors.map(String), [], 'the page threw');
  } finally {
    await kiosk.close();
  }
}
