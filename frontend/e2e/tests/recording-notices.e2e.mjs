// The recording's failures at the end of a dispense, a return and an inventory commit, at the
// kiosk's 800x600: a failed stop (red, until closed) and a failed attachment (yellow, 5 s) show on
// both roads out of the door dialog, beside the operation's outcome, each for its own time. A
// camera that does not start still says so and records nothing.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const OPERADOR = '22222222';
const KIOSK = { width: 800, height: 600 };
const NOTICE = '.mantine-Notification-root';
const PARA = 'INV-A-1-1';
const NEW_YEAR_2026 = Math.floor(new Date(2026, 0, 1, 10, 15).getTime() / 1000);

const notice = (page, title) => page.locator(NOTICE).filter({ has: page.locator('.mantine-Notification-title', { hasText: title }) });

async function cameraRead(kiosk) {
  await eventually(() => kiosk.callsOf('get_selected_camera'), (calls) => calls.some((c) => c.outcome !== 'pending'), 'camera read');
}

/**
 * Each operation from the menu to just before its confirm press (`start`; the inventory's reloads the
 * page, and with it the scripted back end), then the press; its doors are door A only.
 */
const FLOWS = {
  dispense: {
    user: NURSE,
    fixtures: {},
    command: 'dispense',
    dialog: 'Dispensación en Curso',
    confirms: true,
    outcome: 'Dispensación Exitosa',
    doorError: 'Error en Operación de Puertas',
    async start(kiosk) {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Dispensar Material/ }).tap();
      await page.getByText('Carmen Soto').waitFor();
      await cameraRead(kiosk);
      await page.getByText('Carmen Soto').tap();
      await page.locator('[data-testid="product-card"][data-sku="SKU-PARA-500"]').getByRole('button', { name: 'Añadir' }).tap();
      await page.getByRole('button', { name: /Revisar Dispensación/ }).tap();
    },
    confirm: (page) => page.getByRole('button', { name: /Confirmar Dispensación/ }).tap(),
  },
  return: {
    user: NURSE,
    fixtures: {
      dispensations: {
        'P-001': [
          {
            id: 'DL-1',
            event_id: 'EV-DL-1',
            inventory_id: PARA,
            product_name: 'Paracetamol 500 mg',
            quantity: 2,
            available_quantity: 2,
            timestamp: NEW_YEAR_2026,
            door: 'A',
            shelf: '1',
            position_range: '1-2',
            requires_tracking: false,
            batch_number: null,
            expiry_date: null,
          },
        ],
      },
    },
    command: 'return_items',
    dialog: 'Devolución en Curso',
    confirms: true,
    outcome: 'Devolución Completada',
    doorError: 'Error en Operación de Puerta',
    async start(kiosk) {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Devoluciones/ }).tap();
      await page.getByText('Carmen Soto').waitFor();
      await cameraRead(kiosk);
      await page.getByText('Carmen Soto').tap();
      await page.locator('[data-testid="dispensation-card"][data-id="DL-1"]').getByRole('button', { name: 'Devolver (1)' }).tap();
    },
    confirm: (page) => page.getByRole('button', { name: /Procesar Devolución \(1 items\)/ }).tap(),
  },
  inventory: {
    user: OPERADOR,
    fixtures: {},
    command: 'load_inventory',
    dialog: 'Carga en Progreso',
    // The commit's dialog ends when its doors close, without a confirmation.
    confirms: false,
    outcome: 'Operaciones Completadas',
    doorError: 'Error en Operación de Puertas',
    async start(kiosk) {
      const { page } = kiosk;
      const load = { inventory_id: PARA, product_name: 'Paracetamol 500 mg', door: 'A', shelf: '1', position_range: '1-2', unit_type: 'caja', requires_tracking: false, current_stock: 20, added_at: 1, type: 'load', quantity_to_add: 2 };
      await page.evaluate((cart) => localStorage.setItem('inventory-management-cart', cart), JSON.stringify([[PARA, load]]));
      await page.reload();
      await kiosk.login(OPERADOR);
      await page.getByRole('button', { name: /Gestión de Inventario/ }).tap();
      await page.getByTestId('door-A').waitFor();
      await cameraRead(kiosk);
      await page.getByRole('button', { name: /Revisar Carrito \(1\)/ }).tap();
    },
    confirm: (page) => page.getByRole('button', { name: /Ejecutar \(2\)/ }).tap(),
  },
};

const FAILURES = {
  stop: { command: 'stop_recording', error: 'ffmpeg exited with status 255', title: 'Error al detener grabación', message: 'Error en el proceso de grabación de video', ownMs: false },
  attach: {
    command: 'associate_video_to_event',
    error: 'Event not found',
    title: 'Warning: Video guardado pero no asociado',
    message: 'El video se guardó correctamente pero no pudo asociarse al evento',
    ownMs: 5000,
  },
};

/**
 * Records, in the page, when each notice title first showed and first went again, and which titles
 * it shared the screen with.
 */
