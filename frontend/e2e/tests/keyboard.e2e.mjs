// The on-screen keyboard at the kiosk's 800x600: every key inside the window, the field being
// typed above the keyboard, and its dialog's primary button in sight (the dialog's own, or the
// keyboard's when the keys cover it).
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import path from 'node:path';
import { INVENTORY, SCREENSHOTS, eventually, inventoryRow, stopServer, withKiosk } from '../harness.mjs';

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

async function closeKeyboard(page) {
  await page.getByRole('button', { name: 'Cerrar teclado' }).tap();
  await page.locator('.keyboard-container').waitFor({ state: 'detached' });
}

/** Waits until every given element lies between the window's top and the keyboard's top. */
async function assertAboveKeyboard(page, what) {
  // The keyboard is read again on every look: a field change can swap its layout, and so its top.
  await eventually(
    async () => ({
      top: await keyboardTop(page),
      boxes: await Promise.all(Object.entries(what).map(async ([name, locator]) => [name, await box(locator)])),
    }),
    ({ top, boxes }) => boxes.every(([, b]) => b.top >= 0 && b.bottom <= top),
    `${Object.keys(what).join(' and ')} above the keyboard top`,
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

// A controlled product: its load asks for the batch and, lowest in the item dialog, the expiry.
const CONTROLLED = [inventoryRow('INV-A-1-1', 'A', '1', '1', 'SKU-MORF', 'Morfina 10 mg', 3, { requires_tracking: true })];

async function openItemDialog(page) {
  await page.getByRole('button', { name: /Gestión de Inventario/ }).tap();
  await page.getByTestId('door-A').tap();
  await page.getByRole('heading', { name: 'Puerta A' }).waitFor();
  await page.getByTestId('position-INV-A-1-1').tap();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Stock Actual').waitFor();
  return { dialog, field: dialog.getByPlaceholder('Fecha Vencimiento (DD-MM-AAAA)') };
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
          return { key: button.getAttribute('aria-label') ?? button.textContent, isKey: button.classList.contains('kb-custom-key'), top, bottom, left, right };
        }),
      );
      // The card may also offer the covered "Conectar" in its header.
      assert.equal(keys.filter((k) => k.key !== 'Conectar').length, 44, 'the 43 keys and the close button');
      const outside = keys.filter((k) => k.top < 0 || k.left < 0 || k.bottom > KIOSK.height || k.right > KIOSK.width);
      assert.deepEqual(outside, [], 'keys outside the window');
      const [fieldBox, cardBox] = [await box(field), await box(card)];
      assert.ok(fieldBox.bottom <= cardBox.top || fieldBox.top >= cardBox.bottom, `the field ${JSON.stringify(fieldBox)} is not under the card ${JSON.stringify(cardBox)}`);
      const short = keys.filter((k) => k.isKey && k.bottom - k.top < 48);
      assert.deepEqual(short, [], 'keys under the 48 px a finger needs');
      // The card's round close button is 44 px, as the standard panel's close button may be.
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

  test('the user form field being typed stays above the keyboard; its lowest one has "Crear Usuario" in reach', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await kiosk.navigate('user-create');
      await page.getByRole('heading', { name: 'Crear Usuario' }).waitFor();
      // The keys cover the fields below the one being typed, so, as for a finger, the keyboard is
      // closed before the next one is tapped: reaching a covered field scrolls the form, and the lift
      // that follows the scroll can move the field out from under the tap.
      for (const [index, label] of ['Nombre', 'Apellido', 'RUT'].entries()) {
        if (index > 0) await closeKeyboard(page);
        const field = page.getByLabel(label, { exact: false }).first();
        await field.tap();
        await eventually(() => field.evaluate((element) => element === document.activeElement), (focused) => focused, `${label} focused by the tap`);
        await assertAboveKeyboard(page, { field });
      }
      await page.locator('.hg-button[data-skbtn="1"]').waitFor({ state: 'detached' });
      await kiosk.screenshot('keyboard-03-user-form-rut');
      // The lowest field: "Crear Usuario" in reach (the keyboard's copy) and pressed while typing.
      await closeKeyboard(page);
      const phone = page.getByLabel('Telefono');
      await phone.tap();
      await keyboardTop(page);
      await page.locator('.hg-button[data-skbtn="{123}"]').tap();
      await page.locator('.hg-button[data-skbtn="9"]').tap();
      await eventually(() => phone.inputValue(), (value) => value === '9', 'typed the phone');
      await kiosk.screenshot('keyboard-06-user-form-phone');
      await pressPrimary(page, page.locator('[data-keyboard-scope]'), 'Crear Usuario');
      // The form checked what it holds: the press reached it.
      await page.getByText('Nombre es requerido').waitFor();
      await page.locator('.keyboard-container').waitFor({ state: 'detached' });
    });
  });

  // While typing a search, the field goes to the top and the first result shows whole between it
  // and the keyboard (a patient's name; a product's name, on two lines here, and its availability);
  // the results stay reachable to the end of the list.
  const LONG_NAME = 'Amoxicilina con ácido clavulánico 875/125 mg';
  for (const [name, open, results, wholes, fixtures] of [
    ['patient', async () => {}, '[data-testid="patient-card"]', ['.patient-name'], {}],
    ['product', async (page) => {
      await page.getByText('Carmen Soto').tap();
      await page.getByText('Selecciona Medicamentos').waitFor();
    }, '[data-testid="product-card"]', ['.product-name', '.product-available'], {
      inventory: [inventoryRow('INV-A-1-0', 'A', '1', '3', 'SKU-AMOX', LONG_NAME, 8), ...INVENTORY],
    }],
  ]) {
    test(`the ${name} search shows its first result whole between the field and the keyboard while typing`, async () => {
      await withKiosk({ user: NURSE, fixtures }, async (kiosk) => {
        const { page } = kiosk;
        await page.setViewportSize(KIOSK);
        await page.getByRole('button', { name: /Dispensar Material/ }).tap();
        await page.getByText('Carmen Soto').waitFor();
        await open(page);
        const field = page.locator('input[data-keyboard-results]');
        await field.tap();
        await page.locator('.hg-button[data-skbtn="a"]').tap();
        await eventually(() => field.inputValue(), (value) => value === 'a', 'typed');
        const card = page.locator(results).first();
        if (name === 'product') {
          const title = card.locator('.product-name');
          // The results follow the typed text: wait for the long name to lead them and wrap.
          await eventually(() => title.textContent(), (text) => text === LONG_NAME, 'the long name first');
          await eventually(() => title.evaluate((element) => element.getBoundingClientRect().height), (height) => height > 30, 'the long name takes two lines');
        }
        await eventually(
          async () => ({
            top: await keyboardTop(page),
            field: await box(field),
            card: await box(card),
            parts: await Promise.all(wholes.map((part) => box(card.locator(part).first()))),
          }),
          (b) => b.field.top >= 0 && b.field.bottom <= b.card.top && b.parts.every((part) => part.top >= b.field.bottom && part.bottom <= b.top),
          `the field at the top and the first ${name} result's ${wholes.join(' and ')} above the keyboard`,
        );
        await kiosk.screenshot(`keyboard-04-${name}-search-results`);
        // The last result can still be scrolled up into the space above the keys.
        const top = await keyboardTop(page);
        const last = page.locator(results).last();
        await eventually(() => last.evaluate((element) => {
          element.scrollIntoView({ block: 'start' });
          return element.getBoundingClientRect().top;
        }), (lastTop) => lastTop + 48 <= top, `the last ${name} result scrolled up above the keyboard`);
      });
    });
  }

  test("the item dialog's expiry field stays above the keyboard", async () => {
    await withKiosk({ user: OPERADOR, fixtures: { inventory: CONTROLLED } }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      const { field } = await openItemDialog(page);
      await field.tap();
      await assertAboveKeyboard(page, { field });
      for (const key of ['{123}', '3', '1']) await page.locator(`.hg-button[data-skbtn="${key}"]`).tap();
      // The day's dash goes in by itself.
      await eventually(() => field.inputValue(), (value) => value === '31-', 'typed in the expiry field');
      await assertAboveKeyboard(page, { field });
      await kiosk.screenshot('keyboard-05-item-dialog-expiry');
    });
  });
});

