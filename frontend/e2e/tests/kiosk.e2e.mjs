// The touch interface in a real browser against the built page, with a fake back end.
// Vitest leaves these alone: the file name does not end in .test.*, and they need the built page.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { USERS, eventually, stopServer, withKiosk } from '../harness.mjs';

async function typeId(page, id) {
  for (const key of id) await page.getByRole('button', { name: key, exact: true }).tap();
}

async function loginById(kiosk, id) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Teclado Numérico/ }).tap();
  await page.getByRole('heading', { name: 'Ingreso' }).waitFor();
  await typeId(page, id);
  await page.getByTestId('id-entry').getByText(id, { exact: true }).waitFor();
}

const menuCards = (page) => page.locator('.menu-card .menu-card-title').allTextContents();
const menuTiles = (page) => page.locator('.menu-tile p').allTextContents();

after(stopServer);

describe('login by ID', () => {
  const cases = [
    { id: '11111111', cards: ['Dispensar Material', 'Devoluciones'], tiles: [] },
    { id: '22222222', cards: ['Dispensar Material', 'Devoluciones', 'Gestión de Inventario'], tiles: ['Administración', 'Configuración'] },
  ];
  for (const { id, cards, tiles } of cases) {
    const user = USERS[id];
    test(`the keypad logs in ${user.profile} ${user.name} and shows the menu of that profile`, async () => {
      await withKiosk({}, async (kiosk) => {
        const { page } = kiosk;
        await page.getByRole('heading', { name: 'Sistema Dorivaza' }).waitFor();
        await page.getByText('Gestión de Medicamentos').waitFor();
        await page.getByRole('button', { name: /Huella Digital/ }).waitFor();
        await kiosk.screenshot('01-login');

        await loginById(kiosk, id);
        await kiosk.screenshot(`02-id-keypad-${user.profile}`);
        await page.getByRole('button', { name: 'Ingresar al Sistema' }).tap();

        await page.getByText('Menú Principal').waitFor();
        await page.locator('.menu-user-chip').getByText(user.name, { exact: true }).waitFor();
        await page.getByRole('button', { name: /Cerrar Sesión/ }).waitFor();
        // The items depend on the answer of is_dev_mode, and the menu draws it only after it has
        // answered: look until they show what the profile gets.
        await eventually(() => kiosk.callsOf('is_dev_mode'), (calls) => calls.some((c) => c.outcome !== 'pending'), 'is_dev_mode answered');
        await eventually(() => menuCards(page), (seen) => seen.join('|') === cards.join('|'), `the cards of ${user.profile}`);
        await eventually(() => menuTiles(page), (seen) => seen.join('|') === tiles.join('|'), `the tiles of ${user.profile}`);
        await kiosk.screenshot(`03-menu-${user.profile}`);

        assert.deepEqual((await kiosk.callsOf('authenticate_with_id')).map((c) => c.args), [{ userId: id }]);
        // The back end chose the menu; the page asked for no scene of its own.
        assert.deepEqual(await kiosk.callsOf('navigate_to_scene'), []);
      });
    });
  }
});

test('a fingerprint identification greets the user and switches the reader off 1000 ms later', async () => {
  await withKiosk({ fakeClock: true }, async (kiosk) => {
    const { page } = kiosk;
    const user = USERS['11111111'];
    await page.getByRole('button', { name: /Huella Digital/ }).tap();
    await page.getByRole('heading', { name: 'Autenticación' }).waitFor();
    await page.getByText('Coloque su dedo en el lector').waitFor();
    // The view follows reader events only once the first state query has answered.
    await eventually(() => kiosk.listenerCount('fingerprint-state-changed'), (n) => n === 1, 'subscribed to the reader');
    await eventually(
      () => kiosk.callsOf('enable_fingerprint_reader'),
      (calls) => calls.length === 1 && calls[0].outcome === 'resolved',
      'reader switched on',
    );
    await kiosk.screenshot('04-fingerprint-waiting');

    await kiosk.emitFingerprint('touched', null);
    await page.getByText('Dedo detectado...').waitFor();
    await kiosk.emitFingerprint('identified', user);
    await page.getByText('¡Usuario identificado!').waitFor();
    await page.getByText(`Bienvenido, ${user.name}`).waitFor();
    await kiosk.screenshot('05-fingerprint-identified');

    await page.clock.runFor(999);
    assert.deepEqual(await kiosk.callsOf('disable_fingerprint_reader'), [], 'switched off before 1000 ms');
    await page.clock.runFor(1);
    const tail = await eventually(
      async () => (await kiosk.commandNames()).filter((name) => name === 'disable_fingerprint_reader' || name === 'reset_fingerprint_state'),
      (names) => names.length === 2,
      'reader switched off and reset',
    );
    assert.deepEqual(tail, ['disable_fingerprint_reader', 'reset_fingerprint_state']);
    await page.getByText('Coloque su dedo en el lector').waitFor();

    // The back end's login pipeline then shows the menu of the identified user.
    await kiosk.navigate('menu', user);
    await page.getByText('Menú Principal').waitFor();
    await page.locator('.menu-user-chip').getByText(user.name, { exact: true }).waitFor();
  });
});

test('a rejected login by ID shows the keypad\'s own text and stays on the login screen', async () => {
  await withKiosk({}, async (kiosk) => {
    const { page } = kiosk;
    await loginById(kiosk, '99');
    await page.getByRole('button', { name: 'Ingresar al Sistema' }).tap();
    await page.getByRole('alert').getByText('ID no encontrado. Intenta de nuevo.', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Intentar de Nuevo' }).waitFor();
    assert.equal(await page.getByText('Usuario no encontrado').count(), 0, 'the back end\'s text is not shown');
    const [call] = await kiosk.callsOf('authenticate_with_id');
    assert.deepEqual([call.args, call.outcome], [{ userId: '99' }, 'rejected']);
    await kiosk.screenshot('06-login-rejected');

    await page.getByRole('button', { name: 'Intentar de Nuevo' }).tap();
    await page.getByTestId('id-entry').getByText('ID de usuario', { exact: true }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
  });
});

test('logout passes through the feedback screen back to the login screen', async () => {
  await withKiosk({}, async (kiosk) => {
    const { page } = kiosk;
    await loginById(kiosk, '22222222');
    await page.getByRole('button', { name: 'Ingresar al Sistema' }).tap();
    await page.getByText('Menú Principal').waitFor();

    await page.getByRole('button', { name: /Cerrar Sesión/ }).tap();
    await page.getByRole('heading', { name: '¡Gracias por usar nuestro sistema!' }).waitFor();
    await page.getByRole('img', { name: 'Código QR de la encuesta de satisfacción' }).waitFor();
    assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args), [{ scene: 'feedback-screen' }]);
    assert.deepEqual(await kiosk.callsOf('clear_user_session'), [], 'the session ends only on continue');
    await kiosk.screenshot('07-feedback');

    await page.getByRole('button', { name: /Continuar al Inicio/ }).tap();
    await page.getByRole('button', { name: /Teclado Numérico/ }).waitFor();
    await page.getByText('Gestión de Medicamentos').waitFor();
    const names = (await kiosk.commandNames()).filter((name) => name === 'clear_user_session' || name === 'navigate_to_scene');
    assert.deepEqual(names, ['navigate_to_scene', 'clear_user_session', 'navigate_to_scene']);
    assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).at(-1).args, { scene: 'main' });
    await kiosk.screenshot('08-login-after-logout');
  });
});
