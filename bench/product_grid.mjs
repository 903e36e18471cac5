// The dispense product grid in chromium on the scripted back end, at 20 and at 1000 inventory rows:
// the time from choosing the patient to the drawn grid, and the cost of one "+" press (the click's
// render and layout, median of many). The press at 1000 rows must cost at most 1.5 times the
// press at 20: the grid draws only the rows near the view and redraws only the changed card.
//   (cd frontend && npm run build) && node bench/product_grid.mjs [PRESSES]
import { inventoryRow, openKiosk, stopServer } from '../frontend/e2e/harness.mjs';

const PRESSES = Number(process.argv[2] ?? 60);
const SIZES = [20, 1000];
const LIMIT = 1.5;
const SKU = 'SKU-0000';

function inventory(rows) {
  return Array.from({ length: rows }, (_, i) =>
    inventoryRow(`INV-${i}`, 'ABCD'[i % 4], String((i % 9) + 1), String((i % 99) + 1), `SKU-${String(i).padStart(4, '0')}`, `Producto ${i}`, 5 + (i % 30)),
  );
}

async function measure(rows) {
  const kiosk = await openKiosk({ user: '11111111', fixtures: { inventory: inventory(rows), patients: [{ id: 'P-1', name: 'Paciente Banco', bed: '1', admission_date: null, status: 'active', last_dispensation: null, created_at: Math.floor(Date.now() / 1000) - 60 }] } });
  try {
    const { page } = kiosk;
    await page.getByRole('button', { name: /Dispensar Material/ }).tap();
    await page.getByText('Paciente Banco').waitFor();
    const drawnMs = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const started = performance.now();
          document.querySelector('[data-testid="patient-card"]').click();
          const check = () => {
            if (document.querySelector('[data-testid="product-card"]')) requestAnimationFrame(() => resolve(performance.now() - started));
            else requestAnimationFrame(check);
          };
          check();
        }),
    );
    const card = page.locator(`[data-testid="product-card"][data-sku="${SKU}"]`);
    await card.getByRole('button', { name: 'Añadir' }).tap();
    await card.getByTestId('product-quantity').waitFor();
    const pressMs = await page.evaluate(
      async ({ sku, presses }) => {
        const times = [];
        for (let i = 0; i < presses; i++) {
          const plus = document.querySelector(`[data-sku="${sku}"] button[aria-label^="Añadir una unidad"]`);
          const started = performance.now();
          plus.click();
          // React renders a click's update in a microtask queued during the click, so this one
          // runs after it; reading a size then forces the layout as well.
          await new Promise((resolve) => queueMicrotask(resolve));
          void document.body.offsetHeight;
          times.push(performance.now() - started);
        }
        times.sort((a, b) => a - b);
        return times[Math.floor(times.length / 2)];
      },
      { sku: SKU, presses: PRESSES },
    );
    const quantity = await card.getByTestId('product-quantity').textContent();
    if (Number(quantity) !== PRESSES + 1) throw new Error(`expected quantity ${PRESSES + 1}, saw ${quantity}`);
    const cards = await page.getByTestId('product-card').count();
    return { rows, drawnMs, pressMs, cards };
  } finally {
    await kiosk.close();
  }
}

const results = [];
try {
  for (const rows of SIZES) results.push(await measure(rows));
} finally {
  await stopServer();
}
for (const { rows, drawnMs, pressMs, cards } of results) {
  console.log(`${String(rows).padStart(5)} rows: grid drawn in ${drawnMs.toFixed(1)} ms (${cards} cards in the page), one "+" press ${pressMs.toFixed(3)} ms`);
}
const ratio = results[1].pressMs / results[0].pressMs;
console.log(`press ratio 1000/20: ${ratio.toFixed(2)} (target <= ${LIMIT.toFixed(2)})`);
process.exit(ratio <= LIMIT ? 0 : 1);
