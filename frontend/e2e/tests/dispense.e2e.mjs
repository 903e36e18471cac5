// The dispense road in the browser: patient, products, review, the door dialog and the recording.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { INVENTORY, eventually, inventoryRow, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const GASA = 'INV-B-1-1';
const PARA = 'INV-A-1-1';

async function openDispense(kiosk) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Dispensar Material/ }).tap();
  await page.getByText('Selecciona el Paciente').waitFor();
  await page.getByText('Carmen Soto').waitFor();
  // The recorder check and the camera read come first; a start before them would be refused.
  await eventually(() => kiosk.callsOf('get_selected_camera'), (calls) => calls.some((c) => c.outcome !== 'pending'), 'camera read');
}

const card = (page, sku) => page.locator(`[data-testid="product-card"][data-sku="${sku}"]`);

/** Patient "Carmen Soto", then the products in the given order, each `times` taps. */
async function pickProducts(kiosk, picks) {
  const { page } = kiosk;
  await page.getByText('Carmen Soto').tap();
  await page.getByText('Selecciona Medicamentos').waitFor();
  await card(page, picks[0].sku).waitFor();
  for (const { sku, name, times = 1 } of picks) {
    await card(page, sku).getByRole('button', { name: 'Añadir' }).tap();
    for (let i = 1; i < times; i++) await card(page, sku).getByRole('button', { name: `Añadir una unidad de ${name}` }).tap();
  }
}

async function review(kiosk) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Revisar Dispensación \(\d+ items\)/ }).tap();
  await page.getByText('Confirma las cantidades').waitFor();
}

const confirmButton = (page) => page.getByRole('button', { name: /Confirmar Dispensación/ });
const badge = (page, door) => page.getByTestId(`door-badge-${door}`);
const doorIds = async (kiosk) => (await kiosk.callsOf('open_doors')).map((c) => c.args.doorIds);

/** From the menu to the confirm press of a dispense of `picks` for "Carmen Soto". */
async function confirmDispense(kiosk, picks) {
  await openDispense(kiosk);
  await pickProducts(kiosk, picks);
  await review(kiosk);
  await confirmButton(kiosk.page).tap();
}

/** Clicks one element twice in one task, before the page can redraw. */
async function doublePress(locator) {
  await locator.evaluate((element) => {
    element.click();
    element.click();
  });
}

const GASA_PICK = { sku: 'SKU-GASA-10', name: 'Gasa estéril 10 cm', times: 2 };
const PARA_PICK = { sku: 'SKU-PARA-500', name: 'Paracetamol 500 mg' };

