// The fingerprint reader screens in the browser: management of the reader service, the USB
// adapter's permissions and the enrolment, against the scripted back end.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { USERS, eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const OPERADOR = '22222222';
const DEVICE = 'usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0';

async function openReaderSettings(kiosk) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Configuración/ }).tap();
  await page.getByTestId('settings-tile-fingerprint').tap();
  await page.getByRole('heading', { name: 'Gestión de Huellas' }).waitFor();
}

describe('reader management', () => {
  test('a stopped service offers "Iniciar Huella", keeps enrol and delete inert, and starts after 2000 ms', async () => {
    await withKiosk({ user: OPERADOR, fakeClock: true, fixtures: { fingerprintProcess: 'stopped' } }, async (kiosk) => {
      const { page } = kiosk;
      await openReaderSettings(kiosk);
      const card = page.getByTestId('card-process');
      await card.getByText('Detenido').waitFor();
      await card.getByText('Iniciar Huella').waitFor();
      await page.getByTestId('card-enroll').getByText('Sistema de huellas no disponible').waitFor();
      await kiosk.screenshot('fingerprint-01-stopped');
      // Dimmed cards take the touch and do nothing.
      await page.getByTestId('card-enroll').tap({ force: true });
      await page.getByTestId('card-delete').tap({ force: true });
      assert.equal(await page.getByText('Confirmar Eliminación').count(), 0);
      assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args.scene), ['settings', 'fingerprint-settings']);

      await card.tap();
      await kiosk.waitForCalls('control_fingerprint_process');
      await page.clock.runFor(1900);
      assert.equal((await kiosk.callsOf('get_fingerprint_process_status')).length, 1, 'no read before 2000 ms');
      await page.clock.runFor(200);
      await kiosk.waitForCalls('get_fingerprint_process_status', 2);
      await kiosk.waitForCalls('force_fingerprint_status_check', 2);
      await card.getByText('En línea').waitFor();
      await card.getByText('Reiniciar Huella').waitFor();
      await kiosk.screenshot('fingerprint-02-online');
    });
  });

  test('delete all: the dialog, the command, and the confirmation notice at the top right', async () => {
    await withKiosk({ user: OPERADOR, hold: ['delete_all_fingerprints'] }, async (kiosk) => {
      const { page } = kiosk;
      await openReaderSettings(kiosk);
      await page.getByTestId('card-delete').getByText('Borrar huellas almacenadas').waitFor();
      await page.getByTestId('card-delete').tap();
      await page.getByText('Esta acción no se puede deshacer.', { exact: false }).waitFor();
      await kiosk.screenshot('fingerprint-03-delete-dialog');
      await page.getByRole('button', { name: 'Eliminar Todo' }).tap();
      await page.getByRole('button', { name: 'Eliminar Todo' }).tap({ force: true }).catch(() => {});
      await kiosk.waitForHeld('delete_all_fingerprints');
      await page.getByText('Eliminando...').waitFor();
      assert.equal((await kiosk.callsOf('delete_all_fingerprints')).length, 1, 'one command for two presses');
      await kiosk.release('delete_all_fingerprints');
      await page.getByText('Confirmar Eliminación').waitFor({ state: 'detached' });
      await kiosk.emit('fingerprint-delete-success', { success: true, message: 'ok', timestamp: 0 });
      const notice = page.locator('.mantine-Notification-root').filter({ hasText: 'Huellas Eliminadas' });
      await notice.getByText('Todas las huellas dactilares han sido eliminadas exitosamente.').waitFor();
      const box = await notice.boundingBox();
      assert.ok(box.x + box.width > 700 && box.y < 200, `the notice sits at the top right: ${JSON.stringify(box)}`);
      await kiosk.screenshot('fingerprint-04-deleted');
    });
  });
});

