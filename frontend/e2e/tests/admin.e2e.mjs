// Administration and the debug view in the browser: quick reset, deletions with counts, demo data,
// test users in development mode only, the doors tab, the debug tabs and the scene guard.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';
import { KIOSK_WINDOW } from '../measure.mjs';

after(stopServer);

const OPERADOR = '22222222';
const TECNICO = '33333333';
const REFUSAL = 'Este comando solo está disponible en modo desarrollo (dev_mode: true)';
const notices = (page, title) => page.locator('.mantine-Notification-root').filter({ hasText: title });

// A user directory kept in the page for get_user and create_user.
const directory = (backend) => {
  backend.state.directory = {};
  return {
    get_user: ({ userId }) => {
      const user = backend.state.directory[userId];
      return user ? { success: true, data: user, error: null } : { success: false, data: null, error: 'Usuario no encontrado' };
    },
    create_user: ({ userData }) => {
      if (backend.state.directory[userData.rut]) return { success: false, data: null, error: 'Ya existe un documento con este ID' };
      backend.state.directory[userData.rut] = userData;
      return { success: true, data: userData, error: null };
    },
  };
};

// The dialog's lines once it shows them: it opens after the press, so a read right after the tap
// may find it still empty.
async function dialogLines(dialog, expected) {
  const lines = await eventually(
    () => dialog.getByTestId('deletion-lines').locator('p').allTextContents(),
    (seen) => seen.length >= expected.length,
    'the deletion lines shown',
  );
  assert.deepEqual(lines, expected);
}

async function openAdmin(kiosk, section) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Administración/ }).tap();
  await page.getByRole('heading', { name: 'Administración' }).waitFor();
  if (section) {
    await page.getByRole('button', { name: 'Avanzado' }).tap();
    await page.locator('.mantine-SegmentedControl-label').filter({ hasText: section }).first().tap();
  }
}

