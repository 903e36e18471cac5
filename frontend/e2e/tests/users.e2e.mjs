// Users administration in the browser: the list in each of its states, a user created and edited
// through the on-screen keyboard, the refusal after a door close ended the session, and the guard.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { USERS, eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const OPERADOR = '22222222';
const OLGA = { ...USERS[OPERADOR], _id: '123456785', rut: '123456785', name: 'Olga', last_name: 'Ruiz', email: 'olga@hospital.cl', phone: '+56 9 1111 2222' };
const DIRECTORY = [
  OLGA,
  { _id: '76543216', rut: '76543216', name: 'Tomás', second_name: 'Ignacio', last_name: null, profile: 'tecnico', has_restricted_medication_access: true },
  { _id: 'sin-nombre', name: null, last_name: null, profile: 'auditor' },
];

/** Types `text` on the on-screen keyboard, switching between its letter and number layouts. */
async function typeOnKeyboard(page, text) {
  const key = (name) => page.locator(`.hg-button[data-skbtn="${name}"]`).first();
  let numbers = false;
  for (const char of text) {
    const digit = /[0-9\-+@.]/.test(char);
    if (char !== ' ' && digit !== numbers) {
      await key(digit ? '{123}' : '{abc}').tap();
      numbers = digit;
    }
    await key(char === ' ' ? '{space}' : char).tap();
  }
}

/** Taps the screen's title, which puts the on-screen keyboard away. */
async function closeKeyboard(page) {
  await page.getByRole('heading').first().tap();
  await page.locator('.keyboard-container').waitFor({ state: 'hidden' });
}

const lines = (text) => text.split('\n').filter((line) => line !== '');

async function openList(kiosk) {
  await kiosk.navigate('users-list');
  await kiosk.page.getByRole('heading', { name: 'Lista de Usuarios' }).waitFor();
}

async function fill(page, label, text) {
  await page.getByLabel(label, { exact: false }).first().tap();
  await typeOnKeyboard(page, text);
}

describe('users list', () => {
  test('loading, a refused listing with "Reintentar", then the cards in the order received', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { directory: { success: false, data: null, error: 'CouchDB error: 503 Service Unavailable' } }, hold: ['get_all_users'] }, async (kiosk) => {
      const { page } = kiosk;
      await openList(kiosk);
      await kiosk.waitForHeld('get_all_users');
      await page.getByTestId('user-placeholder').first().waitFor();
      assert.equal(await page.getByTestId('user-placeholder').count(), 4);
      await kiosk.screenshot('users-01-list-loading');
      await kiosk.unhold('get_all_users');
      await kiosk.release('get_all_users');
      await page.getByText('CouchDB error: 503 Service Unavailable').waitFor();
      await kiosk.screenshot('users-02-list-error');
      await kiosk.setFixture('directory', DIRECTORY);
      await kiosk.reject('get_all_users', 'network down', 1);
      await page.getByRole('button', { name: 'Reintentar' }).tap();
      await page.getByText('Failed to load users from database').waitFor();
      await page.getByRole('button', { name: 'Reintentar' }).tap();
      await page.getByTestId('user-card').nth(2).waitFor();
    });
  });

  test('cards: initials, "??", the list label and "DESCONOCIDO", "Controlado", the id; an empty directory', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { directory: DIRECTORY } }, async (kiosk) => {
      const { page } = kiosk;
      await openList(kiosk);
      await page.getByTestId('user-card').nth(2).waitFor();
      const cards = (await page.getByTestId('user-card').allInnerTexts()).map(lines);
      assert.deepEqual(cards, [
        ['OR', 'Olga Ruiz', 'OPERADOR', 'ID: 123456785', 'olga@hospital.cl', '+56 9 1111 2222', 'Editar', 'Huella'],
        ['TI', 'Tomás Ignacio', 'TÉCNICO', 'CONTROLADO', 'ID: 76543216', 'Editar', 'Huella'],
        ['??', 'DESCONOCIDO', 'ID: sin-nombre', 'Editar', 'Huella'],
      ]);
      await kiosk.screenshot('users-03-list-cards');
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByText('Menú Principal').waitFor();
    });
    await withKiosk({ user: OPERADOR, fixtures: { directory: [] } }, async (kiosk) => {
      await openList(kiosk);
      await kiosk.page.getByText('No hay usuarios registrados').waitFor();
      await kiosk.screenshot('users-04-list-empty');
    });
  });

  test('the users menu leads to the list and the form', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await kiosk.navigate('users');
      await page.getByRole('heading', { name: 'Usuarios' }).waitFor();
      await kiosk.screenshot('users-05-menu');
      await page.getByRole('button', { name: 'Crear Nuevo Usuario' }).tap();
      await page.getByRole('heading', { name: 'Crear Usuario' }).waitFor();
    });
  });
});

