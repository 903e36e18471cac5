// Inventory management in the browser: the door map, the door detail with its item dialog, the
// cart in web storage, and the filmed commit of loads and adjustments against a stateful inventory.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, inventoryRow, stopServer, withKiosk } from '../harness.mjs';
import { KIOSK_WINDOW, contrastRatio } from '../measure.mjs';

after(stopServer);

const OPERADOR = '22222222';
const KEY = 'inventory-management-cart';

const PARA = 'INV-A-1-1';
const IBU = 'INV-A-1-2';
const MORF = 'INV-A-2-1';
const SUERO = 'INV-A-2-4';
const GASA = 'INV-B-1-1';

const ROWS = [
  inventoryRow(PARA, 'A', '1', '1', 'SKU-PARA', 'Paracetamol 500 mg', 20),
  inventoryRow(IBU, 'A', '1', '2:3', 'SKU-IBU', 'Ibuprofeno 400 mg', 4),
  inventoryRow(MORF, 'A', '2', '1', 'SKU-MORF', 'Morfina 10 mg', 0, { requires_tracking: true, unit_type: 'ampolla' }),
  inventoryRow(SUERO, 'A', '2', '4', 'SKU-SUERO', 'Suero fisiológico', 7),
  inventoryRow(GASA, 'B', '1', '1', 'SKU-GASA', 'Gasa estéril 10 cm', 40, { unit_type: 'unidad' }),
];

const notice = (page, text) => page.locator('.mantine-Notification-root').filter({ hasText: text });
const stockOf = async (kiosk, id) => (await kiosk.fixture('inventory')).find((row) => row.id === id).stock;
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), KEY);
const storedIds = async (page) => JSON.parse((await stored(page)) ?? '[]').map(([id]) => id);

async function openInventory(kiosk) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Gestión de Inventario/ }).tap();
  await page.getByTestId('door-A').waitFor();
}

async function openDoor(kiosk, door) {
  await kiosk.page.getByTestId(`door-${door}`).tap();
  await kiosk.page.getByRole('heading', { name: `Puerta ${door}` }).waitFor();
  await kiosk.page.getByTestId('shelf-1').waitFor();
}

/** Types `text` on the on-screen keyboard into the focused field, after clearing it. */
async function typeOnKeyboard(page, field, text) {
  await field.tap();
  const key = (name) => page.locator(`.hg-button[data-skbtn="${name}"]`).first();
  await key('{bksp}').waitFor();
  const length = (await field.inputValue()).length;
  for (let i = 0; i < length; i++) await key('{bksp}').tap();
  if (await key('{123}').isVisible()) await key('{123}').tap();
  for (const ch of text) await key(ch).tap();
  await eventually(() => field.inputValue(), (value) => value === text, `typed ${text}`);
  await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
}

const dialog = (page) => page.getByRole('dialog');

/** Moves the paused page clock in small steps until `read` gives what `accept` takes. */
const onPageClock = (page, read, accept, what) =>
  eventually(
    async () => {
      await page.clock.runFor(50);
      return read();
    },
    accept,
    what,
  );

/** Opens a position's item dialog. */
async function openPosition(kiosk, id) {
  await kiosk.page.getByTestId(`position-${id}`).tap();
  await dialog(kiosk.page).getByText('Stock Actual').waitFor();
}

async function addLoad(kiosk, id, quantity, { batch, expiry } = {}) {
  const { page } = kiosk;
  await openPosition(kiosk, id);
  await typeOnKeyboard(page, dialog(page).getByRole('textbox', { name: 'Cantidad' }), String(quantity));
  if (batch !== undefined) await typeOnKeyboard(page, dialog(page).getByPlaceholder('Número de Lote'), batch);
  if (expiry !== undefined) await typeOnKeyboard(page, dialog(page).getByPlaceholder('Fecha Vencimiento (DD-MM-AAAA)'), expiry);
  await dialog(page).getByRole('button', { name: /Confirmar y Cargar|Actualizar/ }).tap();
  await notice(page, 'Agregado al Carrito').first().waitFor();
  await dialog(page).waitFor({ state: 'detached' });
}