// Every keyboard variant open over a dialog's lowest field: the dialog's primary button stays in
// sight, its own or the keyboard's copy when the keys cover it, exactly one of them, and a tap on it
// acts without the keyboard being closed first.
const VARIANTS = ['current', 'compact', 'medium', 'full', 'numpad', 'figma'];

async function openInterfaceDialog(kiosk, card, title) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Configuración/ }).tap();
  await page.getByTestId('settings-tile-router').tap();
  await page.getByTestId(`router-card-${card}`).tap();
  await page.getByTestId('interface-cards').waitFor();
  await page.getByRole('button', { name: 'Editar' }).tap();
  return page.getByRole('dialog', { name: title });
}

const DIALOGS = [
  {
    name: 'lan',
    primary: 'Guardar',
    async open(kiosk) {
      const dialog = await openInterfaceDialog(kiosk, 'lan', 'Editar configuración LAN');
      return { dialog, field: dialog.getByLabel('Máscara de red') };
    },
    async acted(kiosk) {
      const [call] = await kiosk.waitForCalls('update_interface_config');
      assert.equal(call.args.configData.data.netmask, '255.255.255.0');
    },
  },
  {
    name: 'wan',
    primary: 'Guardar',
    async open(kiosk) {
      const dialog = await openInterfaceDialog(kiosk, 'wan', 'Editar configuración WAN');
      await dialog.getByLabel('Gateway IPv4').waitFor();
      return { dialog, field: dialog.getByRole('textbox', { name: 'Agregar servidor DNS' }) };
    },
    async acted(kiosk) {
      const [call] = await kiosk.waitForCalls('update_interface_config');
      assert.equal(call.args.configData.data.proto, 'static');
    },
  },
  {
    name: 'item',
    primary: 'Confirmar y Cargar',
    fixtures: { inventory: CONTROLLED },
    open: (kiosk) => openItemDialog(kiosk.page),
    async acted(kiosk) {
      await kiosk.page.getByRole('button', { name: 'Ver Carrito (1)' }).waitFor();
    },
  },
];

