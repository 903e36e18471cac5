// The browser tests' own tools: the touch-size check and the scripted back end that every screen's
// walk relies on.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { smallTouchTargets, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

describe('the touch-size check', () => {
  const cases = [
    { what: 'a text button 48 px high, however narrow', html: '<button style="height:48px;width:30px;padding:0">Ok</button>', small: 0 },
    { what: 'a text button 40 px high', html: '<button style="height:40px">Aceptar</button>', small: 1 },
    { what: 'an icon button 40 px wide', html: '<button aria-label="Editar" style="height:48px;width:40px;padding:0"></button>', small: 1 },
    { what: 'a close button of 44 px', html: '<button class="mantine-CloseButton-root" style="height:44px;width:44px;padding:0"></button>', small: 0 },
    { what: 'a close button of 40 px', html: '<button class="mantine-CloseButton-root" style="height:40px;width:40px;padding:0"></button>', small: 1 },
    { what: 'a text input 40 px high', html: '<input style="height:40px;box-sizing:border-box">', small: 1 },
    { what: 'a tappable card 40 px high', html: '<div style="cursor:pointer;height:40px">Tarjeta <b>uno</b></div>', small: 1 },
    { what: 'a check box inside a 48 px label', html: '<label style="display:block;height:48px"><input type="checkbox"> Sí</label>', small: 0 },
    { what: 'a small target marked exempt', html: '<div data-touch-exempt><button style="height:20px">x</button></div>', small: 0 },
    { what: 'a hidden small button', html: '<button style="height:20px;display:none">x</button>', small: 0 },
  ];
  test('flags exactly the visible targets below their size', async () => {
    await withKiosk({}, async ({ page }) => {
      await page.getByRole('button', { name: /Teclado Numérico/ }).waitFor();
      assert.deepEqual(await smallTouchTargets(page), [], 'the login screen itself');
      for (const { what, html, small } of cases) {
        await page.evaluate((markup) => {
          document.getElementById('touch-probe')?.remove();
          const probe = document.createElement('div');
          probe.id = 'touch-probe';
          probe.innerHTML = markup;
          document.body.append(probe);
        }, html);
        assert.equal((await smallTouchTargets(page)).length, small, what);
      }
    });
  });
});

/** Calls a command as the page does and reports how it settled. */
const call = (page, cmd, args) =>
  page.evaluate(
    ([c, a]) => window.__TARVO_IPC__.invoke(c, a).then((value) => ({ value }), (error) => ({ error })),
    [cmd, args ?? {}],
  );

/** Collects the payloads of `event` from here on. */
async function collect(page, event) {
  await page.evaluate((e) => {
    window.__seen__ ??= {};
    window.__seen__[e] = [];
    window.__TARVO_IPC__.listen(e, ({ payload }) => window.__seen__[e].push(payload));
  }, event);
  return () => page.evaluate((e) => window.__seen__[e], event);
}

