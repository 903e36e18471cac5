// A kiosk that never reloads its page, in chromium on the scripted back end: ROUNDS dispenses in a
// row (patient, one product, review, confirm, the door dialog, finish, back to the menu), each with
// its recording and notices. After round 5 and after the last, garbage is collected through the
// DevTools protocol and the DOM node and listener counts and the JS heap are read. Each must stay
// within 5% of its round-5 figure: nothing an operation shows may stay behind once it is gone.
// The JavaScript engine runs without its optimising tiers: code they would compile as the rounds warm
// it up is not memory the kiosk keeps, and would hide the figure being measured.
//   (cd frontend && npm run build) && node bench/notice_memory.mjs [ROUNDS]
import { INVENTORY, eventually, openKiosk, stopServer } from '../frontend/e2e/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 100);
const BASE_ROUND = 5;
const LIMIT = 1.05;
const NURSE = '11111111';

async function dispenseOnce(kiosk) {
  const { page } = kiosk;
  if ((await kiosk.currentUser()) === null) await kiosk.login(NURSE);
  await page.getByRole('button', { name: /Dispensar Material/ }).tap();
  await page.getByText('Carmen Soto', { exact: true }).waitFor();
  // The recorder check and the camera read come first; a start before them would be refused.
  await eventually(() => kiosk.callsOf('get_selected_camera'), (calls) => calls.length > 0 && calls.every((c) => c.outcome !== 'pending'), 'camera read');
  await page.getByText('Carmen Soto', { exact: true }).tap();
  const card = page.locator('[data-testid="product-card"][data-sku="SKU-PARA-500"]');
  await card.getByRole('button', { name: 'Añadir' }).tap();
  await page.getByRole('button', { name: /Revisar Dispensación/ }).tap();
  await page.getByRole('button', { name: /Confirmar Dispensación/ }).tap();
  await page.getByText('Dispensación en Curso').waitFor();
  await kiosk.doorReport({ door: 'A', state: 'open' });
  await kiosk.doorReport({ door: 'A', state: 'close' });
  await page.getByRole('button', { name: 'Confirmar y Finalizar' }).tap();
  await page.getByText('Selecciona el Paciente').waitFor();
  await page.getByRole('button', { name: 'Volver' }).first().tap();
  await page.getByText('Menú Principal').waitFor();
  // The scripted back end's own log of calls lives in the page too; it is not the kiosk's memory.
  await kiosk.forgetCalls();
}

async function sample(cdp, page) {
  // The DevTools side keeps every console message with its arguments: not the page's own memory.
  await cdp.send('Runtime.discardConsoleEntries');
  // Twice: a first pass can leave objects that only the second finds unreachable.
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const doubleKB = await page.evaluate(() => Math.round(JSON.stringify(window.__fakeBackend__.state()).length / 1024));
  return { nodes, listeners: jsEventListeners, heapKB: Math.round(usedSize / 1024), doubleKB };
}

// Enough paracetamol for every round.
const inventory = INVENTORY.map((row) => (row.sku === 'SKU-PARA-500' ? { ...row, stock: 1_000_000 } : row));
const kiosk = await openKiosk({ user: NURSE, fixtures: { inventory }, chromiumArgs: ['--js-flags=--no-opt --no-maglev --no-sparkplug'] });
let failed = false;
try {
  const { page } = kiosk;
  await page.setViewportSize({ width: 800, height: 600 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  const started = Date.now();
  let base = null;
  for (let round = 1; round <= ROUNDS; round++) {
    await dispenseOnce(kiosk);
    if (round === BASE_ROUND) base = await sample(cdp, page);
  }
  // The last notices close by themselves; what is measured is what stays after them.
  // Polled through plain evaluations: a waiting helper would add the tool's own script to the heap.
  for (let waited = 0; await page.evaluate(() => document.querySelector('.mantine-Notification-root') !== null); waited += 100) {
    if (waited > 30_000) throw new Error('the last notices never closed');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const end = await sample(cdp, page);
  console.log(`the scripted back end's state: ${base.doubleKB} KB after round ${BASE_ROUND}, ${end.doubleKB} KB at the end`);
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  console.log(`${ROUNDS} dispenses in ${seconds} s`);
  for (const key of ['nodes', 'listeners', 'heapKB']) {
    const ratio = end[key] / base[key];
    const perRound = ((end[key] - base[key]) / (ROUNDS - BASE_ROUND)).toFixed(2);
    const ok = ratio <= LIMIT;
    failed ||= !ok;
    console.log(`${key.padEnd(9)} after round ${BASE_ROUND}: ${base[key]}, after round ${ROUNDS}: ${end[key]} (x${ratio.toFixed(3)}, ${perRound} per round) ${ok ? 'ok' : `over x${LIMIT}`}`);
  }
} finally {
  await kiosk.close();
  await stopServer();
}
process.exit(failed ? 1 : 0);
