// The settings area in the browser: the hub, the camera, keyboard and scanner-test screens, the
// restricted doors and the recordings player, against the scripted back end.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';
import { testMedia } from '../media.mjs';

after(stopServer);

const OPERADOR = '22222222';
const notices = (page, title) => page.locator('.mantine-Notification-root').filter({ hasText: title });

async function openSettings(kiosk, tile) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Configuración/ }).tap();
  await page.getByRole('heading', { name: 'Configuración' }).waitFor();
  if (tile) await page.getByTestId(`settings-tile-${tile}`).tap();
}

describe('settings hub', () => {
  test('an operador opens "Configuración" and each tile asks for its scene; back returns to the menu', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk);
      const titles = await eventually(() => page.locator('[data-testid^="settings-tile-"] p:first-of-type').allTextContents(), (seen) => seen.length === 8, 'the eight tiles');
      assert.deepEqual(titles, ['Dashboard', 'Huella', 'Router', 'Puerta Restringida', 'Cámara', 'Reproductor', 'Escáner GS1', 'Teclado Virtual']);
      await page.getByText('Estadisticas y monitoreo').waitFor();
      await kiosk.screenshot('settings-01-hub');
      await page.getByTestId('settings-tile-keyboard').tap();
      await page.getByRole('heading', { name: 'Teclado Virtual' }).waitFor();
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByRole('heading', { name: 'Configuración' }).waitFor();
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByText('Menú Principal').waitFor();
      const scenes = (await kiosk.callsOf('navigate_to_scene')).map((c) => c.args.scene);
      assert.deepEqual(scenes, ['settings', 'keyboard-settings', 'settings', 'menu']);
    });
  });

  test('a tecnico sent to the restricted doors sees no settings screen and the page asks for the menu', async () => {
    await withKiosk({ user: '33333333' }, async (kiosk) => {
      const { page } = kiosk;
      await kiosk.hold('navigate_to_scene');
      await kiosk.navigate('restricted-door-settings', null);
      await kiosk.waitForHeld('navigate_to_scene');
      assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args), [{ scene: 'menu' }]);
      assert.equal(await page.getByText('Puertas Restringidas').count(), 0);
      assert.equal((await kiosk.commandNames()).includes('get_cabinet_config'), false, 'the doors screen never mounted');
      await kiosk.release('navigate_to_scene');
      await page.getByText('Menú Principal').waitFor();
    });
  });
});

describe('camera', () => {
  test('with cameras and no selection the notice shows once; saving sends the chosen device', async () => {
    const fixtures = {
      selectedCamera: null,
      cameras: [
        { device_path: '/dev/video0', name: 'Integrated Camera', available: true },
        { device_path: '/dev/video2', name: 'USB Cam', available: false },
      ],
    };
    await withKiosk({ user: OPERADOR, fixtures }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'camera');
      await page.getByText('USB Cam').waitFor();
      await notices(page, 'Cámara no configurada').waitFor();
      await kiosk.screenshot('settings-02-camera-unselected');
      assert.equal(await page.getByRole('button', { name: 'Guardar selección' }).isDisabled(), true);
      await page.getByText('USB Cam').tap();
      await page.getByText('Seleccionada', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Guardar selección' }).tap();
      await notices(page, 'Cámara configurada').waitFor();
      await kiosk.screenshot('settings-03-camera-saved');
      assert.equal(await notices(page, 'Cámara no configurada').count(), 1, 'the notice shows once per opening');
      assert.deepEqual((await kiosk.callsOf('set_selected_camera')).map((c) => c.args), [{ devicePath: '/dev/video2' }]);
      assert.equal(await kiosk.fixture('selectedCamera'), '/dev/video2');
    });
  });

  test('without cameras there is no notice and nothing to save', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { selectedCamera: null, cameras: [] } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'camera');
      await kiosk.waitForCalls('list_cameras');
      await page.getByRole('button', { name: 'Guardar selección' }).waitFor();
      await kiosk.screenshot('settings-04-camera-none');
      assert.equal(await notices(page, 'Cámara no configurada').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Guardar selección' }).isDisabled(), true);
    });
  });

  test('a refused save stays on screen with the back end text', async () => {
    const text = "Config structure is invalid: 'cabinet' section not found";
    await withKiosk({ user: OPERADOR, fakeClock: true, rejections: { set_selected_camera: text } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'camera');
      await page.getByText('Seleccionada', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Guardar selección' }).tap();
      const notice = notices(page, 'Error al guardar');
      await notice.getByText(text).waitFor();
      await notice.getByText('No se pudo guardar la configuración de cámara').waitFor();
      await page.clock.runFor(30_000);
      assert.equal(await notice.count(), 1, 'the failure stays until dismissed');
      await kiosk.screenshot('settings-05-camera-refused');
    });
  });
});

