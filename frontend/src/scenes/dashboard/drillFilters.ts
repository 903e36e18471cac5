// The filters of the drill-down screens.
import type { InventoryItem, RecentTransaction } from '../../ipc/records';
import { LOCALE } from '../../model/constants';
import { LOW_STOCK, idleDays, localHour } from './derive';

export type TimeFilter = 'morning' | 'afternoon' | 'night' | number;

export function matchesTime(filter: TimeFilter, hour: number): boolean {
  if (filter === 'morning') return hour >= 6 && hour < 12;
  if (filter === 'afternoon') return hour >= 12 && hour < 18;
  if (filter === 'night') return hour >= 18 || hour < 6;
  return hour === filter;
}

function distinct(values: Iterable<string>): string[] {
  return [...new Set(values)];
}

export function usersOffered(transactions: readonly RecentTransaction[]): string[] {
  return distinct(transactions.map((t) => t.user_id));
}

/** By time of day (any selected filter) and by user (any selected user). */
export function filterByTimeAndUser(
  transactions: readonly RecentTransaction[],
  times: ReadonlySet<TimeFilter>,
  users: ReadonlySet<string>,
): RecentTransaction[] {
  return transactions.filter((t) => {
    if (times.size > 0) {
      const hour = localHour(t.timestamp);
      if (![...times].some((filter) => matchesTime(filter, hour))) return false;
    }
    return users.size === 0 || users.has(t.user_id);
  });
}

const NAMES = new Intl.Collator(LOCALE, { numeric: true, sensitivity: 'base' });
const QUANTITY_MARK = /\s*\(x\d+\)$/;

/** The product names in the items texts, without their "(xN)" marks, sorted. */
export function productNames(transactions: readonly RecentTransaction[]): string[] {
  const names: string[] = [];
  for (const t of transactions) {
    for (const piece of (t.items ?? '').split(',')) {
      const name = piece.trim().replace(QUANTITY_MARK, '');
      if (name !== '') names.push(name);
    }
  }
  return distinct(names).sort(NAMES.compare);
}

/** Transactions whose items text holds a selected name anywhere. */
export function filterByProducts(transactions: readonly RecentTransaction[], products: ReadonlySet<string>): RecentTransaction[] {
  if (products.size === 0) return [...transactions];
  return transactions.filter((t) => [...products].some((name) => (t.items ?? '').includes(name)));
}

export type HealthFilter = 'ok' | 'bajo' | 'vacio';

export const CATEGORY_LOOK: Record<HealthFilter, { color: string; badge: string; text: string }> = {
  ok: { color: '#10b981', badge: '#dcfce7', text: '#166534' },
  bajo: { color: '#f59e0b', badge: '#fef3c7', text: '#92400e' },
  vacio: { color: '#ef4444', badge: '#fecaca', text: '#991b1b' },
};

export function isHealthFilter(value: unknown): value is HealthFilter {
  return value === 'ok' || value === 'bajo' || value === 'vacio';
}

export function categoryItems(inventory: readonly InventoryItem[], filter: HealthFilter): InventoryItem[] {
  return inventory.filter((item) =>
    filter === 'ok' ? item.stock >= LOW_STOCK : filter === 'bajo' ? item.stock > 0 && item.stock < LOW_STOCK : item.stock === 0,
  );
}

const LOCATIONS = new Intl.Collator(LOCALE, { numeric: true });

export function doorsOffered(items: readonly InventoryItem[]): string[] {
  return distinct(items.map((item) => item.door)).sort(LOCATIONS.compare);
}

export function shelvesOffered(items: readonly InventoryItem[], door: string | null): string[] {
  return distinct(items.filter((item) => door === null || item.door === door).map((item) => item.shelf)).sort(LOCATIONS.compare);
}

/** The rows shown: by name search, then door, then shelf (a shelf no longer offered counts as none). */
export function shownPositions(items: readonly InventoryItem[], search: string, door: string | null, shelf: string | null): InventoryItem[] {
  const needle = search.trim().toLowerCase();
  const shelf_ = shelf !== null && shelvesOffered(items, door).includes(shelf) ? shelf : null;
  return items.filter(
    (item) =>
      (needle === '' || (item.product_name ?? '').toLowerCase().includes(needle)) &&
      (door === null || item.door === door) &&
      (shelf_ === null || item.shelf === shelf_),
  );
}

/** Positions idle for a whole day or more, oldest first. */
export function staleItems(inventory: readonly InventoryItem[], now: number): Array<{ item: InventoryItem; days: number }> {
  return [...inventory]
    .sort((a, b) => (a.updated_at ?? 0) - (b.updated_at ?? 0))
    .map((item) => ({ item, days: idleDays(item.updated_at ?? 0, now) }))
    .filter((row) => row.days > 0);
}
