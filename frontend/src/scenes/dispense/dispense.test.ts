import { describe, expect, it } from 'vitest';
import type { ProductSummary } from '../../components/products/productSummaries';
import type { InventoryItem } from '../../ipc/records';
import { bookingUserId, buildDoorGroups, changeQuantity, type SelectedProduct } from './selection';

function entry(sku: string, inventoryId: string, quantity: number): SelectedProduct {
  return {
    sku,
    name: `Producto ${sku}`,
    manufacturer: null,
    category: null,
    requires_tracking: false,
    unit_type: null,
    description: null,
    created_at: null,
    inventory_id: inventoryId,
    total_stock: 3,
    stock_at_selected_location: 3,
    quantity,
  };
}

const ROWS: Record<string, Pick<InventoryItem, 'door' | 'shelf' | 'position_range'>> = {
  b1: { door: 'B', shelf: '2', position_range: '1:3' },
  a1: { door: 'A', shelf: '1', position_range: '4' },
  a2: { door: 'A', shelf: '3', position_range: '5' },
};
const locate = async (id: string) => {
  const row = ROWS[id];
  if (!row) throw new Error(`Producto no encontrado en el inventario (ID: ${id})`);
  return { id, ...row } as InventoryItem;
};

describe('dispense selection', () => {
  it.each([
    ['the directory _id, never the name', { _id: '12345678K', name: 'Ana' }, '12345678K'],
    ['a record with only id', { id: 'u-7', name: 'Ana' }, 'u-7'],
    ['_id before id', { _id: 'dir', id: 'own' }, 'dir'],
    ['a blank _id falls to id', { _id: '  ', id: 'own' }, 'own'],
    ['a name alone: no session', { name: 'Ana' }, null],
    ['no user', null, null],
  ])('books under %s', (_, user, expected) => {
    expect(bookingUserId(user)).toBe(expected);
  });

  it('groups by door in door order, one group per door, the whole quantity from the chosen location', async () => {
    const groups = await buildDoorGroups([entry('S1', 'b1', 9), entry('S2', 'a1', 1), entry('S3', 'a2', 2)], locate);
    expect(groups.map((g) => [g.doorId, g.status, g.items.map((i) => [i.productName, i.quantity, i.shelf, i.position, i.completed])])).toEqual([
      ['A', 'pending', [['Producto S2', 1, '1', '4', false], ['Producto S3', 2, '3', '5', false]]],
      ['B', 'pending', [['Producto S1', 9, '2', '1:3', false]]],
    ]);
  });

  it.each([
    ['an entry without location', entry('S9', '', 1), 'Producto "Producto S9" no tiene ubicación asignada'],
    ['a location the inventory lacks', entry('S9', 'zz', 1), 'Producto no encontrado en el inventario (ID: zz)'],
  ])('fails the build for %s', async (_, bad, text) => {
    await expect(buildDoorGroups([entry('S1', 'b1', 1), bad], locate)).rejects.toThrow(text);
  });

  it('changes quantities in place, appends new SKUs and removes at 0', () => {
    const product = (sku: string): ProductSummary => {
      const { quantity: _q, ...summary } = entry(sku, `i-${sku}`, 1);
      return summary;
    };
    let selection = changeQuantity([], product('A'), 1);
    selection = changeQuantity(selection, product('B'), 2);
    selection = changeQuantity(selection, product('A'), 5);
    expect(selection.map((e) => [e.sku, e.quantity])).toEqual([['A', 5], ['B', 2]]);
    expect(changeQuantity(selection, product('A'), 0).map((e) => e.sku)).toEqual(['B']);
  });
});