describe('keyboard', () => {
  test('"Desactivado" is chosen at a touch and survives a reload', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'keyboard');
      await page.getByText('Selecciona el tipo de teclado táctil').waitFor();
      assert.equal(await page.getByTestId('keyboard-variant-current').getAttribute('aria-pressed'), 'true');
      await kiosk.screenshot('settings-06-keyboard');
      await page.getByTestId('keyboard-variant-none').tap();
      await eventually(() => page.getByTestId('keyboard-variant-none').getAttribute('aria-pressed'), (pressed) => pressed === 'true', '"none" chosen');
      await eventually(() => page.evaluate(() => localStorage.getItem('keyboardVariant')), (stored) => stored === 'none', '"none" stored');
      await page.reload();
      await kiosk.login(OPERADOR);
      await openSettings(kiosk, 'keyboard');
      await page.getByTestId('keyboard-variant-none').waitFor();
      assert.equal(await page.getByTestId('keyboard-variant-none').getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByTestId('keyboard-variant-current').getAttribute('aria-pressed'), 'false');
    });
  });

  test('the variant chosen here is the panel the next field brings up, and it types into the field', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'keyboard');
      await page.getByTestId('keyboard-variant-figma').tap();
      await eventually(() => page.getByTestId('keyboard-variant-figma').getAttribute('aria-pressed'), (pressed) => pressed === 'true', '"figma" chosen');
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByRole('heading', { name: 'Configuración' }).waitFor();
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByRole('button', { name: /Dispensar Material/ }).tap();
      const field = page.getByRole('textbox', { name: 'Buscar por nombre, ID o cama...' });
      await field.tap();
      await page.getByTestId('keyboard-preview').waitFor();
      assert.equal(await page.locator('.simple-keyboard').count(), 0, 'not the standard keyboard');
      for (const cap of ['c', 'a', 'r']) await page.locator('.kb-custom-key').getByText(cap, { exact: true }).tap();
      await eventually(() => field.inputValue(), (value) => value === 'car', 'typed on the chosen keyboard');
      await eventually(() => page.getByTestId('keyboard-preview').innerText(), (text) => text === 'car', 'the preview shows what was typed');
      await page.getByText('Carmen Soto').waitFor();
      await kiosk.screenshot('settings-06b-keyboard-field');
    });
  });
});

