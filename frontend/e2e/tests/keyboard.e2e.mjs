// The on-screen keyboard at the kiosk's 800x600: every key inside the window, and the field being
// typed (with its dialog's primary button) above the keyboard.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import path from 'node:path';
import { SCREENSHOTS, eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const OPERADOR = '22222222';
const KIOSK = { width: 800, height: 600 };

const box = (locator) => locator.evaluate((element) => {
  const { top, bottom, left, right } = element.getBoundingClientRect();
  return { top, bottom, left, right };
});

/** The keyboard's top edge once its slide-in has ended. */
async function keyboardTop(page) {
  const panel = page.locator('.keyboard-container');
  await panel.waitFor();
  await panel.evaluate((element) => Promise.all(element.getAnimations().map((animation) => animation.finished)));
  return (await box(panel)).top;
}

/** Waits until every given element lies between the window's top and the keyboard's top. */
async function assertAboveKeyboard(page, what) {
  const top = await keyboardTop(page);
  await eventually(
    async () => Promise.all(Object.entries(what).map(async ([name, locator]) => [name, await box(locator)])),
    (boxes) => boxes.every(([, b]) => b.top >= 0 && b.bottom <= top),
    `${Object.keys(what).join(' and ')} above the keyboard top (${top})`,
  );
}

async function useVariant(kiosk, variant, user) {
  const { page } = kiosk;
  await page.setViewportSize(KIOSK);
  await page.evaluate((name) => localStorage.setItem('keyboardVariant', name), variant);
  await page.reload();
  await kiosk.login(user);
  await page.getByText('Menú Principal').waitFor();
}

async function openJoinDialog(kiosk) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Configuración/ }).tap();
  await page.getByTestId('settings-tile-router').tap();
  await page.getByTestId('router-card-wifi').tap();
  await page.getByRole('button', { name: 'Escanear' }).tap();
  await page.getByTestId('wifi-network').filter({ hasText: 'Sala3-Staff' }).tap();
  const dialog = page.getByRole('dialog', { name: 'Conectar a WiFi' });
  return { dialog, field: dialog.getByLabel('Contraseña'), connect: dialog.getByRole('button', { name: 'Conectar' }) };
}

describe('keyboard at 800x600', () => {
  test('the large card opens where its keys fit: every key inside the window, the field not under it', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await useVariant(kiosk, 'figma', OPERADOR);
      const { field } = await openJoinDialog(kiosk);
      const card = page.locator('.keyboard-container');
      await card.waitFor();
      await eventually(() => card.evaluate((element) => getComputedStyle(element).visibility), (v) => v === 'visible', 'the card placed');
      await card.evaluate((element) => Promise.all(element.getAnimations().map((animation) => animation.finished)));
      const keys = await card.locator('button').evaluateAll((buttons) =>
        buttons.map((button) => {
          const { top, bottom, left, right } = button.getBoundingClientRect();
          return { key: button.getAttribute('aria-label') ?? button.textContent, top, bottom, left, right };
        }),
      );
      assert.equal(keys.length, 44, 'the 43 keys and the close button');
      const outside = keys.filter((k) => k.top < 0 || k.left < 0 || k.bottom > KIOSK.height || k.right > KIOSK.width);
      assert.deepEqual(outside, [], 'keys outside the window');
      const [fieldBox, cardBox] = [await box(field), await box(card)];
      assert.ok(fieldBox.bottom <= cardBox.top || fieldBox.top >= cardBox.bottom, `the field ${JSON.stringify(fieldBox)} is not under the card ${JSON.stringify(cardBox)}`);
      // The card's keys are 7vh, 42 px at this height, below the touch check's 48: a plain picture.
      await page.screenshot({ path: path.join(SCREENSHOTS, 'keyboard-01-figma-wifi-password.png') });
      for (const char of 'clave') await card.getByRole('button', { name: char, exact: true }).tap();
      await eventually(() => field.inputValue(), (value) => value === 'clave', 'typed on the card');
    });
  });

  test('the standard keyboard keeps the Wi-Fi password and "Conectar" above it, and comes back on a tap after Enter', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      const { dialog, field, connect } = await openJoinDialog(kiosk);
      await assertAboveKeyboard(page, { field, connect });
      const keyHeight = await page.locator('.hg-button[data-skbtn="q"]').evaluate((element) => element.getBoundingClientRect().height);
      assert.equal(Math.round(keyHeight), 96, 'keys keep their 16vh');
      for (const char of 'clave') await page.locator(`.hg-button[data-skbtn="${char}"]`).tap();
      await eventually(() => field.inputValue(), (value) => value === 'clave', 'typed password');
      await kiosk.screenshot('keyboard-02-standard-wifi-password');

      await page.locator('.hg-button[data-skbtn="{enter}"]').tap();
      await page.locator('.keyboard-container').waitFor({ state: 'detached' });
      assert.equal(await field.evaluate((element) => element === document.activeElement), true, 'the field keeps the focus');
      await field.tap();
      await assertAboveKeyboard(page, { field, connect });
      await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
      await page.locator('.keyboard-container').waitFor({ state: 'detached' });
      await eventually(() => box(dialog.locator('xpath=ancestor-or-self::*[contains(@class,"mantine-Modal-content")]').first()), (b) => b.bottom <= KIOSK.height, 'the dialog back in place');
      await connect.tap();
      await kiosk.waitForCalls('connect_wifi');
    });
  });

  test('the user form field being typed stays above the keyboard', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await kiosk.navigate('user-create');
      await page.getByRole('heading', { name: 'Crear Usuario' }).waitFor();
      for (const label of ['Nombre', 'Apellido', 'RUT']) {
        const field = page.getByLabel(label, { exact: false }).first();
        await field.tap();
        await assertAboveKeyboard(page, { field });
      }
      await page.locator('.hg-button[data-skbtn="1"]').waitFor({ state: 'detached' });
      await kiosk.screenshot('keyboard-03-user-form-rut');
    });
  });

  test('the patient search field stays above the keyboard while typing', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await page.getByRole('button', { name: /Dispensar Material/ }).tap();
      await page.getByText('Carmen Soto').waitFor();
      const field = page.getByRole('textbox').first();
      await field.tap();
      for (const char of 'carmen') await page.locator(`.hg-button[data-skbtn="${char}"]`).tap();
      await assertAboveKeyboard(page, { field });
      await kiosk.screenshot('keyboard-04-patient-search');
    });
  });
});
