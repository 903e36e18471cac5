// Opens the built page in Debian's chromium with the fake bridge installed, one fresh browser
// profile per test, and keeps the screenshots a reviewer looks at.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeBridge } from './fakeBridge.mjs';
import { serveDist } from './server.mjs';

export const CHROMIUM = '/usr/bin/chromium';
const HERE = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(HERE, '..', 'dist');
export const SCREENSHOTS = path.join(HERE, 'screenshots');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const USERS = {
  '11111111': { _id: '11111111', name: 'Ana Pérez', profile: 'enfermera', supervisor: false, containers: [], allow_all: false },
  '22222222': { _id: '22222222', name: 'Olga Ruiz', profile: 'operador', supervisor: true, containers: [], allow_all: true },
  '33333333': { _id: '33333333', name: 'Tomás Vera', profile: 'tecnico', supervisor: false, containers: [], allow_all: false },
};

let server = null;

export async function startServer() {
  server ??= await serveDist(DIST);
  return server;
}

export async function stopServer() {
  if (server) await server.close();
  server = null;
}

/**
 * Opens the page. `options.fakeClock` installs playwright's clock before the page loads and pauses
 * it once loaded, so the page's timers then move only when the test says.
 */
export async function openKiosk(options = {}) {
  const { url } = await startServer();
  const profileDir = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 800, height: 1280 },
    hasTouch: true,
    locale: 'es-CL',
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  const clockStart = Date.parse('2026-03-02T09:30:00');
  if (options.fakeClock) await page.clock.install({ time: clockStart });
  await page.addInitScript(installFakeBridge, { users: USERS, devMode: false, rejections: options.rejections ?? {} });
  await page.goto(url);
  // The installed clock still flows until paused; from here on only the test moves it.
  if (options.fakeClock) await page.clock.pauseAt(clockStart + 60_000);

  const kiosk = {
    page,
    pageErrors,
    calls: () => page.evaluate(() => window.__fakeBackend__.calls()),
    commandNames: async () => (await kiosk.calls()).map((call) => call.cmd),
    callsOf: async (cmd) => (await kiosk.calls()).filter((call) => call.cmd === cmd),
    emitFingerprint: (state, user) => page.evaluate(([s, u]) => window.__fakeBackend__.emitFingerprint(s, u), [state, user]),
    navigate: (scene, user) => page.evaluate(([s, u]) => window.__fakeBackend__.navigate(s, u), [scene, user ?? null]),
    listenerCount: (event) => page.evaluate((e) => window.__fakeBackend__.listenerCount(e), event),
    async screenshot(name) {
      await mkdir(SCREENSHOTS, { recursive: true });
      const file = path.join(SCREENSHOTS, `${name}.png`);
      await page.screenshot({ path: file });
      console.log(`screenshot: ${file}`);
      return file;
    },
    async close() {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
  return kiosk;
}
