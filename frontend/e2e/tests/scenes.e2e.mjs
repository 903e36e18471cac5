// Scene routing in the browser: scenes the user may not see.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { USERS, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const cases = [
  { id: '33333333', scene: 'settings', target: 'menu' },
  { id: '33333333', scene: 'admin', target: 'menu' },
  { id: null, scene: 'dashboard', target: 'main' },
];
for (const { id, scene, target } of cases) {
  const who = id ? USERS[id].profile : 'nobody';
  test(`${who} sent to "${scene}" sees nothing and is sent to "${target}"`, async () => {
    await withKiosk({ user: id ?? undefined }, async (kiosk) => {
      const { page } = kiosk;
      // Held, so the empty screen stays until the test lets the navigation through.
      await kiosk.hold('navigate_to_scene');
      await kiosk.navigate(scene, null);
      await kiosk.waitForHeld('navigate_to_scene');
      assert.deepEqual((await kiosk.callsOf('navigate_to_scene')).map((c) => c.args), [{ scene: target }]);
      assert.equal((await page.locator('#root').innerText()).trim(), '', 'the guarded scene shows nothing');
      await kiosk.screenshot(`guard-${who}-${scene}`);

      await kiosk.release('navigate_to_scene');
      if (target === 'menu') await page.getByText('Menú Principal').waitFor();
      else await page.getByRole('button', { name: /Teclado Numérico/ }).waitFor();
    });
  });
}