describe('administration', () => {
  test('quick reset: the dialog, one reset for a double press, the summary', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { devMode: true } }, async (kiosk) => {
      const { page } = kiosk;
      await openAdmin(kiosk);
      await kiosk.screenshot('admin-01-screen');
      await page.getByRole('button', { name: 'Reseteo Rápido' }).tap();
      const dialog = page.getByRole('dialog', { name: '🔄 Reseteo Rápido' });
      await dialog.getByText('Esta acción eliminará TODOS los datos y creará nuevos').waitFor();
      await kiosk.screenshot('admin-02-reset-dialog');
      await dialog.getByRole('button', { name: 'Sí, resetear' }).evaluate((button) => {
        button.click();
        button.click();
      });
      await notices(page, 'Reseteo rápido completado').getByText(/10 pacientes creados/).waitFor();
      assert.equal((await kiosk.callsOf('quick_reset_database')).length, 1);
    });
  });

  test('deletions: dialog lines, patients before inventory, counts reloaded; a failure stops the sequence; "Limpiar todo"', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { devMode: true } }, async (kiosk) => {
      const { page } = kiosk;
      await openAdmin(kiosk, 'Eliminar');
      await page.getByText('3 registros').waitFor();
      for (const text of ['7 registros', '12 registros', '4 registros']) await page.getByText(text).waitFor();
      await kiosk.screenshot('admin-03-delete');
      await page.getByText('Inventario/Medicamentos', { exact: true }).tap();
      await page.getByText('Pacientes', { exact: true }).tap();
      await page.getByRole('button', { name: 'Eliminar Seleccionados' }).tap();
      const dialog = page.getByRole('dialog', { name: '⚠️ Confirmar eliminación' });
      await dialogLines(dialog, ['• Pacientes (3)', '• Medicamentos/Inventario (4)']);
      await kiosk.screenshot('admin-04-delete-dialog');
      await dialog.getByRole('button', { name: 'Sí, eliminar' }).tap();
      await notices(page, 'Eliminación completada').waitFor();
      const sent = (await kiosk.commandNames()).filter((name) => name.startsWith('delete_all_') || name === 'clean_database');
      assert.deepEqual(sent, ['delete_all_patients', 'delete_all_inventory']);
      await eventually(() => page.getByText('0 registros').count(), (n) => n === 2, 'the counts reloaded');

      await kiosk.reject('delete_all_events', 'Failed to delete events: database is locked');
      await page.getByText('Eventos', { exact: true }).tap();
      await page.getByText('Inventario/Medicamentos', { exact: true }).tap();
      await page.getByRole('button', { name: 'Eliminar Seleccionados' }).tap();
      await dialog.getByRole('button', { name: 'Sí, eliminar' }).tap();
      await notices(page, 'Error').getByText('Failed to delete events: database is locked').waitFor();
      const after = (await kiosk.commandNames()).filter((name) => name.startsWith('delete_all_'));
      assert.deepEqual(after, ['delete_all_patients', 'delete_all_inventory', 'delete_all_events'], 'inventory not deleted after the failure');

      await page.getByText('Limpiar todo').tap();
      await eventually(() => page.getByText('Eventos', { exact: true }).count(), (n) => n === 0, 'the single choices hidden');
      await page.getByRole('button', { name: 'Eliminar Seleccionados' }).tap();
      await dialogLines(dialog, ['• TODO (Pacientes, Eventos, Items de eventos, Inventario/Medicamentos)']);
      await dialog.getByRole('button', { name: 'Sí, eliminar' }).tap();
      await notices(page, 'Limpieza completada').waitFor();
    });
  });

  test('test patients, then test users in development mode: "5 creados", then "5 ya existían"', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { devMode: true }, answers: directory }, async (kiosk) => {
      const { page } = kiosk;
      await openAdmin(kiosk, 'Crear');
      await page.getByRole('button', { name: '10', exact: true }).tap();
      await kiosk.screenshot('admin-05-create-patients');
      await page.getByRole('button', { name: 'Crear Pacientes' }).tap();
      await notices(page, 'Pacientes creados').getByText('Se crearon 10 pacientes de prueba').waitFor();
      assert.deepEqual((await kiosk.callsOf('create_demo_patients')).map((c) => c.args), [{ numPatients: 10 }]);

      await page.locator('.mantine-SegmentedControl-label').filter({ hasText: 'Usuarios' }).tap();
      await page.getByTestId('test-users').getByText('(Operador)').waitFor();
      await kiosk.screenshot('admin-06-test-users');
      await page.getByRole('button', { name: 'Crear Usuarios' }).tap();
      await notices(page, 'Usuarios de prueba').getByText('5 creados', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Crear Usuarios' }).tap();
      await notices(page, 'Usuarios de prueba').getByText('5 ya existían', { exact: true }).waitFor();
      assert.equal((await kiosk.callsOf('create_user')).length, 5);
    });
  });

  test('demo inventory: progress on the page clock, "Completado", back to nothing 2 s later', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { devMode: true }, fakeClock: true, hold: ['create_demo_inventory'] }, async (kiosk) => {
      const { page } = kiosk;
      await openAdmin(kiosk, 'Crear');
      await page.locator('.mantine-SegmentedControl-label').filter({ hasText: 'Medicamentos' }).tap();
      await page.getByText('Seleccionar Puertas (A-D)').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Crear Medicamentos' }).isDisabled(), true);
      await page.getByTestId('door-multiselect').tap();
      await page.getByRole('option', { name: 'Puerta C' }).tap();
      await page.getByRole('option', { name: 'Puerta A' }).tap();
      await page.keyboard.press('Escape');
      await page.getByTestId('chosen-doors').getByText('Puertas seleccionadas: C, A').waitFor();
      await kiosk.screenshot('admin-07-demo-inventory');
      await page.getByRole('button', { name: 'Crear Medicamentos' }).tap();
      await kiosk.waitForHeld('create_demo_inventory');
      await page.clock.runFor(1000);
      const bar = page.getByTestId('inventory-progress').getByRole('progressbar');
      // The page renders what a clock step brought in a task of its own: read it once it is there.
      const progress = (value, what) => eventually(() => bar.getAttribute('aria-valuenow'), (now) => now === value, what);
      await progress('10', 'the ticker at 10');
      await page.getByText('Iniciando creación de inventario...').waitFor();
      await page.clock.runFor(20_000);
      await progress('90', 'the ticker stops at 90');
      await kiosk.screenshot('admin-08-demo-progress');
      await kiosk.release('create_demo_inventory');
      await page.getByText('Completado', { exact: true }).waitFor();
      await progress('100', 'the bar full');
      await notices(page, 'Inventario creado').getByText('Inventario creado en 2 puerta(s)').waitFor();
      await page.clock.runFor(2100);
      await eventually(() => page.getByTestId('inventory-progress').count(), (n) => n === 0, 'the progress reset');
      assert.deepEqual((await kiosk.callsOf('create_demo_inventory')).map((c) => c.args), [{ selectedDoors: ['C', 'A'] }]);
    });
  });

  test('doors tab: three enabled and one placeholder; none enabled is refused; a save reloads the start-up records', async () => {
    await withKiosk({ user: OPERADOR, fakeClock: true, fixtures: { doorConfigs: Array.from({ length: 26 }, (_, i) => ({ door_id: String.fromCharCode(65 + i), enabled: i < 3, board_id: i < 3 ? 1 : 0, lock_number: i < 3 ? i + 1 : 0 })) } }, async (kiosk) => {
      const { page } = kiosk;
      await openAdmin(kiosk, 'Puertas');
      await page.getByTestId('door-card').first().waitFor();
      assert.equal(await page.getByTestId('door-card').count(), 3);
      assert.equal(await page.getByTestId('door-placeholder').count(), 1);
      await kiosk.screenshot('admin-09-doors');
      const flip = (door) => page.getByTestId('door-card').filter({ hasText: `Puerta ${door}` }).locator('.mantine-Switch-track').tap();
      for (const door of ['A', 'B', 'C']) await flip(door);
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await notices(page, 'Advertencia').getByText('Debes habilitar al menos una puerta').waitFor();
      assert.equal((await kiosk.callsOf('update_door_configurations')).length, 0);
      await kiosk.screenshot('admin-10-doors-none');
      await flip('B');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await notices(page, 'Configuración guardada').getByText('Configuración actualizada. 1 puertas habilitadas.').waitFor();
      const before = (await kiosk.callsOf('get_door_configurations')).length;
      await page.clock.runFor(150);
      await notices(page, 'Configuración actualizada').getByText(/Se configuraron 1 puertas/).waitFor();
      assert.equal((await kiosk.callsOf('get_door_configurations')).length, before + 1);
      assert.deepEqual((await kiosk.callsOf('update_door_configurations')).map((c) => c.args), [{ enabledDoors: ['B'] }]);
      await eventually(() => page.getByTestId('door-card').count(), (count) => count === 3, 'the start-up configuration shows again');
      await page.clock.runFor(5200);
      await eventually(() => notices(page, 'Configuración actualizada').count(), (n) => n === 0, 'the notice closed after 5 s');
    });
  });

  test('doors tab: every door off, then one on again: all sixteen stay on the grid with their switches', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK_WINDOW);
      await openAdmin(kiosk, 'Puertas');
      const cards = page.getByTestId('door-card');
      await eventually(() => cards.count(), (n) => n === 4, 'the four enabled doors of the configuration');
      const doorSwitch = (door) => page.getByRole('switch', { name: `Puerta ${door}` });
      const flip = (door) => cards.filter({ hasText: `Puerta ${door}` }).locator('.mantine-Switch-track').tap();
      for (const door of ['A', 'B', 'C', 'D']) await flip(door);
      await eventually(() => cards.count(), (n) => n === 16, 'all doors on the grid with every door off');
      await flip('C');
      const letters = 'ABCDEFGHIJKLMNOP'.split('');
      const expected = letters.map((door) => `${door} ${door === 'C' ? 'on' : 'off'}`);
      // The tap's re-render may land after it returns: look again until C shows on.
      await eventually(
        () => Promise.all(
          letters.map(async (door) => {
            if ((await doorSwitch(door).count()) !== 1) return `${door} missing`;
            return `${door} ${(await doorSwitch(door).isChecked()) ? 'on' : 'off'}`;
          }),
        ),
        (seen) => seen.join() === expected.join(),
        'every door keeps its switch; only C is on',
      );
      assert.equal(await page.getByTestId('door-placeholder').count(), 0);
      await kiosk.screenshot('admin-12-doors-edited');

      await page.getByTestId('door-grid').scrollIntoViewIfNeeded();
      await flip('K');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await notices(page, 'Configuración guardada').waitFor();
      assert.deepEqual((await kiosk.callsOf('update_door_configurations')).map((c) => c.args), [{ enabledDoors: ['C', 'K'] }]);
    });
  });

  test('without development mode: no "Usuarios" tab and the reset shows the back end refusal', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openAdmin(kiosk, 'Crear');
      await kiosk.waitForCalls('is_dev_mode', 2);
      assert.equal(await page.locator('.mantine-SegmentedControl-label').filter({ hasText: 'Usuarios' }).count(), 0);
      await page.getByRole('button', { name: 'Reseteo Rápido' }).tap();
      await page.getByRole('button', { name: 'Sí, resetear' }).tap();
      await notices(page, 'Error en reseteo rápido').getByText(REFUSAL).waitFor();
      await kiosk.screenshot('admin-11-refused');
    });
  });
});

