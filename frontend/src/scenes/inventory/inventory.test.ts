import { describe, expect, it, vi } from 'vitest';
import type { InventoryItem } from '../../ipc/records';
import type { AdjustEntry, LoadEntry } from '../../providers/inventoryCart';
import {
  adjustRequest,
  cartDoorGroups,
  cartProblem,
  deltaText,
  doorMapLayout,
  doorSummaries,
  freePositions,
  loadRequest,
  missingPositions,
  placePositions,
  readExpiry,
  expiryEntry,
  isExpiryPrefix,
  readQuantity,
  readRange,
  shelfSlots,
  stockClass,
} from './stock';

const row = (id: string, door: string, shelf: string, range: string, stock: number): InventoryItem => ({
  id,
  cabinet_id: 'CAB-001',
  sku: `SKU-${id}`,
  door,
  shelf,
  position_range: range,
  stock,
  product_name: `Producto ${id}`,
});
const place = { door: 'A', shelf: '1', position_range: '1', unit_type: '', requires_tracking: false, current_stock: 5, added_at: 0 };
const load = (id: string, extra: Partial<LoadEntry> = {}): LoadEntry => ({ ...place, product_name: id, inventory_id: id, type: 'load', quantity_to_add: 2, ...extra });
const adjust = (id: string, extra: Partial<AdjustEntry> = {}): AdjustEntry => ({
  ...place,
  product_name: id,
  inventory_id: id,
  type: 'adjust',
  new_quantity: 3,
  delta: -2,
  reason: '',
  notes: '',
  ...extra,
});
const letters = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(65 + i));

describe('stock classes and door summaries', () => {
  it.each([
    [0, 'empty'],
    [9, 'low'],
    [1, 'low'],
    [10, null],
    [-1, null],
  ])('stock %d is %s', (stock, expected) => {
    expect(stockClass(stock)).toBe(expected);
  });

  it('counts each door of the labels, open or not', () => {
    const positions = [row('1', 'A', '1', '1', 0), row('2', 'A', '1', '2', 4), row('3', 'A', '2', '1', 50), row('4', 'C', '1', '1', 10)];
    expect(doorSummaries(['A', 'B', 'C'], positions, new Set(['C']))).toEqual([
      { doorId: 'A', totalItems: 3, lowStockCount: 1, emptyCount: 1, hasAlerts: true, isOpen: false },
      { doorId: 'B', totalItems: 0, lowStockCount: 0, emptyCount: 0, hasAlerts: false, isOpen: false },
      { doorId: 'C', totalItems: 1, lowStockCount: 0, emptyCount: 0, hasAlerts: false, isOpen: true },
    ]);
  });
});

describe('door map layout', () => {
  it.each([1, 2, 3, 4])('%d door(s) fill a 2 x 2 grid padded with placeholders', (n) => {
    expect(doorMapLayout(letters(n))).toEqual({ kind: 'grid', cells: [...letters(n), ...Array(4 - n).fill(null)] });
  });

  it.each([
    [5, [['A', 'B', 'C', 'D'], ['E']]],
    [8, [letters(4), ['E', 'F', 'G', 'H']]],
    [17, [letters(4), ['E', 'F', 'G', 'H'], ['I', 'J', 'K', 'L'], ['M', 'N', 'O', 'P']]],
  ])('%d doors go in columns of four, at most sixteen', (n, columns) => {
    expect(doorMapLayout(letters(n))).toEqual({ kind: 'columns', columns });
  });
});

