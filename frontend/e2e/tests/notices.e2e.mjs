// Notices at the kiosk's 800x600: an operation shows one notice at a time, its outcome last and
// nothing of it after; notices of one title take one place; and a notice never takes a tap meant
// for the control under it.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { coveredByCloseButtons, eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const OPERADOR = '22222222';
const KIOSK = { width: 800, height: 600 };
const NOTICE = '.mantine-Notification-root';

/**
 * Records, in the page, the largest number of notices on screen at once, and every title in the
 * order shown (a title shown again after another counts again).
 */
function watchNotices(page) {
  return page.evaluate((selector) => {
    const seen = { most: 0, titles: [], mostOf: {} };
    window.__notices__ = seen;
    let shownBefore = [];
    const look = () => {
      const shown = [...document.querySelectorAll(selector)].map((notice) => notice.querySelector('.mantine-Notification-title')?.textContent ?? '');
      seen.most = Math.max(seen.most, shown.length);
      for (const title of shown) {
        seen.mostOf[title] = Math.max(seen.mostOf[title] ?? 0, shown.filter((t) => t === title).length);
        if (!shownBefore.includes(title)) seen.titles.push(title);
      }
      shownBefore = shown;
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
  }, NOTICE);
}

const watched = (page) => page.evaluate(() => window.__notices__);

/** Taps the centre of `button`, where a finger aims, while the notice `notice` is on screen. */
async function tapCentreUnder(kiosk, button, notice, shot) {
  const [n, b] = await Promise.all([notice.boundingBox(), button.boundingBox()]);
  assert.ok(n && b && n.y < b.y + b.height && b.y < n.y + n.height, `the notice ${JSON.stringify(n)} beside the button ${JSON.stringify(b)}`);
  assert.deepEqual(await coveredByCloseButtons(kiosk.page), []);
  await kiosk.screenshot(shot);
  await kiosk.page.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
}

describe('notices at 800x600', () => {
  test("a dispense shows one notice at a time, its outcome last: nothing of the flow after it", async () => {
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
      const outcome = page.locator(NOTICE).filter({ hasText: '1 productos dispensados a Carmen Soto' });
      await outcome.waitFor();
      await kiosk.screenshot('notices-02-dispense-outcome');
      await kiosk.waitForCalls('associate_video_to_event');
      // The outcome closes by itself after its 5 s; what the flow still had to say would show then.
      await outcome.waitFor({ state: 'detached', timeout: 15_000 });
      const seen = await watched(page);
      const titles = seen.titles.join(' | ');
      assert.equal(seen.most, 1, `one notice at a time; titles seen: ${titles}`);
      assert.ok(seen.titles.includes('Video asociado al evento'), `the flow's steps each shown: ${titles}`);
      assert.equal(seen.titles.at(-1), 'Dispensación Exitosa', `the outcome last: ${titles}`);
      assert.equal(await page.locator(NOTICE).count(), 0);
      await kiosk.screenshot('notices-03-dispense-after-outcome');
    });
  });

  test('a tap at the centre of "Guardar selección" under a notice saves the camera; the close button still closes it', async () => {
    // Enough cameras that the save button sits low, where the notices are.
    const cameras = ['Integrated Camera', 'USB Cam', 'Puerta Cam', 'Pasillo Cam'].map((name, i) => ({ device_path: `/dev/video${2 * i}`, name, available: true }));
    await withKiosk({ user: OPERADOR, fixtures: { selectedCamera: null, cameras } }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await page.getByRole('button', { name: /Configuración/ }).tap();
      await page.getByTestId('settings-tile-camera').tap();
      const notice = page.locator(NOTICE).filter({ hasText: 'Cámara no configurada' });
      await notice.waitFor();
      await page.getByText('Integrated Camera').tap();
      const save = page.getByRole('button', { name: 'Guardar selección' });
      await eventually(() => save.isEnabled(), Boolean, 'a camera chosen');
      await tapCentreUnder(kiosk, save, notice, 'notices-04-camera-save-under-notice');
      await kiosk.waitForCalls('set_selected_camera');
      assert.deepEqual((await kiosk.callsOf('set_selected_camera')).map((c) => c.args), [{ devicePath: '/dev/video0' }]);

      const saved = page.locator(NOTICE).filter({ hasText: 'Cámara configurada' });
      await saved.waitFor();
      await kiosk.screenshot('notices-05-camera-saved');
      await saved.getByRole('button').tap();
      await saved.waitFor({ state: 'detached' });
    });
  });

  test('a tap at the centre of "Guardar Cambios" under a notice saves the restricted doors', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { cabinetConfig: { restricted_door_ids: ['A', 'B'] } } }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await page.getByRole('button', { name: /Configuración/ }).tap();
      await page.getByTestId('settings-tile-restricted-door').tap();
      await page.getByTestId('saved-doors').getByText('Puerta B').waitFor();
      const save = page.getByRole('button', { name: 'Guardar Cambios' });
      await save.tap();
      const unchanged = page.locator(NOTICE).filter({ hasText: 'Sin cambios' });
      await unchanged.waitFor();
      await page.getByRole('button', { name: 'Quitar Puerta A' }).tap();
      // Scrolled as far as it goes, the button sits low, level with the notice.
      await save.evaluate((button) => button.scrollIntoView({ block: 'end' }));
      await tapCentreUnder(kiosk, save, unchanged, 'notices-06-doors-save-under-notice');
      await kiosk.waitForCalls('set_restricted_door_ids');
      assert.deepEqual((await kiosk.callsOf('set_restricted_door_ids')).map((c) => c.args), [{ doorIds: ['B'] }]);
      await page.locator(NOTICE).filter({ hasText: 'Puertas restringidas actualizadas: Puerta B.' }).waitFor();
      await kiosk.screenshot('notices-07-doors-saved');
    });
  });

  test("ten fast scans take one notice's place, and the next screen's save shows its notice at once", async () => {
    const GTIN = '10614141543219';
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await page.setViewportSize(KIOSK);
      await page.getByRole('button', { name: /Configuración/ }).tap();
      await page.getByTestId('settings-tile-scanner-test').tap();
      await page.getByText('💡 Instrucciones:').waitFor();
      await watchNotices(page);
      await page.evaluate((gtin) => {
        for (let n = 0; n < 10; n++) window.simulateScan(`]d201${gtin}10LOTE${n}\u001d17271231`);
      }, GTIN);
      await page.getByText('📋 Historial (10)').waitFor();
      const scanned = page.locator(NOTICE).filter({ hasText: '✅ Código escaneado' });
      await scanned.first().waitFor();
      assert.equal(await scanned.count(), 1);
      await kiosk.screenshot('notices-08-scan-burst');

      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByTestId('settings-tile-restricted-door').tap();
      const save = page.getByRole('button', { name: 'Guardar Cambios' });
      await save.waitFor();
      // In the page: when the save was touched and when its notice first showed.
      await page.evaluate((selector) => {
        const times = {};
        window.__saveTimes__ = times;
        const button = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Guardar Cambios');
        button.addEventListener('pointerdown', () => (times.touched ??= performance.now()), { capture: true });
        new MutationObserver(() => {
          const shown = [...document.querySelectorAll(selector)].some((n) => n.textContent.includes('Sin cambios'));
          if (shown) times.shown ??= performance.now();
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      }, NOTICE);
      await save.tap();
      await page.locator(NOTICE).filter({ hasText: 'Sin cambios' }).waitFor();
      await kiosk.screenshot('notices-09-save-after-burst');
      const times = await page.evaluate(() => window.__saveTimes__);
      const seen = await watched(page);
      assert.equal(seen.mostOf['✅ Código escaneado'], 1, `one scan notice at a time: ${JSON.stringify(seen)}`);
      assert.ok(times.shown - times.touched < 500, `"Sin cambios" shown ${Math.round(times.shown - times.touched)} ms after the tap`);
    });
  });
});