describe('user form', () => {
  test('created through the on-screen keyboard: field messages, a taken RUT, then success; edited with the RUT disabled yet sent', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { directory: [OLGA] } }, async (kiosk) => {
      const { page } = kiosk;
      await openList(kiosk);
      await page.getByTestId('user-card').first().waitFor();
      await kiosk.navigate('user-create');
      await page.getByRole('heading', { name: 'Crear Usuario' }).waitFor();
      await page.getByRole('button', { name: 'Crear Usuario' }).tap();
      await page.getByText('Corrige los errores marcados en el formulario').waitFor();
      for (const text of ['Nombre es requerido', 'Apellido es requerido', 'RUT es requerido']) await page.getByText(text).waitFor();
      await kiosk.screenshot('users-06-create-messages');
      assert.equal((await kiosk.commandNames()).includes('create_user'), false);

      await fill(page, 'Nombre', 'eva');
      await fill(page, 'Apellido', 'soto');
      await fill(page, 'RUT', '12.345.678-5');
      await page.getByText('RUT (12.345.678-5)').waitFor();
      await kiosk.screenshot('users-07-create-keyboard');
      await closeKeyboard(page);
      await page.getByRole('button', { name: 'Crear Usuario' }).tap();
      await page.getByText('Ya existe un documento con este ID').waitFor();
      await kiosk.screenshot('users-08-create-taken');

      await page.getByLabel('RUT', { exact: false }).first().tap();
      for (let i = 0; i < 12; i += 1) await page.locator('.hg-button[data-skbtn="{bksp}"]').first().tap();
      await typeOnKeyboard(page, '7654321-6');
      await page.getByText('RUT (7.654.321-6)').waitFor();
      await closeKeyboard(page);
      await page.getByRole('button', { name: 'Crear Usuario' }).tap();
      await page.getByRole('heading', { name: 'Lista de Usuarios' }).waitFor();
      await page.getByTestId('user-card').nth(1).waitFor();
      await kiosk.screenshot('users-09-created');
      const created = (await kiosk.callsOf('create_user')).at(-1).args.userData;
      assert.deepEqual(created, { name: 'eva', second_name: '', last_name: 'soto', rut: '76543216', profile: 'tecnico', has_restricted_medication_access: false, email: '', phone: '' });

      await page.getByTestId('user-card').nth(1).getByRole('button', { name: 'Editar' }).tap();
      await page.getByRole('heading', { name: 'Editar: eva soto' }).waitFor();
      assert.equal(await page.getByLabel('RUT', { exact: false }).first().isDisabled(), true);
      await fill(page, 'Segundo Nombre', 'maria');
      await closeKeyboard(page);
      await page.getByText('Operador', { exact: true }).tap();
      await kiosk.screenshot('users-10-edit');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await page.getByRole('heading', { name: 'Lista de Usuarios' }).waitFor();
      const [update] = await kiosk.callsOf('update_user');
      assert.equal(update.args.userId, '76543216');
      assert.equal(update.args.userData.rut, '76543216');
      assert.equal(update.args.userData.second_name, 'maria');
      assert.equal(update.args.userData.profile, 'operador');
      const stored = (await kiosk.state()).directory;
      assert.deepEqual(stored.map((u) => [u._id, u.name, u.second_name ?? null, u.profile]), [
        ['123456785', 'Olga', null, 'operador'],
        ['76543216', 'eva', 'maria', 'operador'],
      ]);
    });
  });

  test('after a door close ends the session, saving the open form shows the refusal', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { directory: [OLGA] } }, async (kiosk) => {
      const { page } = kiosk;
      await openList(kiosk);
      await page.getByRole('button', { name: 'Editar' }).tap();
      await page.getByRole('heading', { name: 'Editar: Olga Ruiz' }).waitFor();
      await kiosk.doorReport({ door: 'B', state: 'close' });
      await eventually(() => kiosk.currentUser(), (user) => user === null, 'the session ended');
      await page.getByRole('button', { name: 'Guardar Cambios' }).tap();
      await page.getByTestId('save-error').getByText('Se requiere una sesión de operador activa').waitFor();
      await kiosk.screenshot('users-11-session-refusal');
      assert.equal((await kiosk.callsOf('update_user'))[0].outcome, 'rejected');
      assert.equal((await kiosk.state()).directory[0].updated_at, undefined);
    });
  });
});

describe('guard', () => {
  for (const scene of ['users-list', 'dashboard']) {
    test(`a tecnico sent to "${scene}" sees nothing and the page asks for the menu`, async () => {
      await withKiosk({ user: '33333333' }, async (kiosk) => {
        const { page } = kiosk;
        await kiosk.hold('navigate_to_scene');
        await kiosk.navigate(scene, null);
        await kiosk.waitForHeld('navigate_to_scene');
        assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args), [{ scene: 'menu' }]);
        const names = await kiosk.commandNames();
        assert.equal(names.includes('get_all_users') || names.includes('get_dashboard_summary'), false, 'no screen mounted');
        await kiosk.release('navigate_to_scene');
        await page.getByText('Menú Principal').waitFor();
      });
    });
  }
});