describe('ranges and slots', () => {
  it.each([
    ['3', { first: 3, last: 3 }],
    ['3:4', { first: 3, last: 4 }],
    ['1:8', { first: 1, last: 8 }],
    ['0', null],
    ['9', null],
    ['3:2', null],
    ['a:b', null],
    ['2:9', null],
    ['1-2', null],
    ['', null],
  ])('range "%s" reads as %j', (range, expected) => {
    expect(readRange(range)).toEqual(expected);
  });

  it('draws 3:4 on a shelf of 5 as one card of span 2 with 3 positions free', () => {
    const placed = placePositions([row('x', 'A', '1', '3:4', 5)]);
    expect(placed.map((p) => p.span)).toEqual([2]);
    expect(shelfSlots(placed, [1, 2, 3, 4, 5]).map((slot) => slot.kind)).toEqual(['empty', 'empty', 'position', 'covered', 'empty']);
    expect(freePositions(placed, 5)).toBe(3);
  });

  it('lets 2:5 cover the slots of positions 3 to 5', () => {
    const placed = placePositions([row('x', 'A', '1', '2:5', 5)]);
    expect(shelfSlots(placed, [1, 2, 3, 4, 5]).map((slot) => slot.kind)).toEqual(['empty', 'position', 'covered', 'covered', 'covered']);
    expect(freePositions(placed, 5)).toBe(1);
  });

  it('takes unreadable ranges as one position, ordered by their leading number, and logs them', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const placed = placePositions([row('nine', 'A', '1', '9', 1), row('ab', 'A', '1', 'a:b', 1), row('two', 'A', '1', '2', 1), row('back', 'A', '1', '3:2', 1), row('zero', 'A', '1', '0', 1)]);
    expect(placed.map((p) => [p.item.id, p.first, p.span])).toEqual([
      ['ab', 0, 1],
      ['zero', 0, 1],
      ['two', 2, 1],
      ['back', 3, 1],
      ['nine', 9, 1],
    ]);
    expect(warn).toHaveBeenCalledTimes(4);
  });
});

describe('typed values', () => {
  const now = new Date(2026, 2, 2, 9, 30);

  it.each([
    ['31-12-2030', { kind: 'date', ms: new Date(2030, 11, 31).getTime() }],
    ['1-1-2027', { kind: 'date', ms: new Date(2027, 0, 1).getTime() }],
    ['02-03-2026', { kind: 'date', ms: new Date(2026, 2, 2).getTime() }],
    ['01-03-2026', { kind: 'past' }],
    ['01-01-2020', { kind: 'past' }],
    ['31-02-2030', { kind: 'refused', reason: 'calendar' }],
    ['29-02-2031', { kind: 'refused', reason: 'calendar' }],
    ['31/12/2030', { kind: 'refused', reason: 'format' }],
    ['15-13-2030', { kind: 'refused', reason: 'range' }],
    ['31122030', { kind: 'refused', reason: 'format' }],
    ['15-06-2101', { kind: 'refused', reason: 'range' }],
    ['', { kind: 'refused', reason: 'format' }],
  ])('expiry "%s" reads as %j', (text, expected) => {
    expect(readExpiry(text, now)).toEqual(expected);
  });

  // Each case types one more character (or deletes one) after `previous`, as a key press does.
  it.each([
    ['', '3', '3'],
    ['3', '31', '31-'],
    ['31-', '31-1', '31-1'],
    ['31-1', '31-12', '31-12-'],
    ['31-12-203', '31-12-2030', '31-12-2030'],
    ['31-', '31--', '31-'],
    ['31-12-', '31-12--', '31-12-'],
    ['1', '1-', '1-'],
    ['1-2', '1-2-', '1-2-'],
    ['', '-', ''],
    ['31-', '31', '31'],
    ['31', '312', '31-2'],
    ['', '31122030', '31-12-2030'],
    ['31-12-2030', '31-12-20301', '31-12-20301'],
    ['31-12-2030', '31-12-2030-', '31-12-2030'],
    ['31', '31,', '31,'],
    ['3', '3a', '3a'],
  ])('expiry typed after "%s" as "%s" reads "%s"', (previous, typed, expected) => {
    expect(expiryEntry(previous, typed)).toBe(expected);
  });

  it.each([
    ['', true],
    ['3', true],
    ['31-1', true],
    ['31-12-203', true],
    ['31-12-2030', false],
    ['1-1-2027', false],
    ['31,12', false],
    ['311', false],
  ])('"%s" may still become a date: %s', (text, expected) => {
    expect(isExpiryPrefix(text)).toBe(expected);
  });

  it.each([
    ['', 0],
    ['abc', 0],
    ['-3', -3],
    ['2.5', 2],
    [' 7 ', 7],
  ])('quantity "%s" reads as %d', (text, expected) => {
    expect(readQuantity(text)).toBe(expected);
  });

  it.each([
    [3, '+3'],
    [-2, '-2'],
    [0, '±0'],
  ])('delta %d reads %s', (delta, expected) => {
    expect(deltaText(delta)).toBe(expected);
  });
});

