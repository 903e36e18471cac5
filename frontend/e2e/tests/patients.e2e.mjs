// The patient list at the kiosk's 800x600: the floating "Paciente Temporal" button over no card's
// control, and a last dispensation older than a week read as a whole date.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { PATIENTS, eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const NURSE = '11111111';
const KIOSK = { width: 800, height: 600 };
const DAY = 86_400;

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('no patient card, scrolled to either end, has its control under the floating button; an old last dispensation reads dd-mm-yyyy', async () => {
  const now = Math.floor(Date.now() / 1000);
  // 10 days back at noon, so the local date does not depend on the hour the test runs.
  const old = new Date((now - 10 * DAY) * 1000);
  old.setHours(12, 0, 0, 0);
  const patients = [
    ...PATIENTS.map((patient, n) => (n === 0 ? { ...patient, last_dispensation: Math.floor(old.getTime() / 1000) } : patient)),
    ...['Ana Rojas', 'Pedro Vera', 'Marta Lagos'].map((name, n) => ({ ...PATIENTS[1], id: `P-10${n}`, name })),
  ];
  await withKiosk({ user: NURSE, fixtures: { patients } }, async (kiosk) => {
    const { page } = kiosk;
    await page.setViewportSize(KIOSK);
    await page.getByRole('button', { name: /Dispensar Material/ }).tap();
    await page.getByText('Carmen Soto').waitFor();
    const fab = page.getByRole('button', { name: 'Paciente Temporal' });
    await fab.waitFor();
    const expected = [old.getDate(), old.getMonth() + 1].map((part) => String(part).padStart(2, '0')).join('-') + `-${old.getFullYear()}`;
    await page.getByTestId('patient-card').filter({ hasText: 'Carmen Soto' }).getByText(expected).waitFor();

    for (const end of ['start', 'end']) {
      const seen = await page.evaluate((where) => {
        const cards = [...document.querySelectorAll('[data-testid="patient-card"]')];
        cards[where === 'start' ? 0 : cards.length - 1].scrollIntoView({ block: where });
        const fabBox = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Paciente Temporal')).getBoundingClientRect();
        const list = cards[0].parentElement.getBoundingClientRect();
        // The part of each card's chevron the list shows.
        const chevrons = cards.map((card) => {
          const icon = [...card.querySelectorAll('svg')].at(-1).getBoundingClientRect();
          const top = Math.max(icon.top, list.top);
          const bottom = Math.min(icon.bottom, list.bottom);
          return bottom > top ? { top, bottom, left: icon.left, right: icon.right } : null;
        });
        const box = ({ top, bottom, left, right }) => ({ top, bottom, left, right });
        return { fab: box(fabBox), chevrons };
      }, end);
      const covered = seen.chevrons.filter((chevron) => chevron && overlaps(chevron, seen.fab));
      assert.deepEqual(covered, [], `chevrons under the button, list scrolled to its ${end}`);
    }
    await eventually(() => fab.isVisible(), Boolean, 'the button');
    await kiosk.screenshot('patients-01-list-and-temporal-button');
  });
});
