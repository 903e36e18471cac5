// What the dashboard and its drill-down screens compute from one summary.
import type { InventoryItem, RecentTransaction } from '../../ipc/records';
import { es } from '../../text/es';

const DAY = 86_400;
export const LOW_STOCK = 10;

export { startOfToday } from '../../model/time';

export interface CabinetHealth {
  positions: number;
  empty: number;
  low: number;
  ok: number;
  percent: number;
}

export function cabinetHealth(inventory: readonly InventoryItem[]): CabinetHealth {
  const positions = inventory.length;
  const empty = inventory.filter((item) => item.stock === 0).length;
  const low = inventory.filter((item) => item.stock > 0 && item.stock < LOW_STOCK).length;
  const percent = positions === 0 ? 100 : Math.round(((positions - empty) / positions) * 100);
  return { positions, empty, low, ok: positions - empty - low, percent };
}

export function healthLook(percent: number): { color: string; word: string } {
  if (percent > 70) return { color: '#10b981', word: es.dashboard.healthy };
  if (percent > 30) return { color: '#f59e0b', word: es.dashboard.attention };
  return { color: '#ef4444', word: es.dashboard.critical };
}

export function todaysTransactions(transactions: readonly RecentTransaction[], since: number): RecentTransaction[] {
  return transactions.filter((transaction) => transaction.timestamp >= since);
}

export interface UserActivity {
  userId: string;
  dispensed: number;
  returned: number;
  total: number;
}

/** Per user, in order of first appearance; loads and adjustments list the user but count nowhere. */
export function perUserActivity(today: readonly RecentTransaction[]): UserActivity[] {
  const byUser = new Map<string, UserActivity>();
  for (const transaction of today) {
    let entry = byUser.get(transaction.user_id);
    if (!entry) {
      entry = { userId: transaction.user_id, dispensed: 0, returned: 0, total: 0 };
      byUser.set(transaction.user_id, entry);
    }
    if (transaction.event_type === 'dispense') entry.dispensed += 1;
    if (transaction.event_type === 'return') entry.returned += 1;
    entry.total = entry.dispensed + entry.returned;
  }
  return [...byUser.values()];
}

/** Whole days between `updatedAt` and `now`, fractions dropped. */
export function idleDays(updatedAt: number, now: number): number {
  return Math.floor((now - updatedAt) / DAY);
}

export function leastMoved(inventory: readonly InventoryItem[], now: number): { item: InventoryItem; days: number } | null {
  let oldest: InventoryItem | null = null;
  for (const item of inventory) {
    if (oldest === null || (item.updated_at ?? 0) < (oldest.updated_at ?? 0)) oldest = item;
  }
  return oldest ? { item: oldest, days: idleDays(oldest.updated_at ?? 0, now) } : null;
}

export function localHour(timestamp: number): number {
  return new Date(timestamp * 1000).getHours();
}

/** The hour of the most transactions; on a tie the one met first in the newest-first list. */
export function peakHour(today: readonly RecentTransaction[]): { hour: number; count: number } | null {
  const counts = new Map<number, number>();
  for (const transaction of today) {
    const hour = localHour(transaction.timestamp);
    counts.set(hour, (counts.get(hour) ?? 0) + 1);
  }
  let best: { hour: number; count: number } | null = null;
  for (const transaction of today) {
    const hour = localHour(transaction.timestamp);
    const count = counts.get(hour)!;
    if (best === null || count > best.count) best = { hour, count };
  }
  return best;
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

export function hourLabel(hour: number): string {
  return `${twoDigits(hour)}:00`;
}

export function hourRange(hour: number): string {
  return `${hourLabel(hour)} - ${hourLabel(hour + 1)}`;
}

export function relativeTime(timestamp: number, now: number): string {
  const d = Math.floor(now - timestamp);
  if (d < 60) return es.dashboard.justNow;
  if (d < 3600) return es.dashboard.minutesAgo(Math.floor(d / 60));
  if (d < DAY) return es.dashboard.hoursAgo(Math.floor(d / 3600));
  return es.dashboard.daysAgo(Math.floor(d / DAY));
}

export function videoTransactions(transactions: readonly RecentTransaction[]): RecentTransaction[] {
  return transactions.filter((transaction) => !!transaction.video_filename);
}