describe('the scripted back end', () => {
  test('the recorder keeps one recording at a time and refuses with the back end\'s texts', async () => {
    await withKiosk({}, async ({ page }) => {
      const notices = await collect(page, 'camera-notification');
      const steps = [
        ['get_recording_status', {}, (r) => r.value.is_recording === false && r.value.output_filename === null],
        ['stop_recording', {}, (r) => r.error === 'No hay grabación en curso'],
        ['start_recording', {}, (r) => r.error === 'invalid args `devicePath` for command `start_recording`: command start_recording missing required key devicePath'],
        ['start_recording', { devicePath: '/dev/video0' }, (r) => /^recording_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4$/.test(r.value)],
        ['start_recording', { devicePath: '/dev/video0' }, (r) => r.error === 'Ya hay una grabación en curso'],
        ['get_recording_status', {}, (r) => r.value.is_recording === true && r.value.output_filename.startsWith('recording_')],
        ['stop_recording', {}, (r) => r.value.startsWith('recording_')],
        ['stop_recording', {}, (r) => r.error === 'No hay grabación en curso'],
      ];
      for (const [cmd, args, accept] of steps) {
        const result = await call(page, cmd, args);
        assert.ok(accept(result), `${cmd} ${JSON.stringify(args)} -> ${JSON.stringify(result)}`);
      }
      assert.deepEqual(await notices(), ['Grabando con: Cámara USB']);
    });
  });

  const cameras = [
    { selectedCamera: '/dev/video2', expected: { value: '/dev/video2' } },
    { selectedCamera: '', expected: { value: '' } },
    { selectedCamera: null, expected: { error: 'No camera selected' } },
  ];
  for (const { selectedCamera, expected } of cameras) {
    test(`the selected camera ${JSON.stringify(selectedCamera)} answers ${JSON.stringify(expected)}`, async () => {
      await withKiosk({ fixtures: { selectedCamera } }, async ({ page }) => {
        assert.deepEqual(await call(page, 'get_selected_camera'), expected);
      });
    });
  }

  test('held answers wait for the test, which chooses the answer, a rejection or the table\'s own', async () => {
    await withKiosk({ hold: ['get_patients'] }, async (kiosk) => {
      const { page } = kiosk;
      const pending = page.evaluate(() =>
        Promise.all([1, 2, 3].map(() => window.__TARVO_IPC__.invoke('get_patients', {}).then((v) => ({ v }), (e) => ({ e })))),
      );
      await kiosk.waitForHeld('get_patients', 3);
      assert.deepEqual((await kiosk.callsOf('get_patients')).map((c) => c.outcome), ['held', 'held', 'held']);
      await kiosk.release('get_patients', { value: 'no es una lista' });
      await kiosk.release('get_patients', { error: 'Failed to query patients: disk I/O error' });
      await kiosk.setFixture('patients', []);
      await kiosk.release('get_patients');
      assert.deepEqual(await pending, [{ v: 'no es una lista' }, { e: 'Failed to query patients: disk I/O error' }, { v: [] }]);
      assert.deepEqual((await kiosk.callsOf('get_patients')).map((c) => c.outcome), ['resolved', 'rejected', 'resolved']);
    });
  });

  test('rejections given per test and at run time carry the texts as they are', async () => {
    await withKiosk({ rejections: { get_patients: 'Failed to prepare statement: no such table' } }, async (kiosk) => {
      const { page } = kiosk;
      assert.deepEqual(await call(page, 'get_patients'), { error: 'Failed to prepare statement: no such table' });
      await kiosk.reject('dispense', 'Ocurrió algo', 1);
      const request = { user_id: '11111111', patient_id: 'P-001', items: [{ inventory_id: 'INV-A-1-1', quantity: 2 }], notes: null };
      assert.deepEqual(await call(page, 'dispense', { request }), { error: 'Ocurrió algo' });
      const done = await call(page, 'dispense', { request });
      assert.match(done.value.event_id, /^0190f0a0-/);
      assert.deepEqual(await call(page, 'associate_video_to_event', { eventId: done.value.event_id, videoFilename: 'recording_x.mp4' }), { value: null });
      const [event] = (await kiosk.state()).events;
      assert.deepEqual([event.request.user_id, event.video], ['11111111', 'recording_x.mp4']);
      const [row] = await call(page, 'get_cabinet_inventory', { cabinetId: 'CAB-001' }).then((r) => r.value.filter((x) => x.id === 'INV-A-1-1'));
      assert.equal(row.stock, 18, 'the dispense lowered the stock');
      assert.deepEqual(await call(page, 'get_cabinet_inventory', { cabinetId: 'CAB-404' }), { value: [] });
      assert.deepEqual(await call(page, 'nope'), { error: 'Command nope not found' });
    });
  });

  test('side effects: the cabinet, the session, the doors and their reports', async () => {
    await withKiosk({}, async (kiosk) => {
      const { page } = kiosk;
      const scenes = await collect(page, 'navigate-to-scene');
      const doors = await collect(page, 'door-sensor-event');
      assert.deepEqual(await call(page, 'open_cabinet'), { value: 'Authentication required' });
      await kiosk.login('22222222');
      assert.deepEqual(await call(page, 'open_cabinet'), { value: 'Cabinet access granted' });
      assert.deepEqual(
        (await scenes()).map((e) => [e.scene, e.user_data?._id ?? null]),
        [['authentication', null], ['menu', '22222222'], ['cabinet-access', '22222222']],
      );

      const opened = await call(page, 'open_doors', { doorIds: ['B', 'B', 'Z'] });
      assert.deepEqual(
        opened.value,
        {
          results: [
            { door_id: 'B', success: true, error: null, board_id: 1, lock_number: 2 },
            { door_id: 'Z', success: false, error: "Door 'Z' not configured in cabinet.doors", board_id: 0, lock_number: 0 },
          ],
          total_doors: 2,
          successful: 1,
          failed: 1,
        },
      );
      assert.deepEqual((await kiosk.state()).unlocked, ['B']);

      assert.deepEqual(await call(page, 'mark_door_closed_manually', { doorId: 'A' }), { value: null });
      assert.equal((await kiosk.currentUser())?._id, '22222222', 'a manual close keeps the login');
      await kiosk.doorReport({ door: 'B', state: 'open' });
      await kiosk.doorReport({ door: null, state: 'close' });
      await kiosk.doorReport({ door: 'C', message: 'door_closed' });
      assert.deepEqual(
        (await doors()).map(({ topic, message, door_id }) => [topic, message, door_id]),
        [
          ['manual/A', 'shelf-sensor/close', 'A'],
          ['kerong/1/lock/2/status', 'shelf-sensor/open', 'B'],
          ['/pcb/control', 'shelf-sensor/close', null],
          ['kerong/1/lock/3/status', 'door_closed', 'C'],
        ],
      );
      assert.equal(await kiosk.currentUser(), null, 'a reported close ends the login');
      assert.deepEqual(await call(page, 'clear_user_session'), { value: 'User session cleared' });
      assert.equal((await scenes()).at(-1).scene, 'main');
    });
  });
});
