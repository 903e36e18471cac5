// The traceability step of a controlled dispense: scanned and typed units to the stored update.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { INVENTORY, eventually, inventoryRow, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const MORPHINE = 'INV-B-3-1';
const FENTANYL = 'INV-C-1-1';
const INVENTORY_WITH_FENTANYL = [
  ...INVENTORY,
  inventoryRow(FENTANYL, 'C', '1', '1-2', 'SKU-FENT-50', 'Fentanilo 50 mcg', 6, { category: 'Controlados', requires_tracking: true, unit_type: 'ampolla' }),
];
const GTIN = '10614141543219';
const midnight = (y, m, d) => Math.floor(new Date(y, m - 1, d).getTime() / 1000);

const card = (page, sku) => page.locator(`[data-testid="product-card"][data-sku="${sku}"]`);
const traceCard = (page, sku) => page.locator(`[data-testid="trace-product"][data-sku="${sku}"]`);
const batchField = (page) => page.getByRole('textbox', { name: 'Número de Lote' });

/** Morphine twice and fentanyl once for "Carmen Soto", through the doors B and C, to the step. */
async function reachTraceability(kiosk) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Dispensar Material/ }).tap();
  await page.getByText('Carmen Soto').waitFor();
  await eventually(() => kiosk.callsOf('get_selected_camera'), (calls) => calls.some((c) => c.outcome !== 'pending'), 'camera read');
  await page.getByText('Carmen Soto').tap();
  await card(page, 'SKU-MORF-10').waitFor();
  await card(page, 'SKU-MORF-10').getByRole('button', { name: 'Añadir' }).tap();
  await card(page, 'SKU-MORF-10').getByRole('button', { name: 'Añadir una unidad de Morfina 10 mg' }).tap();
  await card(page, 'SKU-FENT-50').getByRole('button', { name: 'Añadir' }).tap();
  await page.getByRole('button', { name: 'Revisar Dispensación (3 items)' }).tap();
  await page.getByRole('button', { name: /Confirmar Dispensación/ }).tap();
  await page.getByText('Dispensación en Curso').waitFor();
  await kiosk.doorReport({ door: 'B', state: 'close' });
  await eventually(() => kiosk.callsOf('open_doors'), (calls) => calls.some((c) => c.args.doorIds[0] === 'C'), 'C opened after B');
  await kiosk.doorReport({ door: 'C', state: 'close' });
  await page.getByRole('button', { name: 'Confirmar y Finalizar' }).tap();
  await page.getByText('Escanear Productos Controlados').waitFor();
}

/**
 * A scanner's burst: keys 5 ms apart and Enter. The keys are sent in one page task with the page
 * clock stepped by hand, so a busy machine cannot stretch a gap past the typing threshold and split
 * the burst the walk is about; the burst timing itself is covered with an injected clock in the
 * scanner's unit tests.
 */
async function scan(page, code) {
  await page.evaluate((text) => {
    const realNow = performance.now;
    let now = realNow.call(performance);
    performance.now = () => now;
    try {
      for (const key of [...text, 'Enter']) {
        now += 5;
        const target = document.activeElement ?? document.body;
        target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
        target.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
      }
    } finally {
      performance.now = realNow;
    }
  }, code);
}

/** The same burst into the focused field, through the browser's keyboard: its text is what counts. */
async function scanIntoField(page, code) {
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press('Enter');
}

/** Picks a day of the next month on the date picker, by touch. */
async function pickNextMonthDay(page, day) {
  await page.getByRole('button', { name: 'Fecha de Vencimiento' }).tap();
  await page.getByRole('button', { name: 'Mes siguiente' }).tap();
  await page.locator('.mantine-DatePickerInput-day:not([data-outside])', { hasText: new RegExp(`^${day}$`) }).tap();
}

/** Types on the on-screen keyboard, key by key. */
async function typeOnKeyboard(page, text) {
  await page.locator('.hg-button[data-skbtn="a"]').first().waitFor();
  for (const key of text) await page.locator(`.hg-button[data-skbtn="${key}"]`).first().tap();
}