function watchNotices(page) {
  return page.evaluate((selector) => {
    const seen = {};
    window.__recordingNotices__ = seen;
    const look = () => {
      const now = performance.now();
      const shown = [...document.querySelectorAll(selector)].map((n) => n.querySelector('.mantine-Notification-title')?.textContent ?? '');
      for (const title of shown) {
        const entry = (seen[title] ??= { shownAt: now, goneAt: null, beside: [] });
        for (const other of shown) if (other !== title && !entry.beside.includes(other)) entry.beside.push(other);
      }
      for (const [title, entry] of Object.entries(seen)) if (entry.goneAt === null && !shown.includes(title)) entry.goneAt = now;
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
  }, NOTICE);
}

const watched = (page) => page.evaluate(() => window.__recordingNotices__);

/** Ends the door phase: door A closed (and confirmed where the dialog asks), or the dialog's own failure. */
async function endDoors(kiosk, flow, road) {
  const { page } = kiosk;
  if (road === 'door error') return;
  await kiosk.doorReport({ door: 'A', state: 'close' });
  if (flow.confirms) await page.getByRole('button', { name: 'Confirmar y Finalizar' }).tap();
}

const CASES = Object.keys(FLOWS).flatMap((flow) =>
  ['doors confirmed', 'door error'].flatMap((road) => Object.keys(FAILURES).map((failure) => ({ flow, road, failure }))),
);

describe('the recording\'s failures at the end of an operation, at 800x600', () => {
  for (const { flow: name, road, failure: kind } of CASES) {
    test(`${name}, ${road}, failed ${kind}: the notice stays its own time beside the outcome`, async () => {
      const flow = FLOWS[name];
      const failure = FAILURES[kind];
      await withKiosk({ user: flow.user, fixtures: flow.fixtures }, async (kiosk) => {
        const { page } = kiosk;
        await page.setViewportSize(KIOSK);
        await flow.start(kiosk);
        await kiosk.reject(failure.command, failure.error);
        // The dialog's own unlock of door A fails: that ends the door phase with its error.
        if (road === 'door error') await kiosk.reject('open_doors', 'MQTT client not connected');
        await watchNotices(page);
        await flow.confirm(page);
        const outcomeTitle = road === 'door error' ? flow.doorError : flow.outcome;
        if (road !== 'door error') await page.getByText(flow.dialog).waitFor();
        await endDoors(kiosk, flow, road);
        await page.getByText(flow.dialog).waitFor({ state: 'detached' });
        await kiosk.waitForCalls(failure.command);

        const shown = notice(page, failure.title);
        await shown.waitFor();
        assert.equal(await shown.getByText(failure.message).count(), 1);
        const outcome = notice(page, outcomeTitle);
        await outcome.waitFor();
        await kiosk.screenshot(`recording-notices-${name}-${road.replace(' ', '-')}-${kind}`);
        // The outcome goes after its own 5 s; the failure is still there then, or has had its time.
        await outcome.waitFor({ state: 'detached', timeout: 15_000 });
        if (failure.ownMs === false) {
          assert.equal(await shown.count(), 1, 'a failed stop stays until closed');
          await shown.getByRole('button').tap();
          await shown.waitFor({ state: 'detached' });
        } else {
          await shown.waitFor({ state: 'detached', timeout: 15_000 });
        }
        const seen = await watched(page);
        const entry = seen[failure.title];
        const titles = JSON.stringify(seen);
        assert.ok(entry.beside.includes(outcomeTitle), `"${failure.title}" on screen beside "${outcomeTitle}": ${titles}`);
        if (failure.ownMs !== false) {
          // The timer starts as the notice is drawn; a busy machine may draw it a little late.
          assert.ok(entry.goneAt - entry.shownAt >= failure.ownMs - 500, `"${failure.title}" on screen ${Math.round(entry.goneAt - entry.shownAt)} ms: ${titles}`);
        }
        if (road === 'doors confirmed') assert.ok(!Object.keys(seen).includes(flow.doorError), titles);
        assert.equal((await kiosk.callsOf(flow.command)).length, 1);
      });
    });
  }

  for (const name of Object.keys(FLOWS)) {
    test(`${name}: a camera that does not start says so until closed, and nothing is recorded`, async () => {
      const flow = FLOWS[name];
      await withKiosk({ user: flow.user, fixtures: flow.fixtures }, async (kiosk) => {
        const { page } = kiosk;
        await page.setViewportSize(KIOSK);
        await flow.start(kiosk);
        await kiosk.reject('start_recording', 'No se pudo abrir /dev/video0');
        await flow.confirm(page);
        const shown = notice(page, 'Error al iniciar grabación');
        await shown.getByText('No se pudo abrir /dev/video0').waitFor();
        await kiosk.screenshot(`recording-notices-${name}-start-failed`);
        assert.deepEqual(await kiosk.callsOf(flow.command), []);
        assert.equal((await kiosk.state()).recorder.isRecording, false);
        await shown.getByRole('button').tap();
        await shown.waitFor({ state: 'detached' });
      });
    });
  }
});
