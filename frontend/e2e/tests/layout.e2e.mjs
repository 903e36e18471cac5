// How the screens lay out in the kiosk's 800x600 window: the header tiles, the search fields, the
// dispense review with its footer, and the patient cards.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';
import { KIOSK_WINDOW, box, contrastRatio, disjoint, fieldBoxes, headerTiles, scrolledInto } from '../measure.mjs';

after(stopServer);

const OPERADOR = '22222222';
const TILE = 64;

const inKioskWindow = (options, body) =>
  withKiosk(options, async (kiosk) => {
    await kiosk.page.setViewportSize(KIOSK_WINDOW);
    await body(kiosk);
  });

describe('header tiles', () => {
  const screens = [
    ['settings', 'Configuración'],
    ['camera-settings', 'Seleccionar cámara'],
    ['keyboard-settings', 'Teclado Virtual'],
    ['scanner-test', 'Escáner GS1'],
    ['mpc-player', 'Reproductor MPC'],
    ['fingerprint-settings', 'Gestión de Huellas'],
    ['fingerprint-setup', 'Configurar Huella'],
    ['fingerprint-enroll', 'Enrolar Huella'],
    ['restricted-door-settings', 'Puertas Restringidas'],
    ['router-management', 'Gestión del Router'],
    ['lan-settings', 'Configuración LAN'],
    ['wan-settings', 'Configuración WAN'],
    ['wifi-settings', 'Configuración WiFi'],
    ['users', 'Usuarios'],
    ['users-list', 'Lista de Usuarios'],
    ['user-create', 'Crear Usuario'],
    ['dispense', 'Dispensar Materiales'],
    ['return', 'Devoluciones'],
    ['inventory-management', 'Gestión de Inventario'],
    ['door-detail-A', 'Puerta A'],
  ];

  test(`every header tile is ${TILE} x ${TILE} px, the back tile first`, async () => {
    await inKioskWindow({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      const wrong = [];
      for (const [scene, title] of screens) {
        await kiosk.navigate(scene, null);
        await page.getByRole('heading', { name: title, exact: true }).waitFor();
        const tiles = await headerTiles(page);
        assert.equal(tiles[0]?.label, 'Volver', `${scene}: the header starts with its back tile`);
        for (const tile of tiles) {
          if (tile.width !== TILE || tile.height !== TILE) wrong.push(`${scene} "${tile.label}" ${tile.width}x${tile.height}`);
        }
        await kiosk.screenshot(`layout-header-${scene}`);
      }
      assert.deepEqual(wrong, [], `tiles not ${TILE} x ${TILE}`);
    });
  });
});

describe('search fields', () => {
  const PATIENTS = 'Buscar por nombre, ID o cama...';
  const fields = [
    { what: 'dispense: patients', open: ['Dispensar Material'], placeholder: PATIENTS },
    { what: 'dispense: products', open: ['Dispensar Material', 'Carmen Soto'], placeholder: 'Buscar por producto, SKU o categoría...' },
    { what: 'return: patients', open: ['Devoluciones'], placeholder: PATIENTS },
    { what: 'return: products', open: ['Devoluciones', 'Carmen Soto'], placeholder: 'Buscar por producto o ubicación...' },
  ];

  for (const { what, open, placeholder } of fields) {
    test(`${what}: the magnifier, the text and the clear button do not overlap`, async () => {
      await inKioskWindow({ user: OPERADOR }, async (kiosk) => {
        const { page } = kiosk;
        for (const step of open) await page.getByText(step, { exact: false }).first().tap();
        const field = page.getByPlaceholder(placeholder, { exact: true });
        await field.waitFor();

        const empty = await fieldBoxes(field);
        assert.ok(empty.icon, 'the field shows its magnifier');
        assert.ok(disjoint(empty.icon, empty.text), `icon ${JSON.stringify(empty.icon)} over the placeholder ${JSON.stringify(empty.text)}`);
        assert.ok(empty.icon.right <= empty.text.left, 'the placeholder starts after the icon');
        await kiosk.screenshot(`layout-search-${what.replace(/\W+/g, '-')}`);

        await field.fill('paracetamol ibuprofeno morfina gasa estéril suero');
        const typed = await fieldBoxes(field);
        assert.ok(typed.icon.right <= typed.text.left, 'the typed text starts after the icon');
        assert.ok(typed.control, 'the clear button shows once there is text');
        assert.ok(typed.textArea.right <= typed.control.left, `the text runs under the clear button: ${JSON.stringify(typed)}`);
      });
    });
  }
});