async function addAdjust(kiosk, id, quantity, reason) {
  const { page } = kiosk;
  await openPosition(kiosk, id);
  await dialog(page).getByText('Ajustar Stock').tap();
  await dialog(page).getByText('Motivo del Ajuste').waitFor();
  if (reason) await dialog(page).getByRole('button', { name: reason }).tap();
  await typeOnKeyboard(page, dialog(page).getByRole('textbox', { name: 'Cantidad' }), String(quantity));
  await dialog(page).getByRole('button', { name: /Confirmar y Ajustar|Actualizar/ }).tap();
  await notice(page, 'Agregado al Carrito').first().waitFor();
  await dialog(page).waitFor({ state: 'detached' });
}

const reviewButton = (page) => page.getByRole('button', { name: /Revisar Carrito \(\d+\)/ });
const executeButton = (page) => page.getByRole('button', { name: /Ejecutar \(\d+\)/ });

/** A stored cart as the store writes it, from [id, entry] pairs. */
function cartText(pairs) {
  return JSON.stringify(pairs);
}

function entryOf(row, fields) {
  return {
    inventory_id: row.id,
    product_name: row.product_name,
    door: row.door,
    shelf: row.shelf,
    position_range: row.position_range,
    unit_type: row.unit_type,
    requires_tracking: row.requires_tracking,
    current_stock: row.stock,
    added_at: 1,
    ...fields,
  };
}
const rowOf = (id) => ROWS.find((row) => row.id === id);
const loadPair = (id, quantity, extra = {}) => [id, entryOf(rowOf(id), { type: 'load', quantity_to_add: quantity, ...extra })];
const adjustPair = (id, newQuantity, extra = {}) => [
  id,
  entryOf(rowOf(id), { type: 'adjust', new_quantity: newQuantity, delta: newQuantity - rowOf(id).stock, reason: 'descuadre', notes: '', ...extra }),
];

/** Puts `text` under the cart's key, reloads, logs in again and opens inventory management. */
async function seedCart(kiosk, text) {
  const { page } = kiosk;
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [KEY, text]);
  await page.reload();
  await kiosk.login(OPERADOR);
  await page.getByText('Menú Principal').waitFor();
}

