import { describe, expect, it } from 'vitest';
import type { InventoryItem, RecentTransaction } from '../../ipc/records';
import { cabinetHealth, healthLook, hourRange, idleDays, leastMoved, peakHour, perUserActivity, relativeTime, todaysTransactions } from './derive';
import { categoryItems, doorsOffered, filterByProducts, filterByTimeAndUser, productNames, shelvesOffered, shownPositions, staleItems, type TimeFilter } from './drillFilters';
import { countUpValue, dashOffset, CIRCUMFERENCE } from './HealthRing';
import { DEFAULT_WIDGETS, byOrder, moveWidget, readWidgets, toggleWidget, type WidgetPreference } from './widgetPreferences';

const at = (hour: number, minute = 0, day = 2) => Math.floor(new Date(2026, 2, day, hour, minute).getTime() / 1000);
let nextId = 0;
const tx = (fields: Partial<RecentTransaction>): RecentTransaction => ({
  id: `T${++nextId}`,
  event_type: 'dispense',
  user_id: 'u1',
  patient_id: null,
  patient_name: null,
  timestamp: at(9),
  notes: null,
  items: null,
  video_filename: null,
  ...fields,
});
const item = (stock: number, fields: Partial<InventoryItem> = {}): InventoryItem => ({
  id: `I${++nextId}`,
  cabinet_id: 'CAB-001',
  sku: 'S',
  door: 'A',
  shelf: '1',
  position_range: '1-2',
  stock,
  updated_at: at(8),
  product_name: 'P',
  ...fields,
});

describe('cabinet health', () => {
  it.each([
    [[], 100, 0, 0, 0],
    [[20, 0, 5, 10], 75, 2, 1, 1],
    [[0, 0, 0, 1, 1, 1, 1, 1, 1, 1], 70, 0, 7, 3],
    [[0, 0, 0, 0, 0, 0, 0, 10, 10, 10], 30, 3, 0, 7],
  ])('stocks %j: %s %%, ok %s, low %s, empty %s', (stocks, percent, ok, low, empty) => {
    expect(cabinetHealth(stocks.map((s) => item(s)))).toEqual({ positions: stocks.length, percent, ok, low, empty });
  });

  it.each([
    [100, '#10b981', 'Saludable'],
    [71, '#10b981', 'Saludable'],
    [70, '#f59e0b', 'Atencion'],
    [31, '#f59e0b', 'Atencion'],
    [30, '#ef4444', 'Critico'],
    [0, '#ef4444', 'Critico'],
  ])('%s %% is %s %s', (percent, color, word) => {
    expect(healthLook(percent)).toEqual({ color, word });
  });

  it('the ring is empty before the animation flag and counts up with an ease-out', () => {
    expect(dashOffset(75, false)).toBeCloseTo(CIRCUMFERENCE);
    expect(dashOffset(75, true)).toBeCloseTo(CIRCUMFERENCE / 4);
    expect([0, 0.5, 1, 2].map((t) => countUpValue(80, t))).toEqual([0, 70, 80, 80]);
  });
});

describe('today', () => {
  const since = at(0);
  it('keeps only today and counts dispenses and returns per user, loads in neither figure', () => {
    const list = [
      tx({ user_id: 'ana', event_type: 'dispense', timestamp: at(11) }),
      tx({ user_id: 'luis', event_type: 'load', timestamp: at(10) }),
      tx({ user_id: 'ana', event_type: 'return', timestamp: at(9) }),
      tx({ user_id: 'luis', event_type: 'adjust', timestamp: at(9) }),
      tx({ user_id: 'ana', event_type: 'dispense', timestamp: at(23, 0, 1) }),
    ];
    const today = todaysTransactions(list, since);
    expect(today).toHaveLength(4);
    expect(perUserActivity(today)).toEqual([
      { userId: 'ana', dispensed: 1, returned: 1, total: 2 },
      { userId: 'luis', dispensed: 0, returned: 0, total: 0 },
    ]);
  });

  it.each([
    ['a tie goes to the later hour', [at(15), at(15, 30), at(9), at(9, 10)], 15, 2],
    ['the most wins', [at(15), at(9), at(9, 10)], 9, 2],
    ['one transaction', [at(0, 5)], 0, 1],
  ])('peak hour: %s', (_name, times, hour, count) => {
    expect(peakHour(times.map((timestamp) => tx({ timestamp })))).toEqual({ hour, count });
  });

  it('no transaction has no peak; hour 23 reads to 24:00', () => {
    expect(peakHour([])).toBeNull();
    expect(hourRange(9)).toBe('09:00 - 10:00');
    expect(hourRange(23)).toBe('23:00 - 24:00');
  });
});