describe('traceability', () => {
  test('a controlled dispense scanned and typed: three items in order, a failed update kept for a retry', async () => {
    await withKiosk({ user: NURSE, fixtures: { inventory: INVENTORY_WITH_FENTANYL } }, async (kiosk) => {
      const { page } = kiosk;
      await reachTraceability(kiosk);
      assert.equal(await page.getByRole('button', { name: 'Volver' }).count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Cerrar Sesión' }).count(), 0);
      await page.getByText('0 / 3 unidades escaneadas').waitFor();
      await page.getByText('Unidad 1 de 2').waitFor();
      await kiosk.screenshot('traceability-01-step');

      // First morphine: scanned with no field focused; the fields fill, nothing is captured yet.
      await page.evaluate(() => document.activeElement?.blur());
      await scan(page, `]d201${GTIN}10LOTE-A1<GS>17271231`);
      await eventually(() => batchField(page).inputValue(), (value) => value === 'LOTE-A1', 'batch from the scan');
      await page.getByText('✅ Datos Capturados').waitFor();
      await eventually(() => page.getByRole('button', { name: 'Fecha de Vencimiento' }).textContent(), (text) => text === '31/12/2027', 'the expiry from the scan');
      await page.getByText('0 / 3 unidades escaneadas').waitFor();
      await kiosk.screenshot('traceability-02-scanned');
      await page.getByRole('button', { name: 'Guardar Datos' }).tap();
      await page.getByText('Morfina 10 mg - Faltan 1 unidades').waitFor();
      await page.getByText('Unidad 2 de 2').waitFor();

      // Second morphine: typed on the on-screen keyboard, the date picked by touch.
      await batchField(page).tap();
      await typeOnKeyboard(page, 'lmb');
      await eventually(() => batchField(page).inputValue(), (value) => value === 'lmb', 'typed batch');
      await kiosk.screenshot('traceability-03-typing');
      await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
      await pickNextMonthDay(page, 15);
      await kiosk.screenshot('traceability-04-date');
      await page.getByRole('button', { name: 'Guardar Datos' }).tap();
      await page.getByText('Morfina 10 mg - Completado').waitFor();
      await eventually(() => traceCard(page, 'SKU-FENT-50').getAttribute('data-selected'), (value) => value === 'true', 'fentanyl selected next');

      // Fentanyl: scanned with the batch field focused, so the burst is typed text, not a code.
      // The first scan's notice closes by itself after 4 s; it must be gone to tell a new one.
      await page.getByText('✅ Datos Capturados').waitFor({ state: 'hidden', timeout: 10000 });
      await batchField(page).tap();
      await scanIntoField(page, `01${GTIN}10F9`);
      await eventually(() => batchField(page).inputValue(), (value) => value === `01${GTIN}10F9`, 'burst typed into the field');
      await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
      await kiosk.screenshot('traceability-05-scan-into-field');
      assert.equal(await page.getByText('✅ Datos Capturados').count(), 0);
      await page.getByRole('button', { name: 'Fecha de Vencimiento' }).tap();
      await page.getByRole('button', { name: 'Mes siguiente' }).tap();
      await page.locator('.mantine-DatePickerInput-day:not([data-outside])', { hasText: /^20$/ }).tap();
      await page.getByRole('button', { name: 'Guardar Datos' }).tap();
      await page.getByText('3 / 3 unidades escaneadas').waitFor();
      await kiosk.screenshot('traceability-06-complete');

      // The first update fails: the step, its units and its event stay for the retry.
      await kiosk.reject('update_dispense_traceability', "Event 'x' not found. Cannot update traceability for non-existent event.", 1);
      await page.getByRole('button', { name: 'Finalizar Dispensación' }).tap();
      await page.getByText('Error al Registrar Trazabilidad').waitFor();
      await page.getByText(/Ocurrió un error al actualizar los datos de trazabilidad/).waitFor();
      await page.getByText(/La dispensación fue creada pero falta la trazabilidad/).waitFor();
      await page.getByText('3 / 3 unidades escaneadas').waitFor();
      await kiosk.screenshot('traceability-07-update-failed');

      await page.getByRole('button', { name: 'Finalizar Dispensación' }).tap();
      await page.getByText('Selecciona el Paciente').waitFor();
      await page.getByText('3 productos dispensados a Carmen Soto').waitFor();
      await kiosk.screenshot('traceability-08-done');

      const calls = await kiosk.callsOf('update_dispense_traceability');
      assert.equal(calls.length, 2);
      const state = await kiosk.state();
      const [event] = state.events;
      const next = new Date();
      const nextMonth = (day) => midnight(next.getFullYear() + (next.getMonth() === 11 ? 1 : 0), ((next.getMonth() + 1) % 12) + 1, day);
      const items = [
        { inventory_id: MORPHINE, batch_number: 'LOTE-A1', expiry_date: midnight(2027, 12, 31) },
        { inventory_id: MORPHINE, batch_number: 'lmb', expiry_date: nextMonth(15) },
        { inventory_id: FENTANYL, batch_number: `01${GTIN}10F9`, expiry_date: nextMonth(20) },
      ];
      assert.deepEqual(calls[1].args, { request: { event_id: event.event_id, items } });
      assert.deepEqual(calls[0].args, calls[1].args);
      assert.deepEqual(event.traceability, items);
    });
  });

  test('keys a person types 300 ms apart never make a scan', async () => {
    await withKiosk({ user: NURSE, fixtures: { inventory: INVENTORY_WITH_FENTANYL } }, async (kiosk) => {
      const { page } = kiosk;
      await reachTraceability(kiosk);
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.type(`01${GTIN}`, { delay: 300 });
      await page.keyboard.press('Enter');
      await page.waitForTimeout(400);
      assert.equal(await batchField(page).inputValue(), '');
      assert.equal(await page.getByText('✅ Datos Capturados').count(), 0);
      assert.equal(await page.getByText('Código Incompleto').count(), 0);
    });
  });

  test('two presses of "Guardar Datos" in one task capture one unit', async () => {
    await withKiosk({ user: NURSE, fixtures: { inventory: INVENTORY_WITH_FENTANYL } }, async (kiosk) => {
      const { page } = kiosk;
      await reachTraceability(kiosk);
      await page.evaluate(() => document.activeElement?.blur());
      await scan(page, `01${GTIN}10DOBLE<GS>17271231`);
      await eventually(() => batchField(page).inputValue(), (value) => value === 'DOBLE', 'batch from the scan');
      await page.getByRole('button', { name: 'Guardar Datos' }).evaluate((button) => {
        button.click();
        button.click();
      });
      await page.getByText('1 / 3 unidades escaneadas').waitFor();
      await page.getByText('Unidad 2 de 2').waitFor();
    });
  });
});
