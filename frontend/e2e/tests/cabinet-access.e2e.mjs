// Cabinet access in the browser: the greeting, the door reports and the 15 s countdown.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';

/** The back end answers open_cabinet by unlocking and showing cabinet access (the menu has no item for it). */
async function openCabinet(kiosk) {
  await kiosk.page.evaluate(() => window.__TARVO_IPC__.invoke('open_cabinet', {}));
  await kiosk.page.getByText('Acceso al Gabinete').waitFor();
}

const clears = async (kiosk) => (await kiosk.callsOf('clear_user_session')).length;

test('a close report starts one countdown; a second close starts none; at 100 % one clear_user_session and the login', async () => {
  await withKiosk({ user: NURSE, fakeClock: true }, async (kiosk) => {
    const { page } = kiosk;
    await openCabinet(kiosk);
    await page.getByText('¡Bienvenido, Ana Pérez!').waitFor();
    await page.getByText('Ya puedes abrir la puerta del gabinete.').waitFor();
    await eventually(() => kiosk.listenerCount('door-sensor-event'), (n) => n >= 1, 'following the door');
    await kiosk.screenshot('cabinet-01-greeting');
    assert.equal((await kiosk.state()).cabinetUnlocks, 1);

    await kiosk.doorReport({ door: 'C', state: 'open' });
    await page.getByText('No olvides cerrar la puerta cuando termines.').waitFor();
    await kiosk.screenshot('cabinet-02-door-opened');
    await kiosk.doorReport({ door: null, state: 'close' });
    await page.getByText('¡Muchas gracias, Ana Pérez!').waitFor();
    await page.clock.runFor(7_500);
    await page.getByText('50% completado').waitFor();
    await kiosk.screenshot('cabinet-03-countdown');
    await kiosk.doorReport({ door: 'A', state: 'close' });
    await page.clock.runFor(7_400);
    assert.equal(await clears(kiosk), 0);
    await page.clock.runFor(200);
    await page.getByRole('button', { name: /Teclado Numérico/ }).waitFor();
    await page.clock.runFor(20_000);
    assert.equal(await clears(kiosk), 1);
    assert.equal(await kiosk.currentUser(), null);
  });
});

test('a close without an open report goes straight to the countdown; leaving mid-countdown cancels it', async () => {
  await withKiosk({ user: { _id: '44444444', name: '', profile: 'enfermera' }, fakeClock: true }, async (kiosk) => {
    const { page } = kiosk;
    await openCabinet(kiosk);
    await page.getByText('¡Bienvenido, Usuario!').waitFor();
    await eventually(() => kiosk.listenerCount('door-sensor-event'), (n) => n >= 1, 'following the door');
    await kiosk.doorReport({ door: 'B', state: 'close', message: 'door_closed' });
    await page.clock.runFor(1_000);
    assert.equal(await page.getByText('¡Bienvenido, Usuario!').isVisible(), true, 'other messages change nothing');
    await kiosk.doorReport({ door: 'B', state: 'close' });
    await page.getByText('¡Muchas gracias, Usuario!').waitFor();
    await page.clock.runFor(3_000);
    await kiosk.navigate('menu', null);
    await page.getByText('Menú Principal').waitFor();
    await page.clock.runFor(30_000);
    assert.equal(await clears(kiosk), 0);
    assert.deepEqual(await kiosk.callsOf('navigate_to_scene'), []);
    await kiosk.screenshot('cabinet-04-left-mid-countdown');
  });
});
