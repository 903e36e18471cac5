import { MantineProvider } from '@mantine/core';
import { Notices } from '../components/notices';
import { act, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import * as ops from './inventoryCart';
import type { AdjustEntry, LoadEntry } from './inventoryCart';
import { InventoryCartProvider, useInventoryCart } from './InventoryCartProvider';

const place = { product_name: 'Paracetamol', door: 'A', shelf: '1', position_range: '1', unit_type: 'caja', requires_tracking: false, current_stock: 5, added_at: 1 };
const load = (id: string, quantity: number, extra: Partial<LoadEntry> = {}): LoadEntry => ({ ...place, inventory_id: id, type: 'load', quantity_to_add: quantity, ...extra });
const adjust = (id: string, newQuantity: number, extra: Partial<AdjustEntry> = {}): AdjustEntry => ({
  ...place,
  inventory_id: id,
  type: 'adjust',
  new_quantity: newQuantity,
  delta: newQuantity - place.current_stock,
  reason: '',
  notes: '',
  ...extra,
});
const cartOf = (...entries: Array<LoadEntry | AdjustEntry>) => entries.reduce<ops.Cart>((cart, entry) => (entry.type === 'load' ? ops.addLoad(cart, entry) : ops.addAdjust(cart, entry)), ops.EMPTY_CART);
const ids = (cart: ops.Cart) => [...cart.keys()];

describe('cart operations', () => {
  it('adds a load onto a load, keeping the first batch and expiry', () => {
    const cart = cartOf(load('a', 5, { batch_number: 'L1', expiry_date: 100 }), load('a', 3, { batch_number: 'L2', expiry_date: 200 }));
    expect(cart.get('a')).toMatchObject({ quantity_to_add: 8, batch_number: 'L1', expiry_date: 100 });
  });

  it('replaces an adjustment with a load and a load with an adjustment, keeping the place in the order', () => {
    const cart = cartOf(adjust('a', 2), load('b', 1), load('a', 4));
    expect(ids(cart)).toEqual(['a', 'b']);
    expect(cart.get('a')).toMatchObject({ type: 'load', quantity_to_add: 4 });
    const back = ops.addAdjust(cart, adjust('a', 9));
    expect(ids(back)).toEqual(['a', 'b']);
    expect(back.get('a')).toMatchObject({ type: 'adjust', new_quantity: 9, delta: 4 });
  });

  it.each([
    ['load quantity floored at 1', (c: ops.Cart) => ops.updateLoadQuantity(c, 'l', 0), 'l', { quantity_to_add: 1 }],
    ['load quantity', (c: ops.Cart) => ops.updateLoadQuantity(c, 'l', 7), 'l', { quantity_to_add: 7 }],
    ['adjust floored at 0 with its delta', (c: ops.Cart) => ops.updateAdjustQuantity(c, 'j', -1, 5), 'j', { new_quantity: 0, delta: -5 }],
    ['adjust back at its stock', (c: ops.Cart) => ops.updateAdjustQuantity(c, 'j', 5, 5), 'j', { new_quantity: 5, delta: 0 }],
    ['batch and expiry', (c: ops.Cart) => ops.updateLoadBatchExpiry(c, 'l', 'B7', 123), 'l', { batch_number: 'B7', expiry_date: 123 }],
    ['reason and notes', (c: ops.Cart) => ops.updateAdjustNotes(c, 'j', 'rotura', 'caída'), 'j', { reason: 'rotura', notes: 'caída' }],
  ])('updates the %s', (_, update, id, expected) => {
    const cart = cartOf(load('l', 2), adjust('j', 3));
    expect(update(cart).get(id)).toMatchObject(expected);
  });

  it('clears batch and expiry given as absent', () => {
    const cart = ops.updateLoadBatchExpiry(cartOf(load('l', 2, { batch_number: 'B', expiry_date: 5 })), 'l', undefined, undefined);
    expect(cart.get('l')).not.toHaveProperty('batch_number');
    expect(cart.get('l')).not.toHaveProperty('expiry_date');
  });

  it.each([
    ['a missing id', (c: ops.Cart) => ops.updateLoadQuantity(c, 'x', 3)],
    ['a load quantity on an adjustment', (c: ops.Cart) => ops.updateLoadQuantity(c, 'j', 3)],
    ['an adjust quantity on a load', (c: ops.Cart) => ops.updateAdjustQuantity(c, 'l', 3, 1)],
    ['batch on an adjustment', (c: ops.Cart) => ops.updateLoadBatchExpiry(c, 'j', 'B', 1)],
    ['notes on a load', (c: ops.Cart) => ops.updateAdjustNotes(c, 'l', 'otro', 'x')],
    ['removing a missing id', (c: ops.Cart) => ops.removeEntries(c, ['x'])],
  ])('changes nothing for %s', (_, update) => {
    const cart = cartOf(load('l', 2), adjust('j', 3));
    expect(update(cart)).toBe(cart);
  });

  it('counts the units of loads and the size of adjustments', () => {
    expect(ops.totalUnits(cartOf(load('l', 2), adjust('j', 3), adjust('k', 9)))).toBe(2 + 2 + 4);
  });
});

describe('stored form', () => {
  it('reads back what it wrote, in order', () => {
    const cart = cartOf(adjust('z', 1), load('a', 2, { expiry_date: 1_900_000_000_000 }));
    const read = ops.readStoredCart(ops.storedForm(cart));
    expect(read && [...read.entries()]).toEqual([...cart.entries()]);
  });

  it.each([
    ['not JSON', '{oops'],
    ['not an array', '{"a":1}'],
    ['a pair lacking its entry', '[["a"]]'],
    ['an empty key', '[["",{"inventory_id":"a","type":"load"}]]'],
    ['an entry without inventory_id', '[["a",{"type":"load"}]]'],
    ['an entry without type', '[["a",{"inventory_id":"a"}]]'],
    ['an entry that is a list', '[["a",["x"]]]'],
  ])('refuses %s', (_, text) => {
    expect(ops.readStoredCart(text)).toBeNull();
  });
});

function wrapper({ children }: { children: ReactNode }) {
  return (
    <MantineProvider>
      <Notices />
      <InventoryCartProvider>{children}</InventoryCartProvider>
    </MantineProvider>
  );
}

describe('InventoryCartProvider', () => {
  it('restores the stored cart and writes each change, removing the key when empty', () => {
    localStorage.setItem(ops.CART_STORAGE_KEY, ops.storedForm(cartOf(load('b', 1), load('a', 1))));
    const { result } = renderHook(() => useInventoryCart(), { wrapper });
    expect(result.current.cartItems.map((e) => e.inventory_id)).toEqual(['b', 'a']);
    act(() => result.current.addLoadItem(load('b', 2)));
    expect(JSON.parse(localStorage.getItem(ops.CART_STORAGE_KEY)!)[0][1].quantity_to_add).toBe(3);
    act(() => result.current.removeEntries(['a', 'b']));
    expect(result.current.cartSize).toBe(0);
    expect(localStorage.getItem(ops.CART_STORAGE_KEY)).toBeNull();
  });

  it('discards a stored cart that cannot be read, says so and removes the key', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(ops.CART_STORAGE_KEY, '[["a",{"type":"load"}]]');
    function Size() {
      return <p>{`size ${useInventoryCart().cartSize}`}</p>;
    }
    render(<Size />, { wrapper });
    expect(screen.getByText('size 0')).toBeInTheDocument();
    expect(await screen.findByText('No se pudo cargar el carrito guardado. Iniciando uno nuevo.')).toBeInTheDocument();
    expect(localStorage.getItem(ops.CART_STORAGE_KEY)).toBeNull();
  });

  it('fails outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useInventoryCart())).toThrow('useInventoryCart must be used within an InventoryCartProvider');
  });
});