describe('scanner test', () => {
  const GTIN = '10614141543219';
  test('eleven scans keep ten, a wrong check digit is listed "✗", and simulateScan goes with the screen', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      assert.equal(await page.evaluate(() => typeof window.simulateScan), 'undefined');
      await openSettings(kiosk, 'scanner-test');
      await page.getByText('💡 Instrucciones:').waitFor();
      await kiosk.screenshot('settings-07-scanner-empty');
      await page.evaluate((gtin) => window.simulateScan(`]d201${gtin}10LOTE1\u001d17271231`), GTIN);
      await notices(page, '✅ Código escaneado').getByText(`GTIN: ${GTIN}`).waitFor();
      await page.getByTestId('last-scan').getByText('31/12/2027').waitFor();
      await kiosk.screenshot('settings-08-scanner-valid');
      for (let i = 0; i < 9; i++) await page.evaluate((n) => window.simulateScan(`10LOT${n}`), i);
      await page.evaluate(() => window.simulateScan('0110614141543210'));
      await page.getByText('📋 Historial (10)').waitFor();
      const entries = page.getByTestId('scan-history-entry');
      assert.equal(await entries.count(), 10);
      assert.match(await entries.first().innerText(), /10614141543210[\s\S]*✗/);
      assert.equal(await page.getByTestId('scan-history').getByText(GTIN, { exact: true }).count(), 0, 'the first scan was pushed out');
      await page.getByTestId('last-scan').getByText('GTIN con checksum inválido').waitFor();
      await page.getByTestId('last-scan').getByText('Error', { exact: true }).waitFor();
      await kiosk.screenshot('settings-09-scanner-history');
      await page.getByRole('button', { name: 'Borrar historial' }).tap();
      await page.getByText('💡 Instrucciones:').waitFor();
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByRole('heading', { name: 'Configuración' }).waitFor();
      assert.equal(await page.evaluate(() => typeof window.simulateScan), 'undefined');
    });
  });
});

describe('restricted doors', () => {
  const selector = (page) => page.getByTestId('door-selector');
  async function pick(page, door) {
    await selector(page).tap();
    await page.getByRole('option', { name: `Puerta ${door}` }).tap();
    await page.keyboard.press('Escape');
  }

  test('the saved doors picked again in another order give "Sin cambios" and send nothing', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { cabinetConfig: { restricted_door_ids: ['A', 'B', 'Z'] } } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'restricted-door');
      await page.getByTestId('saved-doors').getByText('Puerta B').waitFor();
      assert.deepEqual(await page.getByTestId('door-chip').allInnerTexts(), ['Puerta A', 'Puerta B']);
      await kiosk.screenshot('settings-10-doors');
      await page.getByRole('button', { name: 'Quitar Puerta A' }).tap();
      await selector(page).tap();
      await page.getByRole('option', { name: 'Puerta A' }).waitFor();
      await kiosk.screenshot('settings-11-doors-open');
      await page.getByRole('option', { name: 'Puerta A' }).tap();
      await page.keyboard.press('Escape');
      await eventually(() => page.getByTestId('door-chip').allInnerTexts(), (chips) => chips.join() === 'Puerta B,Puerta A', 'door A picked again after B');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await notices(page, 'Sin cambios').waitFor();
      assert.deepEqual(await kiosk.callsOf('set_restricted_door_ids'), []);
    });
  });

  test('clearing every door saves an empty list, names "ninguna" and the saved block goes', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { cabinetConfig: { restricted_door_ids: ['C'] } } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'restricted-door');
      await page.getByTestId('saved-doors').waitFor();
      await page.getByRole('button', { name: 'Quitar todas' }).tap();
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await notices(page, 'Configuración actualizada').getByText('Puertas restringidas actualizadas: ninguna. Los cambios se han aplicado correctamente.').waitFor();
      await kiosk.screenshot('settings-12-doors-cleared');
      assert.deepEqual((await kiosk.callsOf('set_restricted_door_ids')).map((c) => c.args), [{ doorIds: [] }]);
      await eventually(() => page.getByTestId('saved-doors').count(), (n) => n === 0, 'the saved block gone');
      await pick(page, 'D');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await page.getByTestId('saved-doors').getByText('Puerta D').waitFor();
      assert.deepEqual((await kiosk.fixture('cabinetConfig')).restricted_door_ids, ['D']);
    });
  });

  test('a refusal keeps the selection and shows the back end text', async () => {
    await withKiosk({ user: OPERADOR, rejections: { set_restricted_door_ids: 'Config file does not exist' } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'restricted-door');
      await kiosk.waitForCalls('get_cabinet_config', 1);
      await pick(page, 'B');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      const notice = notices(page, 'Error');
      await notice.getByText('No se pudo actualizar la configuración').waitFor();
      await notice.getByText('Config file does not exist').waitFor();
      await kiosk.screenshot('settings-13-doors-refused');
      assert.deepEqual(await page.getByTestId('door-chip').allInnerTexts(), ['Puerta B']);
      assert.equal(await page.getByTestId('saved-doors').count(), 0);
    });
  });
});

