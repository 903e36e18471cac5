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

// A dialog's entrance moves it (30 px; the item dialog its own height). A tap aimed while it moves
// lands where its target was, and the click its touch makes falls a few pixels from the touch: a
// field is tapped without taking the focus, a button without its press. A nurse taps what has
// appeared, and so does every walk: each tap or click first waits for the open dialogs to stand
// still. A page on the paused clock is left alone, as its dialogs move only when the test says.
const DIALOGS_STILL = () =>
  [...document.querySelectorAll('.mantine-Modal-content')].every(
    (dialog) => getComputedStyle(dialog).opacity === '1' && dialog.getAnimations().every((animation) => animation.playState !== 'running'),
  );
const steadyPages = new WeakSet();
let actionsWait = false;

function waitForStillDialogsBeforeActions(locator) {
  if (actionsWait) return;
  actionsWait = true;
  const prototype = Object.getPrototypeOf(locator);
  for (const name of ['tap', 'click']) {
    const act = prototype[name];
    prototype[name] = async function (...args) {
      const page = this.page();
      if (steadyPages.has(page)) await page.waitForFunction(DIALOGS_STILL, undefined, { timeout: 10_000 });
      return act.apply(this, args);
    };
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
  waitForStillDialogsBeforeActions(page.locator('body'));
  if (!options.fakeClock) steadyPages.add(page);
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
  } catch (error) {
    await describePage(kiosk);
    throw error;
  } finally {
    await kiosk.close();
  }
}

/** What a failed walk left on screen, for a log that has no screenshots. */
async function describePage(kiosk) {
  const seen = await Promise.race([
    kiosk.page
      .evaluate(() => {
        const text = (element) => (element?.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 120);
        const active = document.activeElement;
        return {
          focus: active ? `${active.tagName.toLowerCase()} ${active.getAttribute('aria-label') ?? active.getAttribute('name') ?? text(active).slice(0, 40)}` : null,
          dialogs: [...document.querySelectorAll('[role="dialog"]')].map((dialog) => `${text(dialog.querySelector('h2') ?? dialog).slice(0, 60)} (opacity ${getComputedStyle(dialog).opacity})`),
          notices: [...document.querySelectorAll('.mantine-Notification-root')].map(text),
          keyboard: document.querySelector('.keyboard-container') !== null,
        };
      })
      .catch((error) => `unreadable: ${error.message}`),
    new Promise((resolve) => setTimeout(() => resolve('unreadable: no answer in 5 s'), 5000)),
  ]);
  const calls = await Promise.race([kiosk.calls().catch(() => []), new Promise((resolve) => setTimeout(() => resolve([]), 5000))]);
  const last = calls.slice(-8).map((call) => `${call.cmd} ${call.outcome}`);
  console.log(`page at the failure: ${JSON.stringify(seen)}; last calls: ${JSON.stringify(last)}`);
}
