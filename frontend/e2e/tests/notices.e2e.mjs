// Notices at the kiosk's 800x600: an operation shows one notice at a time, its outcome last, and a
// notice never takes a tap meant for the control under it.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const OPERADOR = '22222222';
const KIOSK = { width: 800, height: 600 };
const NOTICE = '.mantine-Notification-root';

/** Records, in the page, the largest number of notices on screen at once and every title shown. */
function watchNotices(page) {
  return page.evaluate((selector) => {
    const seen = { most: 0, titles: [] };
    window.__notices__ = seen;
    const look = () => {
      const shown = [...document.querySelectorAll(selector)];
      seen.most = Math.max(seen.most, shown.length);
      for (const notice of shown) {
        const title = notice.querySelector('.mantine-Notification-title')?.textContent ?? '';
        if (seen.titles.at(-1) !== title) seen.titles.push(title);
      }
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
  }, NOTICE);
}

const watched = (page) => page.evaluate(() => window.__notices__);

describe('notices at 800x600', () => {
  test('a dispense shows one notice at a time and ends on its outcome', async () => {
    await withKiosk({ user: NURSE }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await page.getByRole('button', { name: /Dispensar Material/ }).tap();
      await page.getByText('Carmen Soto').waitFor();
      await eventually(() => kiosk.callsOf('get_selected_camera'), (calls) => calls.some((c) => c.outcome !== 'pending'), 'camera read');
      await watchNotices(page);
      await page.getByText('Carmen Soto').tap();
      const card = page.locator('[data-testid="product-card"][data-sku="SKU-PARA-500"]');
      await card.getByRole('button', { name: 'Añadir' }).tap();
      await page.getByRole('button', { name: /Revisar Dispensación/ }).tap();
      await page.getByRole('button', { name: /Confirmar Dispensación/ }).tap();
      await page.getByText('Dispensación en Curso').waitFor();
      await kiosk.screenshot('notices-01-dispense-doors');
      await kiosk.doorReport({ door: 'A', state: 'open' });
      await kiosk.doorReport({ door: 'A', state: 'close' });
      await page.getByRole('button', { name: 'Confirmar y Finalizar' }).tap();
      await page.getByText('1 productos dispensados a Carmen Soto').waitFor();
      await kiosk.screenshot('notices-02-dispense-outcome');
      const seen = await watched(page);
      assert.equal(seen.most, 1, `one notice at a time; titles seen: ${seen.titles.join(' | ')}`);
      assert.ok(seen.titles.length >= 4, `the flow's steps each shown: ${seen.titles.join(' | ')}`);
      assert.equal(await page.locator(NOTICE).count(), 1);
      await page.locator(NOTICE).getByText('1 productos dispensados a Carmen Soto').waitFor();
    });
  });

  test('a tap on "Guardar selección" under a notice reaches the button; the close button still closes the notice', async () => {
    // Enough cameras that the save button sits low, where the notices are.
    const cameras = ['Integrated Camera', 'USB Cam', 'Puerta Cam', 'Pasillo Cam'].map((name, i) => ({ device_path: `/dev/video${2 * i}`, name, available: true }));
    const fixtures = { selectedCamera: null, cameras };
    await withKiosk({ user: OPERADOR, fixtures }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await page.getByRole('button', { name: /Configuración/ }).tap();
      await page.getByTestId('settings-tile-camera').tap();
      const notice = page.locator(NOTICE).filter({ hasText: 'Cámara no configurada' });
      await notice.waitFor();
      await page.getByText('Integrated Camera').tap();
      const save = page.getByRole('button', { name: 'Guardar selección' });
      await eventually(() => save.isEnabled(), Boolean, 'a camera chosen');
      const [n, b] = await Promise.all([notice.boundingBox(), save.boundingBox()]);
      const left = Math.max(n.x, b.x);
      const right = Math.min(n.x + n.width, b.x + b.width);
      const top = Math.max(n.y, b.y);
      const bottom = Math.min(n.y + n.height, b.y + b.height);
      assert.ok(left < right && top < bottom, `the notice ${JSON.stringify(n)} lies over the button ${JSON.stringify(b)}`);
      await kiosk.screenshot('notices-03-over-save');
      await page.touchscreen.tap((left + right) / 2, (top + bottom) / 2);
      await kiosk.waitForCalls('set_selected_camera');
      assert.deepEqual((await kiosk.callsOf('set_selected_camera')).map((c) => c.args), [{ devicePath: '/dev/video0' }]);

      const saved = page.locator(NOTICE).filter({ hasText: 'Cámara configurada' });
      await saved.waitFor();
      await saved.getByRole('button').tap();
      await saved.waitFor({ state: 'detached' });
    });
  });
});