describe('idle days and relative time', () => {
  const now = at(12);
  it.each([
    [23 * 3600, 0],
    [25 * 3600, 1],
    [48 * 3600 - 1, 1],
    [48 * 3600, 2],
  ])('%s s ago is %s idle days', (ago, days) => {
    expect(idleDays(now - ago, now)).toBe(days);
  });

  it('the least moved item is the oldest, the first on ties', () => {
    const a = item(1, { updated_at: now - 5 * 86400, product_name: 'A' });
    const b = item(1, { updated_at: now - 5 * 86400, product_name: 'B' });
    expect(leastMoved([item(1), a, b], now)).toEqual({ item: a, days: 5 });
    expect(leastMoved([], now)).toBeNull();
  });

  it('stale items are those idle a whole day, oldest first', () => {
    const rows = staleItems([item(1, { updated_at: now - 25 * 3600, product_name: 'x' }), item(1, { updated_at: now - 23 * 3600 }), item(1, { updated_at: now - 3 * 86400, product_name: 'y' })], now);
    expect(rows.map((r) => [r.item.product_name, r.days])).toEqual([
      ['y', 3],
      ['x', 1],
    ]);
  });

  it.each([
    [0, 'hace un momento'],
    [59, 'hace un momento'],
    [60, 'hace 1 min'],
    [3599, 'hace 59 min'],
    [3600, 'hace 1h'],
    [86399, 'hace 23h'],
    [86400, 'hace 1d'],
  ])('%s s ago reads %s', (ago, text) => {
    expect(relativeTime(now - ago, now)).toBe(text);
  });
});

describe('widget layout', () => {
  const ids = (list: readonly WidgetPreference[]) => byOrder(list).map((w) => w.id);

  it.each([
    ['nothing stored', null],
    ['not JSON', '{oops'],
    ['not a list', '{"id":"alerts"}'],
  ])('%s gives the defaults', (_name, stored) => {
    expect(readWidgets(stored)).toEqual(DEFAULT_WIDGETS);
  });

  it('drops unknown and repeated ids and appends missing widgets after the highest order', () => {
    const stored = JSON.stringify([
      { id: 'alerts', label: 'Mis alertas', visible: false, order: 4 },
      { id: 'nope', label: 'x', visible: true, order: 9 },
      { id: 'insights', label: 'Insights', visible: true, order: 1 },
      { id: 'alerts', label: 'again', visible: true, order: 0 },
      7,
    ]);
    const widgets = readWidgets(stored);
    expect(ids(widgets)).toEqual(['insights', 'alerts', 'cabinet-health', 'user-activity', 'recent-transactions', 'video-sessions', 'users-management']);
    expect(widgets.find((w) => w.id === 'alerts')).toEqual({ id: 'alerts', label: 'Mis alertas', visible: false, order: 4 });
    expect(widgets.find((w) => w.id === 'cabinet-health')!.order).toBe(5);
  });

  it('moves swap orders; the ends change nothing', () => {
    const defaults = readWidgets(null);
    expect(moveWidget(defaults, 'cabinet-health', 'up')).toBe(defaults);
    expect(moveWidget(defaults, 'users-management', 'down')).toBe(defaults);
    expect(ids(moveWidget(defaults, 'insights', 'up')).slice(0, 2)).toEqual(['insights', 'cabinet-health']);
    expect(ids(moveWidget(defaults, 'insights', 'down')).slice(0, 3)).toEqual(['cabinet-health', 'user-activity', 'insights']);
    expect(toggleWidget(defaults, 'alerts').find((w) => w.id === 'alerts')!.visible).toBe(false);
  });
});

