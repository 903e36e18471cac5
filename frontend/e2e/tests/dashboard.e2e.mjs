// The dashboard and its drill-down screens in the browser, on the page clock (2026-03-02 09:31)
// in a fixed time zone, so "today", the peak hour and the relative times are exact.
process.env.TZ = 'America/Santiago';
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { USERS, eventually, inventoryRow, stopServer, withKiosk } from '../harness.mjs';
import { testMedia } from '../media.mjs';

after(stopServer);

const TIMEZONE = 'America/Santiago';
const OPERADOR = '22222222';
const at = (hour, minute = 0, day = 2) => Math.floor(new Date(2026, 2, day, hour, minute).getTime() / 1000);
const VIDEO = 'recording_2026-03-02_12-20-00.mp4';

const tx = (id, event_type, user_id, timestamp, items, fields = {}) => ({
  id, event_type, user_id, patient_id: null, patient_name: null, timestamp, notes: null, items, video_filename: null, ...fields,
});
const TRANSACTIONS = [
  tx('0190f0a0-aaaa-7000-8000-000000000001', 'dispense', '22222222', at(9, 20), 'Paracetamol 500 mg (x2), Ibuprofeno 400 mg (x1)', { patient_id: 'P-001', patient_name: 'Carmen Soto', video_filename: VIDEO, notes: 'Dosis nocturna' }),
  tx('0190f0a0-aaaa-7000-8000-000000000002', 'return', '11111111', at(9, 5), 'Ibuprofeno 400 mg (x1)'),
  tx('0190f0a0-aaaa-7000-8000-000000000003', 'load', '33333333', at(8, 40), 'Gasa estéril 10 cm (x20)'),
  tx('0190f0a0-aaaa-7000-8000-000000000004', 'dispense', '11111111', at(8, 10), 'Morfina 10 mg (x1)'),
  tx('0190f0a0-aaaa-7000-8000-000000000005', 'adjust', '22222222', at(7, 0), null),
  tx('0190f0a0-aaaa-7000-8000-000000000006', 'dispense', '11111111', at(22, 0, 1), 'Paracetamol 500 mg (x1)'),
  tx('0190f0a0-aaaa-7000-8000-000000000007', 'inventory-audit', '22222222', at(18, 0, 1), null),
];
const INVENTORY = [
  inventoryRow('INV-A-1-1', 'A', '1', '1-2', 'SKU-PARA-500', 'Paracetamol 500 mg', 1234, { updated_at: at(9, 20) }),
  inventoryRow('INV-A-2-1', 'A', '2', '1-4', 'SKU-IBU-400', 'Ibuprofeno 400 mg', 12, { updated_at: at(9, 5) }),
  inventoryRow('INV-B-1-1', 'B', '1', '1-2', 'SKU-GASA-10', 'Gasa estéril 10 cm', 40, { updated_at: at(10, 0, 1) }),
  inventoryRow('INV-B-3-1', 'B', '3', '3-4', 'SKU-MORF-10', 'Morfina 10 mg', 0, { updated_at: at(8, 0, 2) - 6 * 86_400 }),
];
const SUMMARY = { inventory: INVENTORY, recent_transactions: TRANSACTIONS, alerts: [], top_dispensed: { product_name: 'Paracetamol 500 mg', total_quantity: 1234, sku: 'SKU-PARA-500' } };
const TOP = [
  { product_name: 'Paracetamol 500 mg', total_quantity: 1234, sku: 'SKU-PARA-500' },
  { product_name: 'Ibuprofeno 400 mg', total_quantity: 48, sku: 'SKU-IBU-400' },
];
const DIRECTORY = Object.values(USERS);
const fixtures = (more = {}) => ({
  summary: SUMMARY,
  topDispensed: TOP,
  directory: DIRECTORY,
  activity: { '11111111': [TRANSACTIONS[1]] },
  recordings: [{ filename: VIDEO, file_size: 2048, timestamp: at(9, 20), thumbnail: true, content: 'mp4' }],
  media: testMedia(),
  ...more,
});
const options = (more = {}) => ({ user: OPERADOR, fakeClock: true, timezoneId: TIMEZONE, fixtures: fixtures(more) });