describe('USB setup', () => {
  test('"Dar permisos" reaches "Configurado"; a refusal offers "Reintentar"; "Actualizar Dispositivos" resets', async () => {
    const fixtures = { usbDevices: [DEVICE, 'usb-FTDI_Other-if00-port0'] };
    await withKiosk({ user: OPERADOR, fixtures }, async (kiosk) => {
      const { page } = kiosk;
      await openReaderSettings(kiosk);
      await page.getByTestId('card-setup').tap();
      await page.getByText('Dispositivos USB FTDI').waitFor();
      const devices = page.getByTestId('usb-device');
      await devices.first().waitFor();
      await kiosk.screenshot('fingerprint-05-setup');
      await devices.nth(0).getByRole('button', { name: 'Dar permisos' }).tap();
      await devices.nth(0).getByText('Configurado', { exact: true }).waitFor();
      await devices.nth(0).getByText(`Permissions set successfully for /dev/serial/by-id/${DEVICE}`).waitFor();
      await kiosk.setFixture('permissionError', 'Failed to set permissions: chmod: Operation not permitted');
      await devices.nth(1).getByRole('button', { name: 'Dar permisos' }).tap();
      await devices.nth(1).getByRole('button', { name: 'Reintentar' }).waitFor();
      await devices.nth(1).getByText('Failed to set permissions: chmod: Operation not permitted').waitFor();
      await kiosk.screenshot('fingerprint-06-setup-statuses');
      assert.deepEqual((await kiosk.callsOf('set_fingerprint_permissions')).map((c) => c.args), [{ deviceName: DEVICE }, { deviceName: 'usb-FTDI_Other-if00-port0' }]);
      await page.getByRole('button', { name: 'Actualizar Dispositivos' }).tap();
      await kiosk.waitForCalls('list_usb_devices', 2);
      await eventually(() => page.getByRole('button', { name: 'Dar permisos' }).count(), (n) => n === 2, 'both devices available again');
    });
  });

  test('without the serial folder the listing failure shows in the red box', async () => {
    const text = 'Failed to read devices directory: No such file or directory (os error 2)';
    await withKiosk({ user: OPERADOR, fixtures: { usbDevices: text } }, async (kiosk) => {
      const { page } = kiosk;
      await openReaderSettings(kiosk);
      await page.getByTestId('card-setup').tap();
      await page.getByTestId('setup-error').getByText(text).waitFor();
      assert.equal(await page.getByText('No se encontraron dispositivos').count(), 0);
      await kiosk.screenshot('fingerprint-07-setup-error');
    });
  });
});