describe('commit', () => {
  it('sends loads with expiry in Unix seconds and leaves absent keys out', () => {
    const expiry = new Date(2030, 11, 31).getTime() + 999;
    expect(loadRequest('u1', [load('a', { batch_number: 'L-1', expiry_date: expiry }), load('b')])).toEqual({
      user_id: 'u1',
      items: [
        { inventory_id: 'a', quantity: 2, batch_number: 'L-1', expiry_date: Math.floor(expiry / 1000) },
        { inventory_id: 'b', quantity: 2 },
      ],
      notes: 'Carga de inventario - 2 productos',
    });
  });

  it('sends adjustments with their reason texts and leaves zero deltas out', () => {
    const request = adjustRequest('u1', [
      adjust('a', { reason: 'rotura', notes: 'caída' }),
      adjust('b', { reason: 'recall' }),
      adjust('c', { delta: 4 }),
      adjust('z', { delta: 0, reason: 'otro' }),
    ]);
    expect(request).toEqual({
      user_id: 'u1',
      items: [
        { inventory_id: 'a', quantity_delta: -2, reason: 'rotura: caída' },
        { inventory_id: 'b', quantity_delta: -2, reason: 'recall' },
        { inventory_id: 'c', quantity_delta: 4, reason: 'Ajuste de inventario' },
      ],
      notes: 'Ajuste de inventario - 3 productos',
    });
  });

  it('lists the doors in the order they first occur in the cart', () => {
    const groups = cartDoorGroups([load('a', { door: 'C', expiry_date: 5000 }), adjust('b', { door: 'A', delta: -3 }), load('c', { door: 'C' })]);
    expect(groups.map((g) => [g.doorId, g.items.map((i) => [i.productName, i.quantity, i.expiryDate])])).toEqual([
      ['C', [['a', 2, 5], ['c', 2, null]]],
      ['A', [['b', 3, null]]],
    ]);
  });

  it.each([
    ['a controlled load without batch', [load('a', { requires_tracking: true, expiry_date: 2e12 })], { kind: 'incomplete', count: 1 }],
    ['a controlled load without expiry', [load('a', { requires_tracking: true, batch_number: 'L' })], { kind: 'incomplete', count: 1 }],
    ['an expiry before now', [load('a', { expiry_date: 1000 * 999 }), load('b', { expiry_date: 1000 * 1001 })], { kind: 'past-expiry', names: ['a'] }],
    ['complete lines', [load('a', { requires_tracking: true, batch_number: 'L', expiry_date: 1000 * 1000 }), adjust('b')], null],
  ])('checks %s', (_, entries, expected) => {
    expect(cartProblem(entries, 1000)).toEqual(expected);
  });

  it('names the lines whose positions are gone', () => {
    const entries = [load('a', { door: 'B', shelf: '2', position_range: '3:4' }), adjust('b')];
    expect(missingPositions(entries, [row('b', 'A', '1', '1', 5)])).toEqual({ kind: 'missing-positions', lines: ['a (B-2-3:4)'] });
    expect(missingPositions(entries, [row('a', 'B', '2', '3:4', 1), row('b', 'A', '1', '1', 5)])).toBeNull();
  });
});
