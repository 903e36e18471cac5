import { notifications } from '../notices';
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { parseGS1 } from './parseGS1';
import { daysExpired, expiryAsDate, useTraceabilityCollection, type TraceabilityProduct } from './useTraceabilityCollection';

const TODAY = new Date(2026, 2, 2, 9, 30);
const now = () => TODAY;
const MORPHINE: TraceabilityProduct = { sku: 'SKU-MORF', name: 'Morfina 10 mg', quantity: 2 };
const FENTANYL: TraceabilityProduct = { sku: 'SKU-FENT', name: 'Fentanilo', quantity: 1 };
const PRODUCTS = [MORPHINE, FENTANYL];
const seconds = (date: Date) => Math.floor(date.getTime() / 1000);
const GTIN = '10614141543219';

let shown: MockInstance<typeof notifications.show>;
beforeEach(() => {
  shown = vi.spyOn(notifications, 'show');
});
afterEach(() => shown.mockRestore());

const lastNotice = () => shown.mock.calls.at(-1)?.[0] as { title: string; message: unknown; color: string; autoClose?: number };
const text = (message: unknown): string =>
  typeof message === 'string' ? message : String((message as { props: { children: string } }).props.children);

function setup(products: readonly TraceabilityProduct[] = PRODUCTS) {
  return renderHook(({ list }) => useTraceabilityCollection(list, now), { initialProps: { list: products } });
}

function save(hook: ReturnType<typeof setup>, batch: string, expiry: string | Date) {
  act(() => {
    hook.result.current.setBatchNumber(batch);
    hook.result.current.setExpiryDateValue(expiry);
  });
  act(() => hook.result.current.handleManualSave());
}