async function settle(page, ms = 2_000) {
  for (let i = 0; i < ms / 100; i += 1) await page.clock.runFor(100);
}

async function openDashboard(kiosk) {
  const { page } = kiosk;
  await kiosk.navigate('dashboard');
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await settle(page);
}

const lines = (text) => text.split('\n').filter((line) => line !== '');
const chip = (page, text) => page.locator('.mantine-Chip-label').filter({ hasText: new RegExp(`^${text}$`) });

async function back(kiosk) {
  await kiosk.page.getByRole('button', { name: 'Volver' }).tap();
  await kiosk.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await settle(kiosk.page, 600);
}

describe('dashboard', () => {
  test('the ring at 75 % "Saludable", the insights, today per user, the latest movements and the users', async () => {
    await withKiosk(options(), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);
      await eventually(() => page.getByTestId('health-percent').innerText(), (text) => text === '75%', 'the count-up ends at 75 %');
      await page.getByText('Saludable').waitFor();
      const [summaryCall] = await kiosk.callsOf('get_dashboard_summary');
      assert.deepEqual(summaryCall.args, { cabinetId: 'CAB-001', limit: 15 });
      // Each block comes with its own answer: wait for its rows before reading them.
      const insights = await eventually(() => page.getByTestId('insight').allInnerTexts(), (texts) => texts.length === 3, 'three insights');
      assert.deepEqual(insights.map(lines), [
        ['MAS DISPENSADO', 'Paracetamol 500 mg', '1.234 unidades'],
        ['SIN MOVIMIENTO', 'Morfina 10 mg', '6 dias sin actividad'],
        ['HORA PICO HOY', '09:00 - 10:00', '2 operaciones'],
      ]);
      const rows = await eventually(() => page.getByTestId('activity-row').allInnerTexts(), (texts) => texts.length === 3, 'a row per user today');
      assert.deepEqual(rows.map(lines), [
        ['22', '22222222', '1 operaciones', '1 disp.'],
        ['11', '11111111', '2 operaciones', '1 disp.', '1 dev.'],
        ['33', '33333333', '0 operaciones'],
      ]);
      const latest = await eventually(() => page.getByTestId('transaction-row').allInnerTexts(), (texts) => texts.length === 5, 'the latest movements');
      assert.equal(latest.length, 5);
      assert.deepEqual(lines(latest[0]), ['DISPENSACION', 'Video', 'Paracetamol 500 mg (x2), Ibuprofeno 400 mg (x1)', 'Carmen Soto • hace 11 min']);
      assert.deepEqual(lines(latest[4]), ['AJUSTE', 'Sin items', 'hace 2h']);
      await page.getByRole('button', { name: 'Ver todas (7)' }).waitFor();
      await page.getByText('1 grabaciones').waitFor();
      await eventually(() => page.getByTestId('dashboard-user').count(), (count) => count === 3, 'the three users');
      await kiosk.screenshot('dashboard-01-top');
      await page.getByText('Sin alertas activas').scrollIntoViewIfNeeded();
      await kiosk.screenshot('dashboard-02-bottom');
    });
  });

  test('the widget dialog hides and moves cards, and the layout survives a reload', async () => {
    await withKiosk(options(), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);
      await page.getByRole('button', { name: 'Configurar' }).tap();
      await settle(page, 600);
      await page.getByText('Configurar Widgets').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Subir Salud del Gabinete' }).isDisabled(), true);
      assert.equal(await page.getByRole('button', { name: 'Bajar Gestión de Usuarios' }).isDisabled(), true);
      await page.getByRole('button', { name: 'Subir Insights' }).tap();
      await page.getByTestId('widget-row').filter({ hasText: 'Alertas' }).locator('label').filter({ hasText: /^Alertas$/ }).tap();
      await kiosk.screenshot('dashboard-03-widgets');
      await page.getByRole('button', { name: 'Cerrar', exact: true }).tap();
      await settle(page, 600);
      const order = async () => page.locator('[data-widget]').evaluateAll((nodes) => nodes.map((n) => n.dataset.widget));
      const expected = ['insights', 'cabinet-health', 'user-activity', 'recent-transactions', 'video-sessions', 'users-management'];
      assert.deepEqual(await order(), expected);

      await page.reload();
      await kiosk.login(OPERADOR);
      await page.getByText('Menú Principal').waitFor();
      await openDashboard(kiosk);
      assert.deepEqual(await order(), expected);
      await page.getByRole('button', { name: 'Configurar' }).tap();
      await settle(page, 600);
      await page.getByRole('button', { name: 'Restablecer' }).tap();
      await page.getByRole('button', { name: 'Cerrar', exact: true }).tap();
      await settle(page, 600);
      assert.equal((await order()).length, 7);
    });
  });

  test('a failed summary leaves the cards empty, even with a user list', async () => {
    await withKiosk(options({ summary: 'Failed to query inventory: disk I/O error' }), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);
      for (const text of ['Sin datos suficientes', 'Sin actividad registrada hoy', 'Sin transacciones recientes', '0 grabaciones', 'Sin usuarios registrados']) await page.getByText(text).waitFor();
      assert.equal(await page.getByTestId('health-ring').count(), 0);
      await kiosk.screenshot('dashboard-04-failed');
    });
  });

  test('null lists and an unknown kind show their texts without a page error', async () => {
    await withKiosk(options({ summary: { inventory: null, recent_transactions: null, alerts: null, top_dispensed: null } }), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);
      await eventually(() => page.getByTestId('health-percent').innerText(), (text) => text === '100%', 'an empty cabinet is healthy');
      await page.getByText('Sin datos suficientes').waitFor();
    });
  });
});