describe('enrolment', () => {
  const olga = USERS[OPERADOR];

  async function openEnrolment(kiosk) {
    await openReaderSettings(kiosk);
    await kiosk.page.getByTestId('card-enroll').tap();
    await kiosk.page.getByText('Enrolando huella para:').waitFor();
  }

  async function start(kiosk, screenshot) {
    const { page } = kiosk;
    await page.getByRole('button', { name: 'Iniciar Enrolamiento' }).tap();
    await page.getByText('¿Reemplazar huella existente?').waitFor();
    if (screenshot) await kiosk.screenshot(screenshot);
    await page.getByRole('button', { name: 'Reemplazar' }).tap();
    await kiosk.waitForCalls('start_fingerprint_enroll');
  }

  test('three steps to success for the logged-in user, then a test with the reader on and off', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openEnrolment(kiosk);
      await page.getByText(olga.name, { exact: true }).waitFor();
      await kiosk.screenshot('enroll-01-idle');
      await start(kiosk, 'enroll-02-replace-dialog');
      assert.deepEqual((await kiosk.callsOf('start_fingerprint_enroll')).map((c) => c.args), [{ userRut: olga._id }]);
      const status = page.getByTestId('enroll-status');
      await status.getByText('Coloca tu dedo en el lector...').waitFor();
      await kiosk.emit('fingerprint-enroll-step', { step: 1 });
      await kiosk.emit('fingerprint-enroll-step', { step: 2 });
      await status.getByText('Levanta el dedo y vuelve a colocarlo...').waitFor();
      await kiosk.screenshot('enroll-03-step2');
      await kiosk.emit('fingerprint-enroll-step', { step: 3 });
      await kiosk.emit('fingerprint-enroll-success', { ok: true });
      await status.getByText('¡Huella enrolada exitosamente!').waitFor();
      await kiosk.screenshot('enroll-04-success');
      await page.getByRole('button', { name: 'Probar Huella' }).tap();
      await kiosk.waitForCalls('enable_fingerprint_reader');
      await page.getByTestId('enroll-test').getByText('Coloca el dedo en el lector para verificar...').waitFor();
      await kiosk.emitFingerprint('identified', olga);
      await page.getByTestId('enroll-test').getByText(`✅ Identificado: ${olga.name}`).waitFor();
      await kiosk.waitForCalls('disable_fingerprint_reader');
      await kiosk.screenshot('enroll-05-tested');
    });
  });

  test('an "ALREADY" error offers "Identificar Propietario", which switches the reader on', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openEnrolment(kiosk);
      await start(kiosk);
      await kiosk.emit('fingerprint-enroll-error', { error: 'Fingerprint ALREADY enrolled' });
      await page.getByText('Esta huella ya esta registrada. Usa "Identificar Propietario" para ver a quien pertenece.').waitFor();
      await kiosk.screenshot('enroll-06-duplicate');
      await page.getByRole('button', { name: 'Identificar Propietario' }).tap();
      await kiosk.waitForCalls('enable_fingerprint_reader');
      await kiosk.emitFingerprint('identified', USERS['11111111']);
      await page.getByTestId('enroll-identify').getByText('Huella registrada para: Ana Pérez').waitFor();
      await kiosk.screenshot('enroll-07-owner');
    });
  });

  test('a refused start shows the error with "Reintentar"', async () => {
    await withKiosk({ user: OPERADOR, rejections: { start_fingerprint_enroll: 'Failed to start enroll: MQTT publish failed' } }, async (kiosk) => {
      const { page } = kiosk;
      await openEnrolment(kiosk);
      await start(kiosk);
      await page.getByTestId('enroll-status').getByText('Failed to start enroll: MQTT publish failed').waitFor();
      await page.getByRole('button', { name: 'Reintentar' }).waitFor();
      await kiosk.screenshot('enroll-08-start-refused');
    });
  });

  const leaves = [
    { how: 'the back tile', leave: (kiosk) => kiosk.page.getByRole('button', { name: 'Volver' }).first().tap(), scene: 'Gestión de Huellas' },
    { how: 'the log-out button', leave: (kiosk) => kiosk.page.getByRole('button', { name: 'Cerrar sesión' }).tap(), scene: '¡Gracias por usar nuestro sistema!' },
    { how: 'a navigation event (a fingerprint login)', leave: (kiosk) => kiosk.navigate('menu', USERS['11111111']), scene: 'Menú Principal' },
  ];
  for (const { how, leave, scene } of leaves) {
    test(`leaving at step 2 by ${how} sends one cancel`, async () => {
      await withKiosk({ user: OPERADOR }, async (kiosk) => {
        const { page } = kiosk;
        await openEnrolment(kiosk);
        await start(kiosk);
        await kiosk.emit('fingerprint-enroll-step', { step: 2 });
        await page.getByTestId('enroll-status').getByText('Levanta el dedo y vuelve a colocarlo...').waitFor();
        await leave(kiosk);
        await page.getByText(scene).first().waitFor();
        await kiosk.waitForCalls('cancel_fingerprint_enroll');
        await new Promise((resolve) => setTimeout(resolve, 300));
        assert.equal((await kiosk.callsOf('cancel_fingerprint_enroll')).length, 1);
        assert.equal((await kiosk.state()).fingerprint.enrolling, null);
      });
    });
  }
});