describe('useTraceabilityCollection', () => {
  it('counts down a quantity of 2, then selects the next incomplete product', () => {
    const hook = setup();
    expect(hook.result.current.selectedProductSku).toBe('SKU-MORF');
    expect(hook.result.current.progress).toBe('0 / 3 unidades escaneadas');
    save(hook, '  L-1 ', '2027-05-10');
    expect(lastNotice()).toMatchObject({ title: 'Unidad Escaneada', message: 'Morfina 10 mg - Faltan 1 unidades', color: 'green', autoClose: 2000 });
    expect(hook.result.current).toMatchObject({ selectedProductSku: 'SKU-MORF', batchNumber: '', expiryDateValue: null });
    save(hook, 'L-2', '2027-05-11');
    expect(lastNotice().message).toBe('Morfina 10 mg - Completado');
    expect(hook.result.current.selectedProductSku).toBe('SKU-FENT');
    expect(hook.result.current.collectedData).toEqual([
      { sku: 'SKU-MORF', batchNumber: 'L-1', expiryDate: seconds(new Date(2027, 4, 10)) },
      { sku: 'SKU-MORF', batchNumber: 'L-2', expiryDate: seconds(new Date(2027, 4, 11)) },
    ]);
    expect(hook.result.current.allScanned).toBe(false);
    save(hook, 'F-1', '2027-01-01');
    expect(hook.result.current).toMatchObject({ allScanned: true, selectedProductSku: null, progress: '3 / 3 unidades escaneadas' });
    expect(hook.result.current.validateComplete()).toBe(true);
  });

  it('captures one unit for two saves in one task', () => {
    const hook = setup();
    act(() => {
      hook.result.current.setBatchNumber('L-1');
      hook.result.current.setExpiryDateValue('2027-05-10');
    });
    act(() => {
      hook.result.current.handleManualSave();
      hook.result.current.handleManualSave();
    });
    expect(hook.result.current.collectedData).toHaveLength(1);
  });

  it('fills the fields from a scan and captures nothing until the save', () => {
    const hook = setup();
    act(() => hook.result.current.handleGS1Scan(parseGS1(`01${GTIN}10LOTE9\u001d17271231`, now)));
    expect(hook.result.current.collectedData).toEqual([]);
    expect(hook.result.current.batchNumber).toBe('LOTE9');
    expect(hook.result.current.expiryDateValue).toEqual(new Date(2027, 11, 31));
    expect(lastNotice()).toMatchObject({ title: '✅ Datos Capturados', color: 'green', autoClose: 4000 });
    expect(text(lastNotice().message)).toBe(`Lote: LOTE9\nGTIN: ${GTIN}\n\nRevise y confirme los datos`);
    act(() => hook.result.current.handleManualSave());
    // A scanned date and a picked one for the same day store the same local midnight.
    expect(hook.result.current.collectedData).toEqual([{ sku: 'SKU-MORF', batchNumber: 'LOTE9', expiryDate: seconds(new Date(2027, 11, 31)) }]);
    expect(seconds(expiryAsDate('2027-12-31')!)).toBe(hook.result.current.collectedData[0]!.expiryDate);
  });

  it.each([
    ['without a batch', `01${GTIN}17271231`, 'Código Incompleto', 'orange'],
    ['without an expiry', `01${GTIN}10L`, 'Código Incompleto', 'orange'],
  ])('refuses a scan %s', (_, code, title, color) => {
    const hook = setup();
    act(() => hook.result.current.handleGS1Scan(parseGS1(code, now)));
    expect(lastNotice()).toMatchObject({ title, color });
    expect(hook.result.current.batchNumber).toBe('');
  });

  it('asks for a product when every product is complete', () => {
    const hook = setup([FENTANYL]);
    save(hook, 'F-1', '2027-01-01');
    act(() => hook.result.current.handleGS1Scan(parseGS1(`01${GTIN}10L\u001d17271231`, now)));
    expect(lastNotice()).toMatchObject({ title: 'Error', message: 'Debe seleccionar un producto primero', color: 'red' });
  });

  it('warns of an expired scan and an expired save, and captures the unit all the same', () => {
    const hook = setup();
    act(() => hook.result.current.handleGS1Scan(parseGS1(`01${GTIN}10OLD\u001d17260220`, now)));
    expect(lastNotice()).toMatchObject({ title: '⚠️ Producto Vencido Detectado', color: 'red', autoClose: 8000 });
    expect(text(lastNotice().message)).toBe('Morfina 10 mg\nLote: OLD\nVencido hace 10 días');
    save(hook, 'OLD', '2026-03-01');
    const warning = shown.mock.calls.find(([notice]) => notice.title === '⚠️ Producto Vencido');
    expect(text(warning?.[0].message)).toBe('Morfina 10 mg\nLote: OLD\nVencido hace 1 días\n\n⚠️ Verificar antes de dispensar');
    expect(hook.result.current.collectedData).toHaveLength(1);
  });

  it('does not flag a product that expires today, picked by hand', () => {
    const hook = setup();
    save(hook, 'L', '2026-03-02');
    expect(shown.mock.calls.map(([notice]) => notice.title)).toEqual(['Unidad Escaneada']);
    expect(hook.result.current.collectedData[0]!.expiryDate).toBe(seconds(new Date(2026, 2, 2)));
  });

  it('refuses an unreadable date', () => {
    const hook = setup();
    save(hook, 'L', '2026-02-30');
    expect(lastNotice()).toMatchObject({ title: 'Error', message: 'Formato de fecha inválido', color: 'red' });
    expect(hook.result.current.collectedData).toEqual([]);
  });

  it('resets one product or everything', () => {
    const hook = setup();
    save(hook, 'L-1', '2027-05-10');
    save(hook, 'L-2', '2027-05-10');
    save(hook, 'F-1', '2027-05-10');
    act(() => hook.result.current.handleResetProduct('SKU-MORF'));
    expect(lastNotice()).toMatchObject({ title: 'Producto Reiniciado', message: 'Se eliminaron todos los escaneos de este producto', color: 'blue' });
    expect(hook.result.current).toMatchObject({ selectedProductSku: 'SKU-MORF', allScanned: false });
    expect(hook.result.current.collectedData.map((r) => r.sku)).toEqual(['SKU-FENT']);
    act(() => {
      hook.result.current.setSelectedProductSku('SKU-FENT');
      hook.result.current.setBatchNumber('X');
    });
    act(() => hook.result.current.handleResetAll());
    expect(lastNotice()).toMatchObject({ title: 'Escaneo Reiniciado', message: 'Se eliminaron todos los escaneos' });
    expect(hook.result.current).toMatchObject({ collectedData: [], batchNumber: '', expiryDateValue: null, selectedProductSku: 'SKU-MORF' });
  });

  it('starts again for a new product list', () => {
    const hook = setup();
    save(hook, 'L-1', '2027-05-10');
    hook.rerender({ list: [FENTANYL] });
    expect(hook.result.current).toMatchObject({ collectedData: [], selectedProductSku: 'SKU-FENT', totalUnits: 1 });
  });
});

describe('expiry dates', () => {
  it.each([
    ['2027-12-31', new Date(2027, 11, 31)],
    ['2028-02-29', new Date(2028, 1, 29)],
    ['2027-02-29', null],
    ['31/12/2027', null],
    ['', null],
  ])('%s reads as %s', (value, date) => {
    expect(expiryAsDate(value)).toEqual(date);
  });

  it('counts whole days between local midnights', () => {
    expect(daysExpired(new Date(2026, 2, 2), TODAY)).toBe(0);
    expect(daysExpired(new Date(2026, 2, 1), TODAY)).toBe(1);
    expect(daysExpired(new Date(2025, 2, 2), TODAY)).toBe(365);
  });
});