describe('activity filters', () => {
  const list = [
    tx({ timestamp: at(0, 30), user_id: 'ana', items: 'Paracetamol 500mg (x2), Ibuprofeno (x10)' }),
    tx({ timestamp: at(1), user_id: 'luis', items: 'Insulina Rápida (x1)' }),
    tx({ timestamp: at(7), user_id: 'ana', items: 'Insulina (x3)' }),
    tx({ timestamp: at(13), user_id: 'luis', items: null }),
    tx({ timestamp: at(19), user_id: 'ana', items: 'amoxicilina 10 (x1), amoxicilina 9 (x1),  , Ácido (x2)' }),
  ];
  const hours = (rows: RecentTransaction[]) => rows.map((r) => new Date(r.timestamp * 1000).getHours());

  it.each<[string, TimeFilter[], number[]]>([
    ['hour 0 only', [0], [0]],
    ['morning with night', ['morning', 'night'], [0, 1, 7, 19]],
    ['afternoon', ['afternoon'], [13]],
    ['nothing selected', [], [0, 1, 7, 13, 19]],
  ])('%s', (_name, filters, shown) => {
    expect(hours(filterByTimeAndUser(list, new Set(filters), new Set()))).toEqual(shown);
  });

  it('filters by user', () => {
    expect(hours(filterByTimeAndUser(list, new Set(), new Set(['luis'])))).toEqual([1, 13]);
  });

  it('splits product names, drops quantity marks and blanks, sorts numerically ignoring case and accents', () => {
    expect(productNames(list.slice(0, 1))).toEqual(['Ibuprofeno', 'Paracetamol 500mg']);
    expect(productNames(list.slice(4))).toEqual(['Ácido', 'amoxicilina 9', 'amoxicilina 10']);
  });

  it('matches selected products as substrings', () => {
    expect(hours(filterByProducts(list, new Set(['Insulina'])))).toEqual([1, 7]);
    expect(hours(filterByProducts(list, new Set(['Nada'])))).toEqual([]);
  });
});

describe('filtered inventory', () => {
  const inventory = [
    item(20, { door: 'B', shelf: '2', product_name: 'Gasa' }),
    item(15, { door: 'A', shelf: '10', product_name: 'Paracetamol' }),
    item(12, { door: 'A', shelf: '2', product_name: 'Ibuprofeno' }),
    item(3, { door: 'C', shelf: '1', product_name: 'Morfina' }),
    item(0, { door: 'C', shelf: '1', product_name: 'Vacío' }),
  ];

  it('categories take stock 10 and more, 1 to 9, and 0', () => {
    expect(categoryItems(inventory, 'ok').map((i) => i.product_name)).toEqual(['Gasa', 'Paracetamol', 'Ibuprofeno']);
    expect(categoryItems(inventory, 'bajo').map((i) => i.product_name)).toEqual(['Morfina']);
    expect(categoryItems(inventory, 'vacio').map((i) => i.product_name)).toEqual(['Vacío']);
  });

  it('offers doors and shelves sorted numerically; a shelf not offered counts as none', () => {
    const ok = categoryItems(inventory, 'ok');
    expect(doorsOffered(ok)).toEqual(['A', 'B']);
    expect(shelvesOffered(ok, null)).toEqual(['2', '10']);
    expect(shelvesOffered(ok, 'A')).toEqual(['2', '10']);
    expect(shelvesOffered(ok, 'B')).toEqual(['2']);
    expect(shownPositions(ok, '', 'B', '10').map((i) => i.product_name)).toEqual(['Gasa']);
    expect(shownPositions(ok, ' para ', null, null).map((i) => i.product_name)).toEqual(['Paracetamol']);
    expect(shownPositions(ok, '', 'A', '2').map((i) => i.product_name)).toEqual(['Ibuprofeno']);
  });
});