describe('debug view', () => {
  test('each tab; the inventory loads once; the camera test', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { devMode: true } }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Vista de Depuración/ }).tap();
      await page.getByText('Total: 2 productos').waitFor();
      await page.getByText('Fabricante: Laboratorio Chile').waitFor();
      await kiosk.screenshot('debug-01-catalog');
      const tab = (name) => page.locator('.mantine-SegmentedControl-label').filter({ hasText: name }).tap();
      await tab('Inventario');
      await page.getByText('Total: 4 items | Gabinete: CAB-001').waitFor();
      await kiosk.screenshot('debug-02-inventory');
      await tab('Catálogo');
      await tab('Inventario');
      await page.getByText('Total: 4 items | Gabinete: CAB-001').waitFor();
      assert.equal((await kiosk.callsOf('get_cabinet_inventory')).length, 1, 'loaded once');
      await tab('Pacientes');
      await page.getByText('Total: 3 pacientes activos').waitFor();
      await kiosk.screenshot('debug-03-patients');
      await tab('Cámara');
      await page.getByText('Presiona "Buscar Cámaras USB" para comenzar').waitFor();
      await page.getByRole('button', { name: 'Buscar Cámaras USB' }).tap();
      await page.getByText('Cámaras encontradas: 1').waitFor();
      await page.getByRole('button', { name: 'Probar Acceso' }).tap();
      await kiosk.waitForCalls('test_camera');
      assert.deepEqual((await kiosk.callsOf('test_camera')).map((c) => c.args), [{ devicePath: '/dev/video0' }]);
      await kiosk.screenshot('debug-04-camera');
      await kiosk.setFixture('cameras', []);
      await page.getByRole('button', { name: 'Buscar Cámaras USB' }).tap();
      await page.getByTestId('camera-error').getByText('Error al listar cámaras: No se encontraron cámaras USB en /dev/video*').waitFor();
      await tab('MPC Player');
      await page.getByText('Mini Reproductor MPC').waitFor();
      await kiosk.screenshot('debug-05-mpc');
    });
  });

  test('a patient list that is not an array and a catalogue refusal read as the tab says', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { devMode: true, patients: [{ id: 'P', name: 'X', status: 3 }] }, rejections: { get_product_catalog: 'Failed to query products: no such table' } }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Vista de Depuración/ }).tap();
      await page.getByText('Error: Failed to query products: no such table').waitFor();
      await page.locator('.mantine-SegmentedControl-label').filter({ hasText: 'Pacientes' }).tap();
      await page.getByText('Error: Invalid patient data structure').waitFor();
    });
  });
});

describe('scene guard', () => {
  test('a tecnico at "admin" and an operador at "debug-view" without development mode see neither', async () => {
    await withKiosk({ user: TECNICO }, async (kiosk) => {
      const { page } = kiosk;
      await kiosk.hold('navigate_to_scene');
      await kiosk.navigate('admin', null);
      await kiosk.waitForHeld('navigate_to_scene');
      assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args), [{ scene: 'menu' }]);
      assert.equal(await page.getByText('Reseteo Rápido').count(), 0);
      assert.equal((await kiosk.commandNames()).includes('get_door_configurations'), false);
    });
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      assert.equal(await page.getByText('Vista de Depuración').count(), 0, 'no menu item without development mode');
      await kiosk.hold('navigate_to_scene');
      await kiosk.navigate('debug-view', null);
      await kiosk.waitForHeld('navigate_to_scene');
      assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args), [{ scene: 'menu' }]);
      assert.equal((await kiosk.commandNames()).includes('get_product_catalog'), false);
    });
  });
});
