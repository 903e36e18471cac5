// The return flow in the browser: what a patient still holds, the return, its doors and recording.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { INVENTORY, eventually, inventoryRow, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const SUERO = 'INV-C-1-1';
const PARA = 'INV-A-1-1';
const MORPHINE = 'INV-B-3-1';
const INVENTORY_WITH_C = [...INVENTORY, inventoryRow(SUERO, 'C', '1', '1-2', 'SKU-SUERO', 'Suero fisiológico', 9)];
const NEW_YEAR_2025 = Math.floor(new Date(2025, 0, 1, 10, 15).getTime() / 1000);

function dispensation(id, inventoryId, name, door, quantity, available, fields = {}) {
  return {
    id,
    event_id: `EV-${id}`,
    inventory_id: inventoryId,
    product_name: name,
    quantity,
    available_quantity: available,
    timestamp: NEW_YEAR_2025,
    door,
    shelf: '1',
    position_range: '1-2',
    requires_tracking: false,
    batch_number: null,
    expiry_date: null,
    ...fields,
  };
}

const HELD = [
  dispensation('DL-3', SUERO, 'Suero fisiológico', 'C', 3, 2),
  dispensation('DL-2', PARA, 'Paracetamol 500 mg', 'A', 5, 5),
  dispensation('DL-1', MORPHINE, 'Morfina 10 mg', 'B', 2, 2, {
    requires_tracking: true,
    batch_number: 'LOTE-M1',
    expiry_date: Math.floor(new Date(2027, 11, 31).getTime() / 1000),
  }),
];
const FIXTURES = { inventory: INVENTORY_WITH_C, dispensations: { 'P-001': HELD } };

const line = (page, id) => page.locator(`[data-testid="dispensation-card"][data-id="${id}"]`);
const processButton = (page) => page.getByRole('button', { name: /Procesar Devolución/ });

async function openReturn(kiosk, patient = 'Carmen Soto') {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Devoluciones/ }).tap();
  await page.getByText('Selecciona el Paciente').waitFor();
  await eventually(() => kiosk.callsOf('get_selected_camera'), (calls) => calls.some((c) => c.outcome !== 'pending'), 'camera read');
  await page.getByText(patient).tap();
  await page.getByText('Selecciona los Medicamentos').waitFor();
}

/** Suero raised to 2 with the reason "Paciente de alta", then paracetamol raised to 3. */
async function selectTwoLines(page) {
  const suero = line(page, 'DL-3');
  await suero.getByRole('button', { name: 'Devolver una unidad más de Suero fisiológico' }).tap();
  await eventually(() => suero.getByRole('button', { name: 'Devolver una unidad más de Suero fisiológico' }).isDisabled(), (disabled) => disabled, 'the one unit of suero chosen');
  await suero.locator('input[aria-label="Motivo"]').tap();
  await page.getByRole('option', { name: 'Paciente de alta' }).tap();
  await suero.getByRole('button', { name: 'Devolver (2)' }).tap();
  const para = line(page, 'DL-2');
  await para.getByRole('button', { name: 'Devolver (1)' }).tap();
  await para.getByRole('button', { name: 'Devolver una unidad más de Paracetamol 500 mg' }).tap();
  await para.getByRole('button', { name: 'Devolver una unidad más de Paracetamol 500 mg' }).tap();
  await processButton(page).getByText('Procesar Devolución (5 items)').waitFor();
}