describe('dispense', () => {
  test('sequential from doors B and A: A opened twice, its close opens B, then stop, attach and the next patient', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await openDispense(kiosk);
      await kiosk.screenshot('dispense-01-patients');
      await pickProducts(kiosk, [GASA_PICK, PARA_PICK]);
      await page.getByRole('button', { name: 'Revisar Dispensación (3 items)' }).waitFor();
      await kiosk.screenshot('dispense-02-products');
      await review(kiosk);
      await kiosk.screenshot('dispense-03-review');

      await confirmButton(page).tap();
      await page.getByText('Dispensación en Curso').waitFor();
      await eventually(() => doorIds(kiosk), (ids) => ids.length === 2, 'A opened by the screen and the dialog');
      assert.deepEqual(await doorIds(kiosk), [['A'], ['A']]);
      const [dispense] = await kiosk.callsOf('dispense');
      assert.deepEqual(dispense.args.request, {
        user_id: NURSE,
        patient_id: 'P-001',
        items: [
          { inventory_id: GASA, quantity: 2, batch_number: null, expiry_date: null },
          { inventory_id: PARA, quantity: 1, batch_number: null, expiry_date: null },
        ],
        notes: null,
      });
      const order = (await kiosk.commandNames()).filter((n) => ['start_recording', 'dispense', 'open_doors'].includes(n));
      assert.deepEqual(order, ['start_recording', 'dispense', 'open_doors', 'open_doors']);
      await badge(page, 'A').getByText('Abriendo...').waitFor();
      await kiosk.screenshot('dispense-04-door-dialog');

      await kiosk.doorReport({ door: 'A', state: 'open' });
      await badge(page, 'A').getByText('Abierta').waitFor();
      await kiosk.doorReport({ door: 'A', state: 'close' });
      await badge(page, 'A').getByText('Cerrada').waitFor();
      await eventually(() => doorIds(kiosk), (ids) => ids.length === 3, 'B opened after A closed');
      assert.deepEqual((await doorIds(kiosk))[2], ['B']);
      await kiosk.doorReport({ door: 'B', state: 'close' });
      await page.getByText('3 ítems dispensados correctamente').waitFor();
      await kiosk.screenshot('dispense-05-doors-closed');

      await page.getByRole('button', { name: 'Confirmar y Finalizar' }).tap();
      await page.getByText('Selecciona el Paciente').waitFor();
      await page.getByText('3 productos dispensados a Carmen Soto').waitFor();
      await kiosk.screenshot('dispense-06-success');
      // The video is attached once the recording has stopped, which may follow the outcome.
      await eventually(async () => (await kiosk.state()).events[0]?.video, (video) => Boolean(video), 'video attached');
      const state = await kiosk.state();
      assert.equal(state.recorder.isRecording, false);
      assert.equal(state.events.length, 1);
      assert.equal(state.events[0].video, state.recorder.filename);
      assert.deepEqual((await kiosk.callsOf('associate_video_to_event')).map((c) => c.args), [
        { eventId: state.events[0].event_id, videoFilename: state.recorder.filename },
      ]);
    });
  });

  test('batch with a door that does not open: the dialog opens all the same and names the door', async () => {
    const inventory = [...INVENTORY, inventoryRow('INV-E-1-1', 'E', '1', '1', 'SKU-SUERO', 'Suero fisiológico', 9)];
    const fixtures = { inventory, cabinetConfig: { door_opening_modes: { dispense: 'batch' } } };
    await withKiosk({ user: NURSE, fixtures }, async (kiosk) => {
      const { page } = kiosk;
      await openDispense(kiosk);
      await pickProducts(kiosk, [{ sku: 'SKU-SUERO', name: 'Suero fisiológico' }, PARA_PICK]);
      await review(kiosk);
      await confirmButton(page).tap();
      await page.getByText('1 de 2 puertas no se abrieron: E. Puedes reabrirlas manualmente.').waitFor();
      await page.getByText('Dispensación en Curso').waitFor();
      assert.deepEqual(await doorIds(kiosk), [['A', 'E']]);
      await kiosk.screenshot('dispense-07-batch-partly-failed');
      await kiosk.doorReport({ door: null, state: 'open' });
      await badge(page, 'E').getByText('Abierta').waitFor();
      await kiosk.doorReport({ door: null, state: 'close' });
      await kiosk.doorReport({ door: null, state: 'close' });
      await page.getByText('2 ítems dispensados correctamente').waitFor();
    });
  });

  test('a rejected dispense shows the fixed text, stops the recording unattached and stays on review', async () => {
    const rejections = { dispense: 'The following inventory IDs do not exist: x. Please check cabinet inventory.' };
    await withKiosk({ user: NURSE, rejections }, async (kiosk) => {
      const { page } = kiosk;
      await confirmDispense(kiosk, [PARA_PICK]);
      await page.getByText('Ocurrió un error al dispensar').waitFor();
      await eventually(() => kiosk.callsOf('stop_recording'), (c) => c.length === 1, 'recording stopped');
      assert.deepEqual(await kiosk.callsOf('associate_video_to_event'), []);
      assert.deepEqual(await kiosk.callsOf('open_doors'), []);
      await page.getByText('Confirma las cantidades').waitFor();
      await eventually(() => confirmButton(page).isEnabled(), (enabled) => enabled, 'the confirmation offered again');
      await kiosk.screenshot('dispense-08-rejected');
    });
  });

  for (const [what, selectedCamera] of [
    ['no camera selected', null],
    ['an empty camera answer', ''],
  ]) {
    test(`${what}: a confirmation records and dispenses nothing`, async () => {
      await withKiosk({ user: NURSE, fixtures: { selectedCamera } }, async (kiosk) => {
        const { page } = kiosk;
        await openDispense(kiosk);
        await pickProducts(kiosk, [PARA_PICK]);
        await review(kiosk);
        await confirmButton(page).tap();
        await page.getByText('Debes seleccionar una cámara en Configuración antes de continuar.').waitFor();
        await kiosk.screenshot(`dispense-09-no-camera${selectedCamera === '' ? '-empty' : ''}`);
        assert.deepEqual(await kiosk.callsOf('start_recording'), []);
        assert.deepEqual(await kiosk.callsOf('dispense'), []);
      });
    });
  }

  test('two presses in one task on confirm and on "Confirmar y Finalizar" each send one command; the spent selection stays disabled', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await openDispense(kiosk);
      await pickProducts(kiosk, [PARA_PICK]);
      await review(kiosk);
      await doublePress(confirmButton(page));
      await page.getByText('Dispensación en Curso').waitFor();
      assert.equal((await kiosk.callsOf('start_recording')).length, 1);
      assert.equal((await kiosk.callsOf('dispense')).length, 1);
      await kiosk.doorReport({ door: 'A', state: 'close' });
      const finish = page.getByRole('button', { name: 'Confirmar y Finalizar' });
      await finish.waitFor();
      await doublePress(finish);
      await page.getByText('Selecciona el Paciente').waitFor();
      assert.equal((await kiosk.callsOf('stop_recording')).length, 1);
      assert.equal((await kiosk.callsOf('associate_video_to_event')).length, 1);
    });
  });

  test('the dialog close control stops and attaches the recording; confirm stays disabled until patient selection', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await confirmDispense(kiosk, [PARA_PICK]);
      await kiosk.doorReport({ door: 'A', state: 'close' });
      await page.getByText('1 ítem dispensados correctamente').waitFor();
      await page.getByRole('dialog').getByRole('button', { name: 'Cerrar' }).tap();
      await page.getByText('Dispensación en Curso').waitFor({ state: 'detached' });
      const [event] = (await kiosk.state()).events;
      await eventually(async () => (await kiosk.state()).events[0].video, (video) => video !== null, 'video attached');
      await eventually(() => confirmButton(page).isDisabled(), (disabled) => disabled, 'nothing left to confirm');
      await kiosk.screenshot('dispense-10-closed-by-control');
      // The recording's notices stack over the footer and the change-patient dialog and shift as
      // each one closes; a tap aimed past a moving notice lands on it instead.
      await page.getByRole('alert').last().waitFor({ state: 'detached', timeout: 15000 });
      await page.getByRole('button', { name: 'Volver y Editar' }).tap();
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByRole('button', { name: 'Cambiar Paciente' }).tap();
      await page.getByText('Selecciona el Paciente').waitFor();
      assert.equal((await kiosk.callsOf('dispense')).length, 1);
      assert.ok(event.event_id);
    });
  });

  test('a dialog time-out on the page clock closes the dialog, attaches the video and leaves confirm disabled', async () => {
    await withKiosk({ user: NURSE, fakeClock: true, fixtures: { cabinetConfig: { door_timeout_ms: 60000 } } }, async (kiosk) => {
      const { page } = kiosk;
      await confirmDispense(kiosk, [PARA_PICK]);
      // The dialog's opening transition runs on the paused clock too.
      await eventually(
        async () => {
          await page.clock.runFor(100);
          return page.getByText('Dispensación en Curso').isVisible();
        },
        (shown) => shown,
        'door dialog shown',
      );
      await page.clock.runFor(58_000);
      assert.equal(await page.getByText('Dispensación en Curso').isVisible(), true);
      await page.clock.runFor(2_000);
      await page.getByText('Timeout: La operación tardó demasiado tiempo. Por favor, cierre las puertas.').waitFor();
      await eventually(
        async () => {
          await page.clock.runFor(100);
          return page.getByText('Dispensación en Curso').count();
        },
        (count) => count === 0,
        'door dialog closed',
      );
      await eventually(async () => (await kiosk.state()).events[0].video, (video) => video !== null, 'video attached');
      assert.equal(await confirmButton(page).isDisabled(), true);
      await kiosk.screenshot('dispense-11-timeout');
    });
  });

  test('leaving mid-flow by a navigation the back end sends stops the recording and attaches it to the recorded event', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await confirmDispense(kiosk, [PARA_PICK]);
      await page.getByText('Dispensación en Curso').waitFor();
      await kiosk.navigate('menu', null);
      await page.getByText('Menú Principal').waitFor();
      await eventually(async () => (await kiosk.state()).events[0].video, (video) => video !== null, 'video attached');
      assert.equal((await kiosk.state()).recorder.isRecording, false);
      assert.equal(await page.getByText('Dispensación en Curso').count(), 0);
    });
  });

  test('a start still in flight when the screen goes is stopped as soon as it answers; nothing is dispensed', async () => {
    await withKiosk({ user: NURSE, hold: ['start_recording'] }, async (kiosk) => {
      const { page } = kiosk;
      await confirmDispense(kiosk, [PARA_PICK]);
      await page.getByRole('button', { name: 'Iniciando cámara...' }).waitFor();
      await kiosk.waitForHeld('start_recording');
      await kiosk.navigate('menu', null);
      await page.getByText('Menú Principal').waitFor();
      await kiosk.release('start_recording');
      await eventually(() => kiosk.callsOf('stop_recording'), (c) => c.length === 1, 'late recording stopped');
      assert.deepEqual(await kiosk.callsOf('dispense'), []);
      assert.equal((await kiosk.state()).recorder.isRecording, false);
    });
  });

  test('a temporary patient typed on the on-screen keyboard, "Crear" pressed twice in one task, is created once and chosen', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await openDispense(kiosk);
      await page.getByRole('button', { name: 'Paciente Temporal' }).tap();
      const field = page.getByRole('textbox', { name: 'Identificador del paciente' });
      // The field takes the focus as the dialog opens, which brings up the on-screen keyboard.
      await page.locator('.hg-button[data-skbtn="c"]').first().waitFor();
      for (const key of ['{space}', 'c', 'a', 'm', 'a', '{space}', 'b']) await page.locator(`.hg-button[data-skbtn="${key}"]`).first().tap();
      await eventually(() => field.inputValue(), (value) => value === ' cama b', 'typed on the keyboard');
      await kiosk.screenshot('dispense-12-temporary-patient-keyboard');
      await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
      await kiosk.screenshot('dispense-13-temporary-patient');
      await doublePress(page.getByRole('button', { name: 'Crear' }));
      await page.getByText('Selecciona Medicamentos').waitFor();
      assert.deepEqual((await kiosk.callsOf('create_temporal_patient')).map((c) => c.args), [{ descriptor: 'cama b' }]);
      await page.getByTestId('patient-band').getByText('Temporal: cama b').waitFor();
    });
  });

  test('a grid of 1000 products keeps only the rows near the view in the page', async () => {
    const inventory = Array.from({ length: 1000 }, (_, i) =>
      inventoryRow(`INV-${i}`, 'A', '1', String((i % 99) + 1), `SKU-${String(i).padStart(4, '0')}`, `Producto ${i}`, 5),
    );
    await withKiosk({ user: NURSE, fixtures: { inventory } }, async (kiosk) => {
      const { page } = kiosk;
      await openDispense(kiosk);
      await page.getByText('Carmen Soto').tap();
      await card(page, 'SKU-0000').waitFor();
      const drawn = await page.getByTestId('product-card').count();
      assert.ok(drawn > 0 && drawn < 60, `${drawn} cards drawn`);
      await page.getByTestId('product-grid').evaluate((grid) => grid.scrollTo({ top: grid.scrollHeight }));
      await card(page, 'SKU-0999').waitFor();
      assert.equal(await card(page, 'SKU-0000').count(), 0);
      await kiosk.screenshot('dispense-14-grid-1000');
    });
  });
});