/**
 * The buttons named `name` that a finger can reach: inside the window, and a tap at their top, middle
 * and bottom lands on them (not on the keyboard, nor outside the dialog's scrolled part).
 */
function reachable(page, name) {
  return page.evaluate((label) =>
    [...document.querySelectorAll('button')]
      .filter((button) => button.textContent.trim() === label)
      .map((button) => {
        const { top, bottom, left, right } = button.getBoundingClientRect();
        const x = (left + right) / 2;
        const lands = [top + 2, (top + bottom) / 2, bottom - 2].every((y) => button.contains(document.elementFromPoint(x, y)));
        return { inKeyboard: Boolean(button.closest('.keyboard-container')), top, bottom, reachable: top >= 0 && bottom <= window.innerHeight && lands };
      })
      .filter((button) => button.reachable), name);
}

describe('a dialog\'s primary button with the keyboard open at 800x600', () => {
  for (const dialogCase of DIALOGS) {
    for (const variant of VARIANTS) {
      test(`${dialogCase.name} dialog, ${variant} keyboard: "${dialogCase.primary}" in sight and pressed while typing`, async () => {
        await withKiosk({ user: OPERADOR, fixtures: dialogCase.fixtures }, async (kiosk) => {
          const { page } = kiosk;
          await useVariant(kiosk, variant, OPERADOR);
          const { dialog, field } = await dialogCase.open(kiosk);
          await field.tap();
          const panel = page.locator('.keyboard-container');
          await panel.waitFor();
          await eventually(() => panel.evaluate((element) => getComputedStyle(element).visibility), (v) => v === 'visible', 'the keyboard placed');
          await panel.evaluate((element) => Promise.all(element.getAnimations().map((animation) => animation.finished)));
          await assertAboveKeyboardOrCard(page, field);
          const [shown] = await eventually(() => reachable(page, dialogCase.primary), (list) => list.length === 1, `one "${dialogCase.primary}" in reach`);
          await kiosk.screenshot(`keyboard-1${DIALOGS.indexOf(dialogCase)}-${dialogCase.name}-dialog-${variant}`);
          const button = (shown.inKeyboard ? panel : dialog).getByRole('button', { name: dialogCase.primary, exact: true });
          await button.tap();
          await dialogCase.acted(kiosk);
          // The dialog went with its field, and the keyboard with them.
          await panel.waitFor({ state: 'detached' });
        });
      });
    }
  }
});