/** Records in the page every notice title in the order it first shows. */
const watchTitles = (page) =>
  page.evaluate(() => {
    const titles = [];
    window.__noticeTitles__ = titles;
    new MutationObserver(() => {
      for (const title of document.querySelectorAll('.mantine-Notification-title')) if (!titles.includes(title.textContent)) titles.push(title.textContent);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
const titlesSeen = (page) => page.evaluate(() => window.__noticeTitles__);

const withInventory = (options, body) => withKiosk({ user: OPERADOR, ...options, fixtures: { inventory: ROWS, ...(options.fixtures ?? {}) } }, body);

describe('inventory management', () => {
  test('an operator loads and adjusts on door A, completes a controlled batch in the review and commits in cart order', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await openInventory(kiosk);
      await page.getByTestId('alert-A-low').waitFor();
      await kiosk.screenshot('inventory-01-door-map');
      await page.getByRole('button', { name: 'Vacío', exact: true }).tap();
      await page.getByText('Requiere reposición inmediata.').waitFor();
      await kiosk.screenshot('inventory-02-legend');
      await page.keyboard.press('Escape');

      await openDoor(kiosk, 'A');
      await page.getByText('P2:P3').waitFor();
      await page.getByText('2x espacio').waitFor();
      await kiosk.screenshot('inventory-03-door-detail');
      await openPosition(kiosk, PARA);
      await kiosk.screenshot('inventory-04-item-dialog-load');
      await dialog(page).getByRole('button', { name: 'Cancelar' }).tap();

      await addLoad(kiosk, PARA, 5);
      await addAdjust(kiosk, SUERO, 3, 'Rotura');
      await addLoad(kiosk, MORF, 2);
      await addLoad(kiosk, PARA, 3);
      await page.getByRole('button', { name: /Paracetamol 500 mg, Stock: 20, Posición 1, En Carrito/ }).waitFor();
      assert.deepEqual(await storedIds(page), [PARA, SUERO, MORF]);
      await kiosk.screenshot('inventory-05-door-detail-cart');

      // The same position's adjustment opens on "adjust" with its reason.
      await openPosition(kiosk, SUERO);
      await dialog(page).getByText('Ya en carrito — se actualizará').waitFor();
      assert.equal(await dialog(page).getByRole('button', { name: 'Rotura' }).getAttribute('aria-pressed'), 'true');
      await kiosk.screenshot('inventory-06-item-dialog-adjust');
      await dialog(page).getByRole('button', { name: 'Cancelar' }).tap();

      await page.getByRole('button', { name: 'Ver Carrito (3)' }).tap();
      await page.getByText('Revisar Operaciones (3)').waitFor();
      assert.deepEqual(await page.getByTestId('cart-entry').evaluateAll((cards) => cards.map((c) => c.dataset.id)), [PARA, SUERO, MORF]);
      await page.getByText('Cargar: +8 caja').waitFor();
      await page.getByText('⚠️ Falta número de lote').waitFor();
      await kiosk.screenshot('inventory-07-review');

      await executeButton(page).tap();
      await notice(page, '1 producto(s) controlado(s) requieren número de lote y fecha de vencimiento').waitFor();
      assert.deepEqual(await kiosk.callsOf('start_recording'), []);
      const morfina = page.locator(`[data-testid="cart-entry"][data-id="${MORF}"]`);
      await typeOnKeyboard(page, morfina.getByPlaceholder('Número de Lote'), '4471');
      await typeOnKeyboard(page, morfina.getByPlaceholder('Fecha Vencimiento (DD-MM-AAAA)'), '31-12-2030');
      await page.getByText('Lote: 4471').waitFor();
      await kiosk.screenshot('inventory-08-review-completed');

      await executeButton(page).tap();
      await page.getByText('Carga en Progreso').waitFor();
      const order = (await kiosk.commandNames()).filter((n) => ['start_recording', 'load_inventory', 'adjust_inventory', 'open_doors'].includes(n));
      assert.deepEqual(order.slice(0, 3), ['start_recording', 'load_inventory', 'adjust_inventory']);
      const [loaded] = await kiosk.callsOf('load_inventory');
      assert.deepEqual(loaded.args.request, {
        user_id: OPERADOR,
        items: [
          { inventory_id: PARA, quantity: 8 },
          { inventory_id: MORF, quantity: 2, batch_number: '4471', expiry_date: Math.floor(new Date(2030, 11, 31).getTime() / 1000) },
        ],
        notes: 'Carga de inventario - 2 productos',
      });
      const [adjusted] = await kiosk.callsOf('adjust_inventory');
      assert.deepEqual(adjusted.args.request, {
        user_id: OPERADOR,
        items: [{ inventory_id: SUERO, quantity_delta: -4, reason: 'rotura' }],
        notes: 'Ajuste de inventario - 1 productos',
      });
      // The recorded lines left the cart and its key at once, before the doors were closed.
      assert.equal(await stored(page), null);
      const lines = await dialog(page).locator('[data-testid="door-card-A"] p').allTextContents();
      assert.ok(lines.join('|').indexOf('Paracetamol') < lines.join('|').indexOf('Suero'), lines.join('|'));
      await kiosk.screenshot('inventory-09-door-dialog');

      await kiosk.doorReport({ door: 'A', state: 'open' });
      await kiosk.doorReport({ door: 'A', state: 'close' });
      await notice(page, '2 carga(s) y 1 ajuste(s) procesados correctamente').waitFor();
      await page.getByTestId('door-A').waitFor();
      const state = await kiosk.state();
      const adjustEvent = state.events.find((e) => e.type === 'adjust');
      await eventually(async () => (await kiosk.state()).events.find((e) => e.type === 'adjust').video, (v) => v !== null, 'video attached');
      assert.deepEqual((await kiosk.callsOf('associate_video_to_event')).map((c) => c.args.eventId), [adjustEvent.event_id]);
      assert.equal(await stockOf(kiosk, PARA), 28);
      assert.equal(await stockOf(kiosk, SUERO), 3);
      assert.equal(await stockOf(kiosk, MORF), 2);
      assert.equal(await reviewButton(page).count(), 0);
      await kiosk.screenshot('inventory-10-completed');
    });
  });

  for (const [what, pairs, text, extra] of [
    ['an expiry of today, stored as its midnight', [loadPair(PARA, 1, { expiry_date: new Date().setHours(0, 0, 0, 0) })], 'La fecha de vencimiento no puede ser en el pasado: Paracetamol 500 mg', {}],
    ['a position that no longer exists', [loadPair(PARA, 1), ['INV-GONE', { ...adjustPair(GASA, 1)[1], inventory_id: 'INV-GONE', product_name: 'Viejo', door: 'C', shelf: '4', position_range: '2' }]], 'Estas posiciones ya no existen en el gabinete: Viejo (C-4-2). Quítelas del carrito.', {}],
    ['no camera', [loadPair(PARA, 1)], 'Debes seleccionar una cámara en Configuración antes de continuar.', { selectedCamera: null }],
  ]) {
    test(`the commit refuses ${what} before any write and before the camera`, async () => {
      await withInventory({ fixtures: extra }, async (kiosk) => {
        const { page } = kiosk;
        await seedCart(kiosk, cartText(pairs));
        await openInventory(kiosk);
        await reviewButton(page).tap();
        await executeButton(page).tap();
        await notice(page, text).waitFor();
        await kiosk.screenshot(`inventory-11-refused-${what.split(' ').slice(-1)[0]}`);
        const names = await kiosk.commandNames();
        for (const cmd of ['start_recording', 'load_inventory', 'adjust_inventory']) assert.equal(names.includes(cmd), false, cmd);
        assert.equal((await storedIds(page)).length, pairs.length);
      });
    });
  }

  test('an adjustment brought back to its stock in the review is dropped; alone it gives "Sin Cambios" and starts nothing', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await seedCart(kiosk, cartText([adjustPair(SUERO, 6)]));
      await openInventory(kiosk);
      await reviewButton(page).tap();
      await page.getByRole('button', { name: 'Sumar uno a Suero fisiológico' }).tap();
      await page.getByText('(±0)').waitFor();
      await kiosk.screenshot('inventory-12-adjust-at-stock');
      await executeButton(page).tap();
      await notice(page, 'La cantidad nueva es igual a la actual').waitFor();
      await page.getByText('No hay operaciones en el carrito').waitFor();
      assert.equal(await stored(page), null);
      const names = await kiosk.commandNames();
      for (const cmd of ['start_recording', 'load_inventory', 'adjust_inventory']) assert.equal(names.includes(cmd), false, cmd);
    });
  });

  test('a failure half-way: the loads leave, the adjustments stay in order, one notice names them until closed, a reload shows the same', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK_WINDOW);
      await seedCart(kiosk, cartText([adjustPair(IBU, 9), loadPair(PARA, 2), adjustPair(GASA, 38)]));
      await openInventory(kiosk);
      await kiosk.reject('adjust_inventory', 'Reason is required for item 0 (inventory_id: x)', 1);
      await reviewButton(page).tap();
      await executeButton(page).tap();
      const incomplete = notice(page, 'Se registraron 1 carga(s). 2 ajuste(s) no se registraron y siguen en el carrito.');
      await incomplete.waitFor();
      await page.getByText('Carga en Progreso').waitFor();
      assert.deepEqual(await storedIds(page), [IBU, GASA]);
      assert.deepEqual(await dialog(page).locator('[data-testid^="door-card-"]').evaluateAll((cards) => cards.map((c) => c.dataset.testid)), ['door-card-A']);
      await kiosk.screenshot('inventory-13-half-way');
      await watchTitles(page);
      await kiosk.doorReport({ door: 'A', state: 'close' });
      const loadEvent = (await kiosk.state()).events.find((e) => e.type === 'load');
      await eventually(async () => (await kiosk.state()).events[0].video, (v) => v !== null, 'video attached');
      assert.deepEqual((await kiosk.callsOf('associate_video_to_event')).map((c) => c.args.eventId), [loadEvent.event_id]);
      await eventually(() => page.getByTestId('cart-badge').textContent(), (text) => text === '2 en carrito', 'the two refused adjustments left in the cart');
      // The recording's steps after the close each end by themselves; the red notice does not.
      await page.getByTestId('door-A').waitFor();
      await eventually(() => titlesSeen(page), (titles) => titles.includes('Video asociado al evento'), 'video attached notice');
      await notice(page, 'Video asociado al evento').waitFor({ state: 'detached', timeout: 15_000 });
      assert.equal(await incomplete.count(), 1);
      assert.ok(!(await titlesSeen(page)).includes('Operaciones Completadas'), (await titlesSeen(page)).join(' | '));
      await kiosk.screenshot('inventory-13b-half-way-after-doors');
      await incomplete.getByRole('button').tap();
      await incomplete.waitFor({ state: 'detached' });

      await page.reload();
      await kiosk.login(OPERADOR);
      await openInventory(kiosk);
      await reviewButton(page).tap();
      // The review opens after the tap returns: wait for its entries before reading their order.
      const ids = await eventually(() => page.getByTestId('cart-entry').evaluateAll((cards) => cards.map((c) => c.dataset.id)), (seen) => seen.length === 2, 'the two entries left');
      assert.deepEqual(ids, [IBU, GASA]);
      await kiosk.screenshot('inventory-14-after-reload');
    });
  });

  test('a first command that fails records nothing and leaves the cart as it was', async () => {
    await withInventory({ rejections: { load_inventory: 'Failed to begin transaction: database is locked' } }, async (kiosk) => {
      const { page } = kiosk;
      await seedCart(kiosk, cartText([loadPair(PARA, 2), adjustPair(IBU, 9)]));
      await openInventory(kiosk);
      await reviewButton(page).tap();
      await executeButton(page).tap();
      await notice(page, 'Error desconocido').waitFor();
      assert.deepEqual(await storedIds(page), [PARA, IBU]);
      assert.deepEqual(await kiosk.callsOf('adjust_inventory'), []);
      await eventually(() => kiosk.callsOf('stop_recording'), (c) => c.length === 1, 'recording stopped');
      assert.deepEqual(await kiosk.callsOf('associate_video_to_event'), []);
      await eventually(() => executeButton(page).isEnabled(), (enabled) => enabled, 'the execution offered again');
    });
  });

  test('"Ejecutar" pressed twice in one task sends one commit', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await seedCart(kiosk, cartText([loadPair(PARA, 2)]));
      await openInventory(kiosk);
      await reviewButton(page).tap();
      await executeButton(page).evaluate((button) => {
        button.click();
        button.click();
      });
      await page.getByText('Carga en Progreso').waitFor();
      assert.equal((await kiosk.callsOf('start_recording')).length, 1);
      assert.equal((await kiosk.callsOf('load_inventory')).length, 1);
    });
  });

  test('a dialog time-out on the page clock closes it with its message and attaches the video to the last event', async () => {
    await withInventory({ fakeClock: true }, async (kiosk) => {
      const { page } = kiosk;
      await seedCart(kiosk, cartText([loadPair(PARA, 2), adjustPair(GASA, 38)]));
      await openInventory(kiosk);
      await reviewButton(page).tap();
      await executeButton(page).tap();
      await onPageClock(page, () => page.getByText('Carga en Progreso').isVisible(), (shown) => shown, 'door dialog shown');
      await page.clock.runFor(600_000);
      await notice(page, 'Timeout: La operación tardó demasiado tiempo. Por favor, cierre las puertas.').waitFor();
      await notice(page, 'Error en Operación de Puertas').waitFor();
      await onPageClock(page, () => page.getByText('Carga en Progreso').count(), (count) => count === 0, 'door dialog closed');
      const adjustEvent = (await kiosk.state()).events.find((e) => e.type === 'adjust');
      await eventually(() => kiosk.callsOf('associate_video_to_event'), (c) => c.length === 1, 'video attached');
      assert.equal((await kiosk.callsOf('associate_video_to_event'))[0].args.eventId, adjustEvent.event_id);
      await kiosk.screenshot('inventory-15-timeout');
    });
  });

  test('"Desbloquear Todas" with three of eight doors failing names them; one door unlocks alone', async () => {
    const doors = Object.fromEntries(['A', 'B', 'C', 'D', 'E'].map((door, i) => [door, { board_id: 1, lock_number: i + 1 }]));
    await withInventory({ fixtures: { cabinetDb: { num_doors: 8 }, cabinetConfig: { doors } } }, async (kiosk) => {
      const { page } = kiosk;
      await openInventory(kiosk);
      await page.getByTestId('door-H').waitFor();
      await kiosk.screenshot('inventory-16-eight-doors');
      await page.getByRole('button', { name: 'Desbloquear Todas' }).tap();
      await notice(page, 'Se desbloquearon 5 de 8 puertas. Fallaron: F, G, H').waitFor();
      await page.getByRole('button', { name: 'Desbloquear puerta B' }).tap();
      await notice(page, 'Puerta B desbloqueada correctamente. Puede abrirla ahora.').waitFor();
      await page.getByRole('button', { name: 'Desbloquear puerta G' }).tap();
      await notice(page, "No se pudo desbloquear la puerta G: Door 'G' not configured in cabinet.doors").waitFor();
      assert.deepEqual((await kiosk.callsOf('open_doors')).map((c) => c.args.doorIds), [['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'], ['B'], ['G']]);
      // Two presses in one task unlock once.
      await page.getByRole('button', { name: 'Desbloquear puerta C' }).evaluate((button) => {
        button.click();
        button.click();
      });
      await notice(page, 'Puerta C desbloqueada correctamente. Puede abrirla ahora.').waitFor();
      assert.equal((await kiosk.callsOf('open_doors')).length, 4);
    });
  });

  test('leaving with an open door and a pending cart asks first; confirming keeps the cart', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await seedCart(kiosk, cartText([loadPair(PARA, 2)]));
      await openInventory(kiosk);
      await kiosk.doorReport({ door: 'B', state: 'open' });
      await page.locator('[data-testid="door-B"][data-open]').waitFor();
      await page.getByRole('button', { name: 'Volver' }).first().tap();
      await page.getByText('Hay 1 puerta abierta:').waitFor();
      await page.getByText('• Puerta B').waitFor();
      await page.getByText('Tiene 1 operación pendiente en el carrito.', { exact: false }).waitFor();
      await kiosk.screenshot('inventory-17-leaving');
      await page.getByRole('button', { name: 'Salir de Todos Modos' }).tap();
      await page.getByText('Menú Principal').waitFor();
      assert.deepEqual(await storedIds(page), [PARA]);
    });
  });

  test('a stored cart survives a reload; one that cannot be read is discarded with its notice', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await seedCart(kiosk, cartText([adjustPair(GASA, 30), loadPair(PARA, 4)]));
      await openInventory(kiosk);
      await page.getByTestId('cart-badge').getByText('2 en carrito').waitFor();
      await page.reload();
      await kiosk.login(OPERADOR);
      await kiosk.navigate('inventory-management-cart');
      await page.getByText('Revisar Operaciones (2)').waitFor();
      assert.deepEqual(await page.getByTestId('cart-entry').evaluateAll((cards) => cards.map((c) => c.dataset.id)), [GASA, PARA]);
      await seedCart(kiosk, '[["a",{"type":"load"}]]');
      await notice(page, 'No se pudo cargar el carrito guardado. Iniciando uno nuevo.').waitFor();
      assert.equal(await stored(page), null);
      await kiosk.screenshot('inventory-18-not-recovered');
    });
  });
  test('the cart badge on the violet header reads at 4.5:1 in the kiosk window', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK_WINDOW);
      await seedCart(kiosk, cartText([adjustPair(GASA, 30), loadPair(PARA, 4)]));
      await openInventory(kiosk);
      const badge = page.getByTestId('cart-badge');
      await badge.getByText('2 en carrito').waitFor();
      const ratio = await contrastRatio(badge.getByText('2 en carrito'));
      assert.ok(ratio >= 4.5, `badge text contrast ${ratio.toFixed(2)}:1`);
      await kiosk.screenshot('inventory-24-cart-badge');
    });
  });
});