describe('recordings player', () => {
  const T = Math.floor(Date.parse('2026-03-01T14:05:00') / 1000);
  const recordings = [
    { filename: 'recording_2026-03-01_14-05-00.mp4', file_size: 1048576, timestamp: T, thumbnail: true, content: 'mp4' },
    { filename: 'camara_entrada.mp4', file_size: 1024, timestamp: T - 3600, thumbnail: 'missing', content: 'empty' },
    { filename: 'recording_2026-02-28_08-00-00.mp4', file_size: 1023, timestamp: T - 86400, thumbnail: false, content: 'mp4' },
  ];

  test('lists three recordings with names, sizes and thumbnails, plays one from a blob address and frees it on close', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { recordings, media: testMedia() } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'mpc-player');
      await eventually(() => page.getByTestId('recordings-count').innerText(), (text) => text === '3 videos disponibles', 'the three recordings counted');
      assert.deepEqual(await page.getByTestId('recording-name').allInnerTexts(), ['2026-03-01_14-05-00', 'camara_entrada', '2026-02-28_08-00-00']);
      assert.deepEqual(await page.getByTestId('recording-size').allInnerTexts(), ['1.0 MB', '1.0 KB', '1023 B']);
      await page.getByAltText('Video thumbnail').waitFor();
      await eventually(() => page.getByTestId('thumbnail-placeholder').count(), (n) => n === 2, 'two placeholders');
      await kiosk.screenshot('player-01-list');

      await page.getByTestId('recording-card').first().tap();
      const video = page.getByTestId('video-player');
      await video.waitFor();
      const src = await video.getAttribute('src');
      assert.match(src, /^blob:/);
      await eventually(() => video.evaluate((el) => el.readyState), (state) => state >= 1, 'the video metadata loaded');
      assert.ok((await video.evaluate((el) => el.duration)) > 0.5);
      await kiosk.screenshot('player-02-playing');
      await page.getByRole('button', { name: 'Cerrar' }).tap();
      await video.waitFor({ state: 'detached' });
      const stillReadable = await page.evaluate((url) => fetch(url).then(() => true, () => false), src);
      assert.equal(stillReadable, false, 'the object address was released');
      const reads = (await kiosk.callsOf('read_video_file')).map((c) => c.args.filePath);
      assert.deepEqual(reads, ['/home/kiosk/.local/share/io.tarvo.ui/recordings/recording_2026-03-01_14-05-00.mp4']);
    });
  });

  test('an empty file and a refused path show their texts; one recording reads "1 video disponible"', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { recordings: [recordings[1]], media: testMedia() } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'mpc-player');
      await page.getByText('1 video disponible', { exact: true }).waitFor();
      await page.getByTestId('recording-card').tap();
      await page.getByText('El archivo de video está vacío').waitFor();
      await page.getByText('Error al cargar el video').waitFor();
      await kiosk.screenshot('player-03-empty');
      await page.getByRole('button', { name: 'Cerrar' }).tap();
      await kiosk.reject('read_video_file', 'Acceso denegado');
      await page.getByTestId('recording-card').tap();
      await page.getByTestId('video-error').getByText('Acceso denegado', { exact: true }).waitFor();
      await kiosk.screenshot('player-04-refused');
    });
  });

  test('a failed listing shows its notice and the empty list', async () => {
    await withKiosk({ user: OPERADOR, rejections: { list_recordings_fast: 'Error leyendo directorio de grabaciones: denied' } }, async (kiosk) => {
      const { page } = kiosk;
      await openSettings(kiosk, 'mpc-player');
      await notices(page, 'Error').getByText('No se pudieron cargar las grabaciones').waitFor();
      await page.getByText('No hay grabaciones disponibles').waitFor();
      await kiosk.screenshot('player-05-failed');
    });
  });
});