/** The field is in the window and not under the keyboard (a bottom panel or the large card). */
async function assertAboveKeyboardOrCard(page, field) {
  await eventually(
    async () => ({ field: await box(field), keyboard: await box(page.locator('.keyboard-container')) }),
    (b) => b.field.top >= 0 && b.field.bottom <= KIOSK.height && (b.field.bottom <= b.keyboard.top || b.field.top >= b.keyboard.bottom),
    'the field in the window, off the keyboard',
  );
}

const CART_KEY = 'inventory-management-cart';
const MORFINA = CONTROLLED[0];
const CART_SIZES = [
  { width: 720, height: 600 },
  { width: 800, height: 600 },
  { width: 1024, height: 600 },
  { width: 1280, height: 800 },
];

/** A stored cart of one controlled load of two, its expiry given and its batch still missing. */
async function seedControlledLoad(kiosk) {
  const { page } = kiosk;
  await page.evaluate(([key, row]) => {
    const entry = {
      type: 'load',
      inventory_id: row.id,
      product_name: row.product_name,
      door: row.door,
      shelf: row.shelf,
      position_range: row.position_range,
      unit_type: row.unit_type ?? '',
      requires_tracking: true,
      current_stock: row.stock,
      quantity_to_add: 2,
      expiry_date: new Date(2030, 11, 31).getTime(),
      added_at: 1,
    };
    localStorage.setItem(key, JSON.stringify([[row.id, entry]]));
  }, [CART_KEY, MORFINA]);
  await page.reload();
  await kiosk.login(OPERADOR);
  await page.getByText('Menú Principal').waitFor();
}

describe('the cart review with the keyboard open over its batch field', () => {
  for (const size of CART_SIZES) {
    test(`${size.width}x${size.height}: "Ejecutar (2)" in reach and pressed while typing the batch`, async () => {
      await withKiosk({ user: OPERADOR, fixtures: { inventory: CONTROLLED } }, async (kiosk) => {
        const { page } = kiosk;
        await page.setViewportSize(size);
        await seedControlledLoad(kiosk);
        await kiosk.navigate('inventory-management-cart');
        await page.getByText('Revisar Operaciones (1)').waitFor();
        const field = page.getByRole('textbox', { name: `Número de Lote ${MORFINA.product_name}` });
        await field.tap();
        await keyboardTop(page);
        for (const char of 'lote') await page.locator(`.hg-button[data-skbtn="${char}"]`).tap();
        await eventually(() => field.inputValue(), (value) => value === 'lote', 'the batch typed');
        await assertAboveKeyboard(page, { field });
        if (size.width === 800) await kiosk.screenshot('keyboard-20-cart-review-batch-800x600');
        await pressPrimary(page, page.locator('[data-keyboard-scope]'), 'Ejecutar (2)');
        const [call] = await kiosk.waitForCalls('load_inventory');
        assert.deepEqual(call.args.request.items, [
          { inventory_id: MORFINA.id, quantity: 2, batch_number: 'lote', expiry_date: Math.floor((await page.evaluate(() => new Date(2030, 11, 31).getTime())) / 1000) },
        ]);
        // The commit's door dialog is not left under the keys.
        await page.locator('.keyboard-container').waitFor({ state: 'detached' });
        await page.getByRole('dialog').getByText('Carga en Progreso').waitFor();
        if (size.width === 800) await kiosk.screenshot('keyboard-21-cart-review-committed-800x600');
      });
    });
  }
});

// Each variant's own keys: the standard keyboard's and the numeric pad's "-" are used, the others
// give digits only and the field puts the dashes in.
const EXPIRY_KEYS = {
  current: ['{123}', '3', '1', '-', '1', '2', '-', '2', '0', '3', '0'],
  compact: [...'31122030'],
  medium: [...'31122030'],
  full: [...'31122030'],
  numpad: ['3', '1', '-', '1', '2', '-', '2', '0', '3', '0'],
  figma: [...'31122030'],
};