describe('door detail', () => {
  test('the item dialog refuses a negative, an unchanged and a zero quantity; "Abrir Puerta" pressed twice opens once', async () => {
    await withInventory({}, async (kiosk) => {
      const { page } = kiosk;
      await openInventory(kiosk);
      await openDoor(kiosk, 'A');
      await openPosition(kiosk, PARA);
      await dialog(page).getByText('Ajustar Stock').tap();
      await typeOnKeyboard(page, dialog(page).getByRole('textbox', { name: 'Cantidad' }), '-3');
      await dialog(page).getByRole('button', { name: 'Confirmar y Ajustar' }).tap();
      await notice(page, 'La cantidad no puede ser negativa').waitFor();
      await typeOnKeyboard(page, dialog(page).getByRole('textbox', { name: 'Cantidad' }), '20');
      await dialog(page).getByRole('button', { name: 'Confirmar y Ajustar' }).tap();
      await notice(page, 'La cantidad nueva es igual a la actual').waitFor();
      await dialog(page).getByText('Cargar Stock').tap();
      await typeOnKeyboard(page, dialog(page).getByRole('textbox', { name: 'Cantidad' }), '0');
      await dialog(page).getByRole('button', { name: 'Confirmar y Cargar' }).tap();
      await notice(page, 'Ingrese una cantidad mayor a 0').waitFor();
      await kiosk.screenshot('inventory-20-item-dialog-refusals');
      assert.equal(await stored(page), null);
      await dialog(page).getByRole('button', { name: 'Cancelar' }).tap();

      await page.getByRole('button', { name: 'Abrir Puerta' }).evaluate((button) => {
        button.click();
        button.click();
      });
      await notice(page, 'Puerta A abierta correctamente').waitFor();
      assert.equal((await kiosk.callsOf('open_doors')).length, 1);
    });
  });

  test('the alert walk from a door card tile focuses the low positions 1500 ms apart on the page clock', async () => {
    await withInventory({ fakeClock: true }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Gestión de Inventario/ }).tap();
      await onPageClock(page, () => page.getByTestId('alert-A-low').isVisible(), (shown) => shown, 'the alert tile');
      // The tile pulses, which never settles on a paused clock.
      await page.getByTestId('alert-A-low').tap({ force: true });
      const focused = () => page.locator('[data-focused]').evaluateAll((cards) => cards.map((c) => c.dataset.testid));
      await onPageClock(page, () => focused(), (ids) => ids.length === 1, 'the first focus');
      assert.deepEqual(await focused(), [`position-${IBU}`]);
      await kiosk.screenshot('inventory-21-alert-walk');
      await page.clock.runFor(1500);
      assert.deepEqual(await focused(), [`position-${SUERO}`]);
      await page.clock.runFor(1500);
      assert.deepEqual(await focused(), []);
      await page.getByText('2 bandejas con problemas').waitFor();
      await page.getByRole('button', { name: 'Mínimo: 2' }).tap();
      // The popover's opening transition runs on the paused clock too.
      await page.clock.runFor(500);
      await page.getByText('Bandejas con stock mínimo').waitFor();
      await kiosk.screenshot('inventory-22-alert-popover');
      // The popover hangs from the pulsing tile, so it never settles either.
      await page.getByRole('button', { name: /^Bandeja 1/ }).tap({ force: true });
      await page.clock.runFor(50);
      assert.deepEqual(await focused(), [`position-${IBU}`]);
    });
  });

  test('an empty demo door loads the demo positions only in development mode', async () => {
    const demoInventory = [inventoryRow('DEMO-E-1', 'E', '1', '1:2', 'SKU-DEMO', 'Producto demo', 15)];
    for (const devMode of [true, false]) {
      await withInventory({ fixtures: { devMode, demoInventory, cabinetDb: { num_doors: 5 } } }, async (kiosk) => {
        const { page } = kiosk;
        await openInventory(kiosk);
        await openDoor(kiosk, 'E');
        if (devMode) {
          await page.getByTestId('position-DEMO-E-1').waitFor();
          await notice(page, 'Se cargaron los datos de prueba para las puertas E-P').waitFor();
          await kiosk.screenshot('inventory-23-demo-door');
        } else {
          await page.getByTestId('empty-slot-1-1').waitFor();
          assert.deepEqual(await kiosk.callsOf('load_demo_inventory_doors_efgh'), []);
        }
      });
    }
  });
});