describe('drill-down screens', () => {
  test('health chips, insights, the activity, the lists and the detail, each back to the dashboard', async () => {
    await withKiosk(options(), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);

      await page.getByRole('button', { name: /OK/ }).first().tap();
      await page.getByRole('heading', { name: 'Posiciones OK (3)' }).waitFor();
      await page.getByTestId('door-chips').waitFor();
      assert.deepEqual(await page.getByTestId('door-chips').locator('label').allInnerTexts(), ['Todas', 'Puerta A', 'Puerta B']);
      await chip(page, 'Puerta A').tap();
      await page.getByRole('heading', { name: 'Posiciones OK (2)' }).waitFor();
      assert.deepEqual(await page.getByTestId('shelf-chips').locator('label').allInnerTexts(), ['Todas', 'Bandeja 1', 'Bandeja 2']);
      await page.getByText('Puerta A - Estante 1 - Pos 1-2').waitFor();
      await page.getByText('1.234', { exact: true }).waitFor();
      await kiosk.screenshot('drill-01-filtered-inventory');
      await back(kiosk);

      await page.getByTestId('insight').nth(1).tap();
      await page.getByRole('heading', { name: 'Sin Movimiento (1)' }).waitFor();
      await page.getByText('6d', { exact: true }).waitFor();
      await kiosk.screenshot('drill-02-stale');
      await back(kiosk);

      await page.getByTestId('insight').nth(2).tap();
      await page.getByRole('heading', { name: 'Actividad' }).waitFor();
      await page.getByText('2 resultados').waitFor();
      await settle(page, 1_000);
      await kiosk.screenshot('drill-03-activity-peak');
      await back(kiosk);

      await page.getByRole('button', { name: 'Ver actividad completa' }).tap();
      await page.getByText('5 resultados').waitFor();
      await chip(page, 'Manana 6-12').tap();
      await page.getByText('5 resultados').waitFor();
      await page.getByRole('button', { name: 'Mostrar medicamentos' }).tap();
      await settle(page, 600);
      await chip(page, 'Ibuprofeno 400 mg').tap();
      await page.getByText('2 resultados').waitFor();
      await chip(page, '22222222').tap();
      await page.getByText('1 resultado', { exact: true }).waitFor();
      await settle(page, 1_000);
      await kiosk.screenshot('drill-04-activity-filters');
      await back(kiosk);

      await page.getByTestId('insight').first().tap();
      await page.getByRole('heading', { name: 'Mas Dispensados' }).waitFor();
      await page.getByTestId('top-row').nth(1).waitFor();
      assert.deepEqual((await kiosk.callsOf('get_top_dispensed')).map((c) => c.args), [{ limit: 5 }]);
      await kiosk.screenshot('drill-05-top');
      await page.getByTestId('top-row').nth(1).tap();
      await page.getByRole('heading', { name: 'Actividad' }).waitFor();
      await page.getByText('2 resultados').waitFor();
      await back(kiosk);

      await page.getByRole('button', { name: 'Ver todas (7)' }).tap();
      await page.getByRole('heading', { name: 'Todas las Transacciones (7)' }).waitFor();
      await kiosk.screenshot('drill-06-all');
      await page.getByTestId('transaction-row').nth(6).tap();
      await page.getByRole('heading', { name: 'Detalle de Transaccion' }).waitFor();
      await page.getByText('#0190f0a0').waitFor();
      await page.getByText('Transaccion', { exact: true }).waitFor();
      assert.equal(await page.getByText('Video de la Sesion').count(), 0);
      assert.equal((await kiosk.commandNames()).includes('get_recording_info'), false);
      await kiosk.screenshot('drill-07-detail-without-video');
      await back(kiosk);

      await page.getByTestId('sessions-card').tap();
      await page.getByRole('heading', { name: 'Registro de Sesiones (1)' }).waitFor();
      await settle(page, 600);
      await kiosk.screenshot('drill-08-sessions');
      await page.getByTestId('session-row').tap();
      await page.getByText('Toca para reproducir').waitFor();
      await page.getByText('Dosis nocturna').waitFor();
      await page.getByText('ID: P-001').waitFor();
      await kiosk.screenshot('drill-09-detail-with-video');
      await page.getByTestId('video-frame').tap();
      await settle(page, 600);
      await page.locator('video').waitFor();
      await kiosk.screenshot('drill-10-video-playing');
      await page.getByRole('button', { name: 'Cerrar video' }).tap();
      await settle(page, 600);
      await back(kiosk);

      await page.getByRole('button', { name: 'Ver todos' }).tap();
      await page.getByRole('heading', { name: 'Lista de Usuarios' }).waitFor();
      await page.getByRole('button', { name: 'Volver' }).tap();
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    });
  });

  test('today\'s activity of a user: "1 operacion hoy" and "Sin actividad hoy"', async () => {
    await withKiosk(options(), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);
      await page.getByTestId('activity-row').nth(1).tap();
      await page.getByRole('heading', { name: 'Actividad de Hoy' }).waitFor();
      await page.getByText('1 operacion hoy', { exact: true }).waitFor();
      await settle(page, 1_000);
      const [call] = await kiosk.callsOf('get_user_activity');
      assert.deepEqual(call.args, { userId: '11111111', since: at(0), limit: 50 });
      await kiosk.screenshot('users-12-timeline');
      await back(kiosk);
      await page.getByTestId('activity-row').nth(0).tap();
      await page.getByText('Sin actividad hoy').waitFor();
      await kiosk.screenshot('users-13-timeline-empty');
    });
  });

  test('a recording that is gone shows "Video no disponible"', async () => {
    await withKiosk(options({ recordings: [] }), async (kiosk) => {
      const { page } = kiosk;
      await openDashboard(kiosk);
      await page.getByTestId('transaction-row').first().tap();
      await page.getByText('Video no disponible').waitFor();
      await kiosk.screenshot('drill-11-video-missing');
    });
  });
});