/** Presses one key of the open keyboard, whichever variant it is. */
async function pressKey(page, variant, key) {
  if (variant === 'current') return page.locator(`.hg-button[data-skbtn="${key}"]`).tap();
  return page.locator('.keyboard-container').getByRole('button', { name: key, exact: true }).tap();
}

/**
 * Presses the primary button of a dialog or screen part (`owner`) where a finger reaches it, exactly
 * one of its own and the keyboard's copy.
 */
async function pressPrimary(page, owner, name) {
  const [shown] = await eventually(() => reachable(page, name), (list) => list.length === 1, `one "${name}" in reach`);
  await (shown.inKeyboard ? page.locator('.keyboard-container') : owner).getByRole('button', { name, exact: true }).tap();
}

const storedCart = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '[]'), CART_KEY);

describe("the item dialog's expiry typed on each keyboard at 800x600", () => {
  for (const [variant, keys] of Object.entries(EXPIRY_KEYS)) {
    test(`${variant}: 31-12-2030 typed and saved with the entry`, async () => {
      await withKiosk({ user: OPERADOR, fixtures: { inventory: CONTROLLED } }, async (kiosk) => {
        const { page } = kiosk;
        await useVariant(kiosk, variant, OPERADOR);
        const { dialog, field } = await openItemDialog(page);
        await field.tap();
        await page.locator('.keyboard-container').waitFor();
        for (const key of keys) await pressKey(page, variant, key);
        await eventually(() => field.inputValue(), (value) => value === '31-12-2030', 'the expiry typed');
        await kiosk.screenshot(`keyboard-3${Object.keys(EXPIRY_KEYS).indexOf(variant)}-item-expiry-${variant}`);
        await pressPrimary(page, dialog, 'Confirmar y Cargar');
        await page.getByRole('button', { name: 'Ver Carrito (1)' }).waitFor();
        const [[, entry]] = await storedCart(page);
        assert.equal(entry.expiry_date, await page.evaluate(() => new Date(2030, 11, 31).getTime()));
      });
    });
  }
});

test('an expiry the item dialog cannot keep says why beside the field and makes no entry', async () => {
  await withKiosk({ user: OPERADOR, fixtures: { inventory: CONTROLLED } }, async (kiosk) => {
    const { page } = kiosk;
    await useVariant(kiosk, 'medium', OPERADOR);
    const { dialog, field } = await openItemDialog(page);
    const reason = dialog.locator('.mantine-InputWrapper-error');
    for (const [keys, typed, why, name] of [
      ['31022030', '31-02-2030', 'Esa fecha no existe en el calendario', 'calendar'],
      ['311220', '31-12-20', 'Escriba la fecha como DD-MM-AAAA', 'unfinished'],
      ['01012020', '01-01-2020', 'La fecha de vencimiento no puede ser en el pasado', 'past'],
    ]) {
      await field.tap();
      await page.locator('.keyboard-container').waitFor();
      await pressKey(page, 'medium', 'Borrar');
      for (const key of keys) await pressKey(page, 'medium', key);
      await eventually(() => field.inputValue(), (value) => value === typed, `typed ${typed}`);
      await pressPrimary(page, dialog, 'Confirmar y Cargar');
      await eventually(() => reason.textContent(), (text) => text === why, `the reason for ${typed}`);
      await assertAboveKeyboard(page, { field, reason });
      // Not scrolled out of the dialog either: a look at its middle finds it.
      await eventually(() => reason.evaluate((element) => {
        const { top, bottom, left, right } = element.getBoundingClientRect();
        return element.contains(document.elementFromPoint((left + right) / 2, (top + bottom) / 2));
      }), (seen) => seen, `the reason for ${typed} in sight`);
      await kiosk.screenshot(`keyboard-40-item-expiry-refused-${name}`);
      assert.equal(await dialog.isVisible(), true, 'the dialog stays');
      assert.deepEqual(await storedCart(page), [], 'no entry made');
    }
  });
});