describe('return', () => {
  test('two lines behind doors C and A: groups A then C, the request, the lowered list and the attached video', async () => {
    await withKiosk({ user: NURSE, fixtures: FIXTURES }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Devoluciones/ }).tap();
      await page.getByText('Selecciona el Paciente').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Paciente Temporal' }).count(), 0);
      await kiosk.screenshot('return-01-patients');
      await page.getByText('Carmen Soto').tap();
      await page.getByText('Selecciona los Medicamentos').waitFor();
      assert.deepEqual((await kiosk.callsOf('get_patient_dispensations')).map((c) => c.args), [{ patientId: 'P-001' }]);
      // Dates come from Unix seconds: 1 January 2025, never 1970.
      const shown = await line(page, 'DL-3').getByTestId('dispensed-at').textContent();
      assert.match(shown, /01-01-2025/);
      await line(page, 'DL-1').getByText('Lote: LOTE-M1').waitFor();
      await line(page, 'DL-1').getByText('Vence: 31-12-2027').waitFor();
      await kiosk.screenshot('return-02-list');

      await selectTwoLines(page);
      await kiosk.screenshot('return-03-selected');
      await processButton(page).tap();
      await page.getByText('Devolución en Curso').waitFor();
      const [call] = await kiosk.callsOf('return_items');
      assert.deepEqual(call.args.request, {
        user_id: NURSE,
        patient_id: 'P-001',
        items: [
          { inventory_id: SUERO, quantity: 2, reason: 'paciente_alta', batch_number: null, expiry_date: null },
          { inventory_id: PARA, quantity: 3, reason: 'no_administrado', batch_number: null, expiry_date: null },
        ],
        notes: 'Devolución múltiple de 2 items',
      });
      await kiosk.waitForCalls('open_doors', 2);
      const order = (await kiosk.commandNames()).filter((n) => ['start_recording', 'return_items', 'open_doors'].includes(n));
      assert.deepEqual(order, ['start_recording', 'return_items', 'open_doors', 'open_doors']);
      assert.deepEqual((await kiosk.callsOf('open_doors')).map((c) => c.args.doorIds), [['A'], ['A']]);
      await kiosk.screenshot('return-04-door-dialog');

      await kiosk.doorReport({ door: 'A', state: 'close' });
      await eventually(() => kiosk.callsOf('open_doors'), (calls) => calls.length === 3, 'C opened after A');
      assert.deepEqual((await kiosk.callsOf('open_doors'))[2].args.doorIds, ['C']);
      await kiosk.doorReport({ door: 'C', state: 'close' });
      await page.getByRole('button', { name: 'Confirmar y Finalizar' }).tap();
      await page.getByText('5 unidades devueltas correctamente en 2 puertas').waitFor();
      await page.getByText('Devolución Completada').waitFor();
      await kiosk.screenshot('return-05-done');

      // Suero had 2 left and is gone; paracetamol keeps 2; the list was not loaded again.
      await eventually(() => line(page, 'DL-3').count(), (n) => n === 0, 'suero gone from the list');
      await line(page, 'DL-2').getByText('máx. 2').waitFor();
      assert.equal((await kiosk.callsOf('get_patient_dispensations')).length, 1);
      // The video is attached once the recording has stopped, which may follow the outcome.
      await eventually(async () => (await kiosk.state()).events[0]?.video, (video) => Boolean(video), 'video attached');
      const state = await kiosk.state();
      assert.equal(state.recorder.isRecording, false);
      assert.equal(state.events.length, 1);
      assert.equal(state.events[0].type, 'return');
      assert.equal(state.events[0].video, state.recorder.filename);
      const stock = Object.fromEntries((await kiosk.fixture('inventory')).map((row) => [row.id, row.stock]));
      assert.equal(stock[SUERO], 11);
      assert.equal(stock[PARA], 23);
    });
  });

  test('a dialog time-out: the list is already lowered, the video attached and the button free again', async () => {
    await withKiosk({ user: NURSE, fakeClock: true, fixtures: { ...FIXTURES, cabinetConfig: { door_timeout_ms: 60000 } } }, async (kiosk) => {
      const { page } = kiosk;
      await openReturn(kiosk);
      await selectTwoLines(page);
      await processButton(page).tap();
      await eventually(
        async () => {
          await page.clock.runFor(100);
          return page.getByText('Devolución en Curso').isVisible();
        },
        (visible) => visible,
        'door dialog shown',
      );
      // The units are returned as soon as the back end recorded them, before any door closes.
      assert.equal(await line(page, 'DL-3').count(), 0);
      await line(page, 'DL-2').getByText('máx. 2').waitFor();
      await page.clock.runFor(60_000);
      await eventually(
        async () => {
          await page.clock.runFor(100);
          return page.getByText('Devolución en Curso').count();
        },
        (count) => count === 0,
        'door dialog closed',
      );
      await page.getByText('Error en Operación de Puerta').waitFor();
      await eventually(async () => (await kiosk.state()).events[0].video, (video) => video !== null, 'video attached');
      assert.equal((await kiosk.state()).recorder.isRecording, false);
      await kiosk.screenshot('return-06-timeout');

      // The same line cannot be sent twice: what is left of it is a new return of at most 2.
      const para = line(page, 'DL-2');
      await para.getByRole('button', { name: 'Devolver (1)' }).tap();
      await processButton(page).getByText('Procesar Devolución (1 items)').waitFor();
      assert.equal(await processButton(page).isDisabled(), false);
    });
  });

  test('lines behind a restricted door are hidden, also from a matching search; an empty list says so', async () => {
    const fixtures = { ...FIXTURES, cabinetConfig: { restricted_door_ids: ['B'] } };
    await withKiosk({ user: NURSE, fixtures }, async (kiosk) => {
      const { page } = kiosk;
      await openReturn(kiosk);
      await line(page, 'DL-2').waitFor();
      assert.equal(await line(page, 'DL-1').count(), 0);
      await page.getByRole('textbox', { name: 'Buscar por producto o ubicación...' }).tap();
      for (const key of ['m', 'o', 'r']) await page.locator(`.hg-button[data-skbtn="${key}"]`).first().tap();
      await page.getByText('No se encontraron dispensaciones con "mor"').waitFor();
      await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
      await kiosk.screenshot('return-07-restricted-search');
      await page.getByRole('button', { name: 'Volver', exact: true }).tap();
      await page.getByText('Luis Fuentes').tap();
      await page.getByText('No hay dispensaciones recientes para este paciente').waitFor();
      await kiosk.screenshot('return-08-empty');
    });
  });

  test('a rejected return and a rejected load show the fixed texts; the recording stops unattached', async () => {
    await withKiosk({ user: NURSE, fixtures: FIXTURES, rejections: { return_items: 'The following inventory IDs do not exist: X. Please check cabinet inventory.' } }, async (kiosk) => {
      const { page } = kiosk;
      await openReturn(kiosk);
      await selectTwoLines(page);
      await processButton(page).tap();
      await page.getByText('Error al Procesar Devolución').waitFor();
      await page.getByTestId('return-error').getByText('Error desconocido').waitFor();
      await eventually(async () => (await kiosk.state()).recorder.isRecording, (recording) => recording === false, 'recording stopped');
      assert.equal((await kiosk.callsOf('associate_video_to_event')).length, 0);
      await line(page, 'DL-3').waitFor();
      await kiosk.screenshot('return-09-rejected');

      await kiosk.reject('get_patient_dispensations', 'Failed to query dispensations: disk I/O error');
      await page.getByRole('button', { name: 'Volver', exact: true }).tap();
      await page.getByText('Carmen Soto').tap();
      await page.getByTestId('return-error').getByText('Error desconocido al cargar dispensaciones').waitFor();
    });
  });

  test('two presses of "Procesar Devolución" in one task start one recording and send one return', async () => {
    await withKiosk({ user: NURSE, fixtures: FIXTURES }, async (kiosk) => {
      const { page } = kiosk;
      await openReturn(kiosk);
      await selectTwoLines(page);
      await page.evaluate(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Procesar Devolución'));
        button.click();
        button.click();
      });
      await page.getByText('Devolución en Curso').waitFor();
      assert.equal((await kiosk.callsOf('return_items')).length, 1);
      assert.equal((await kiosk.callsOf('start_recording')).length, 1);
    });
  });
});