describe('dispense review', () => {
  const PICKS = ['SKU-PARA-500', 'SKU-IBU-400', 'SKU-GASA-10', 'SKU-MORF-10'];

  test('three products show above the footer, which keeps both totals and both buttons; "Volver y Editar" reads at 4.5:1', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Dispensar Material/ }).tap();
      await page.getByText('Carmen Soto').tap();
      // Picked in the tall window, where every card is in sight: a card scrolled to ignores taps
      // for a moment, and the picking is not what this walk is about.
      for (const sku of PICKS) await page.locator(`[data-testid="product-card"][data-sku="${sku}"]`).getByRole('button', { name: 'Añadir' }).tap();
      await page.setViewportSize(KIOSK_WINDOW);
      await page.getByRole('button', { name: /Revisar Dispensación/ }).tap();
      await page.getByText('Confirma las cantidades').waitFor();
      await eventually(() => page.getByTestId('review-entry').count(), (n) => n === PICKS.length, 'every product listed');

      for (const i of [0, 1, 2]) {
        const card = await scrolledInto(page.getByTestId('review-entry').nth(i));
        assert.ok(card.top >= card.areaTop && card.bottom <= card.areaBottom, `card ${i + 1} shown whole: ${JSON.stringify(card)}`);
      }
      const footer = page.getByTestId('review-footer');
      assert.ok((await box(footer)).bottom <= KIOSK_WINDOW.height, 'the footer ends inside the window');
      for (const text of ['Total Productos', 'Total Unidades']) await footer.getByText(text).waitFor();
      const back = footer.getByRole('button', { name: 'Volver y Editar' });
      for (const button of [back, footer.getByRole('button', { name: 'Confirmar Dispensación (4)' })]) {
        const { bottom } = await box(button);
        assert.ok(bottom <= KIOSK_WINDOW.height, 'the button is inside the window');
      }
      await kiosk.screenshot('layout-review-three-cards');

      const ratio = await contrastRatio(back.locator('.mantine-Button-label'));
      assert.ok(ratio >= 4.5, `"Volver y Editar" text contrast ${ratio.toFixed(2)}:1`);
      const [r, g, b] = (await back.evaluate((el) => getComputedStyle(el).backgroundColor)).match(/\d+/g).map(Number);
      assert.ok(Math.min(r, g, b) >= 0xe0 && Math.max(r, g, b) - Math.min(r, g, b) <= 8, `a light grey, not rgb(${r}, ${g}, ${b})`);
    });
  });
});

describe('patient cards', () => {
  test('each card keeps its padding under its last line', async () => {
    await inKioskWindow({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Dispensar Material/ }).tap();
      await page.getByText('Rosa Díaz').waitFor();
      const cards = await page.getByTestId('patient-card').evaluateAll((list) =>
        list.map((card) => {
          const style = getComputedStyle(card);
          const inner = card.getBoundingClientRect().bottom - parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom);
          const last = Math.max(...[...card.querySelectorAll('p')].map((line) => line.getBoundingClientRect().bottom));
          return { name: card.querySelector('.patient-name').textContent, inner, last };
        }),
      );
      assert.equal(cards.length, 3);
      for (const { name, inner, last } of cards) assert.ok(last <= inner + 0.5, `${name}: last line ends at ${last}, the padding starts at ${inner}`);
      await kiosk.screenshot('layout-patient-cards');
    });
  });
});

describe('login keypad', () => {
  /** Every key and the submit button: inside the window, at least 48 px, and the page not scrollable. */
  async function assertWhole(page) {
    // A tapped key shrinks while pressed and eases back over 0.1 s: the keys are read at rest.
    const parts = await eventually(
      () => page.locator('.login-key, .login-submit').evaluateAll((elements) =>
        elements.map((element) => {
          const { top, bottom, left, right, width, height } = element.getBoundingClientRect();
          return { name: element.getAttribute('aria-label') ?? element.textContent.trim(), top, bottom, left, right, width, height };
        }),
      ),
      (read) => read.slice(0, 12).every((k) => k.width === 80 && k.height === 80),
      'the keys at rest, at 5rem',
    );
    assert.equal(parts.length, 13, 'twelve keys and the button');
    const outside = parts.filter((p) => p.top < 0 || p.left < 0 || p.bottom > KIOSK_WINDOW.height || p.right > KIOSK_WINDOW.width);
    assert.deepEqual(outside, [], 'inside the window');
    const keys = parts.slice(0, 12);
    // The 5rem keys fit the kiosk's window.
    assert.deepEqual(keys.filter((k) => k.width !== 80 || k.height !== 80), [], 'keys of 5rem');
    const scroll = await page.evaluate(() => ({ height: document.documentElement.scrollHeight, window: window.innerHeight }));
    assert.ok(scroll.height <= scroll.window, `nothing to scroll: ${JSON.stringify(scroll)}`);
    const entry = await page.getByTestId('id-entry').evaluate((element) => ({ scroll: element.scrollWidth, client: element.clientWidth }));
    assert.ok(entry.scroll <= entry.client, `the typed ID fits its field: ${JSON.stringify(entry)}`);
  }

  test('every key and "Ingresar al Sistema" lie in the window at 5rem, with a ten-character ID and in the error state', async () => {
    await inKioskWindow({ rejections: { authenticate_with_id: 'Usuario no encontrado' } }, async (kiosk) => {
      const { page } = kiosk;
      await page.getByRole('button', { name: /Teclado Numérico/ }).tap();
      await page.getByRole('heading', { name: 'Ingreso' }).waitFor();
      for (const key of '98765432K1') await page.getByRole('button', { name: key, exact: true }).tap();
      await page.getByTestId('id-entry').getByText('98765432K1', { exact: true }).waitFor();
      await assertWhole(page);
      await kiosk.screenshot('layout-login-keypad');
      await page.getByRole('button', { name: 'Ingresar al Sistema' }).tap();
      const [call] = await kiosk.waitForCalls('authenticate_with_id');
      assert.deepEqual(call.args, { userId: '98765432K1' });
      await page.getByText('ID no encontrado. Intenta de nuevo.').waitFor();
      await assertWhole(page);
      await kiosk.screenshot('layout-login-keypad-error');
    });
  });
});
