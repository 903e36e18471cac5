// What the inventory screens compute from positions and cart entries: stock classes, door
// summaries and the door map's layout, position ranges and shelf slots, the expiry text, and the
// commit's requests, door list and checks.
import type { DoorGroup } from '../../components/doors/doorGroups';
import type { AdjustInventoryRequest, InventoryItem, LoadRequest } from '../../ipc/records';
import type { AdjustEntry, CartEntry, LoadEntry } from '../../providers/inventoryCart';

export const MINIMUM_STOCK = 10;
export type StockClass = 'empty' | 'low';

export function stockClass(stock: number): StockClass | null {
  if (stock === 0) return 'empty';
  if (stock > 0 && stock < MINIMUM_STOCK) return 'low';
  return null;
}

export interface DoorSummary {
  doorId: string;
  totalItems: number;
  lowStockCount: number;
  emptyCount: number;
  hasAlerts: boolean;
  isOpen: boolean;
}

export function doorSummaries(labels: readonly string[], positions: readonly InventoryItem[], openDoors: ReadonlySet<string>): DoorSummary[] {
  return labels.map((doorId) => {
    const own = positions.filter((position) => position.door === doorId);
    const lowStockCount = own.filter((position) => stockClass(position.stock) === 'low').length;
    const emptyCount = own.filter((position) => stockClass(position.stock) === 'empty').length;
    return { doorId, totalItems: own.length, lowStockCount, emptyCount, hasAlerts: lowStockCount + emptyCount > 0, isOpen: openDoors.has(doorId) };
  });
}

/** Up to 4 doors: a 2 x 2 grid padded with nulls; more: columns of four, at most four columns. */
export type DoorMapLayout = { kind: 'grid'; cells: (string | null)[] } | { kind: 'columns'; columns: string[][] };

export function doorMapLayout(labels: readonly string[]): DoorMapLayout {
  if (labels.length <= 4) return { kind: 'grid', cells: [...labels, ...Array<null>(4 - labels.length).fill(null)] };
  const count = Math.min(4, Math.ceil(labels.length / 4));
  return { kind: 'columns', columns: Array.from({ length: count }, (_, c) => labels.slice(c * 4, c * 4 + 4)) };
}

export function deltaText(delta: number): string {
  if (delta > 0) return `+${delta}`;
  if (delta < 0) return String(delta);
  return '±0';
}

/** Ranges read positions 1 to 8, whatever the shelf's configured positions. */
export const NUM_POSITIONS_PER_SHELF = 8;

const inRange = (n: number) => Number.isInteger(n) && n >= 1 && n <= NUM_POSITIONS_PER_SHELF;
const wholeNumber = (text: string) => (/^\d+$/.test(text) ? Number(text) : NaN);

/** The positions a range covers, first to last; null when it cannot be read. */
export function readRange(range: string): { first: number; last: number } | null {
  const parts = range.split(':');
  if (parts.length === 1) {
    const n = wholeNumber(parts[0]!);
    return inRange(n) ? { first: n, last: n } : null;
  }
  if (parts.length !== 2) return null;
  const [a, b] = [wholeNumber(parts[0]!), wholeNumber(parts[1]!)];
  return inRange(a) && inRange(b) && a <= b ? { first: a, last: b } : null;
}

/** The leading whole number of a text, 0 when it has none: the order of unreadable ranges. */
function leadingNumber(range: string): number {
  const match = /^\d+/.exec(range);
  return match ? Number(match[0]) : 0;
}

export interface PlacedPosition {
  item: InventoryItem;
  first: number;
  last: number;
  span: number;
}

/** A shelf's positions ordered by their first position; an unreadable range spans 1 (logged). */
export function placePositions(items: readonly InventoryItem[]): PlacedPosition[] {
  return items
    .map((item) => {
      const range = readRange(item.position_range);
      if (!range) {
        console.warn(`Unreadable position range "${item.position_range}" of ${item.id}; taken as one position`);
        const first = leadingNumber(item.position_range);
        return { item, first, last: first, span: 1 };
      }
      return { item, first: range.first, last: range.last, span: range.last - range.first + 1 };
    })
    .sort((a, b) => a.first - b.first);
}

export type Slot = { kind: 'position'; number: number; placed: PlacedPosition } | { kind: 'empty'; number: number } | { kind: 'covered'; number: number };

/** One slot per configured position number. */
export function shelfSlots(placed: readonly PlacedPosition[], positionNumbers: readonly number[]): Slot[] {
  return positionNumbers.map((p) => {
    if (placed.some((entry) => entry.first < p && p <= entry.last)) return { kind: 'covered', number: p };
    const starting = placed.find((entry) => entry.first === p);
    return starting ? { kind: 'position', number: p, placed: starting } : { kind: 'empty', number: p };
  });
}

/** Configured positions left free: an unreadable range covers only its first number. */
export function freePositions(placed: readonly PlacedPosition[], positionCount: number): number {
  const covered = new Set<number>();
  for (const entry of placed) for (let p = entry.first; p <= entry.last; p++) covered.add(p);
  return positionCount - covered.size;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "DD-MM-AAAA" of a stored expiry (milliseconds at local midnight). */
export function expiryText(ms: number): string {
  const date = new Date(ms);
  return `${pad2(date.getDate())}-${pad2(date.getMonth() + 1)}-${date.getFullYear()}`;
}

/** Why a typed expiry cannot be read: not "DD-MM-AAAA", a number out of range, a day the calendar lacks. */
export type ExpiryRefusal = 'format' | 'range' | 'calendar';

export type ExpiryReading = { kind: 'date'; ms: number } | { kind: 'past' } | { kind: 'refused'; reason: ExpiryRefusal };

/** Reads "DD-MM-AAAA": a real calendar day from 2000 to 2100, not before today. */
export function readExpiry(text: string, now: Date = new Date()): ExpiryReading {
  const match = /^(\d{1,2})-(\d{1,2})-(\d{4})$/.exec(text.trim());
  if (!match) return { kind: 'refused', reason: 'format' };
  const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 2000 || year > 2100) return { kind: 'refused', reason: 'range' };
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return { kind: 'refused', reason: 'calendar' };
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  if (date.getTime() < today.getTime()) return { kind: 'past' };
  return { kind: 'date', ms: date.getTime() };
}

/** A text on its way to "DD-MM-AAAA" that more typing may still complete. */
export const isExpiryPrefix = (text: string) => /^\d{0,2}(-\d{0,2}(-\d{0,3})?)?$/.test(text.trim());

/**
 * The expiry text as typed, with the dashes put in: most keyboards have no "-", so the digits of the
 * day and the month are followed by one as soon as they are two, and a dash typed after one of
 * these is not doubled. A text that shrank (a deletion) or holds other characters is kept as typed.
 */
export function expiryEntry(previous: string, typed: string): string {
  if (typed.length <= previous.length || !/^[\d-]*$/.test(typed)) return typed;
  let text = '';
  let segment = 0;
  let digits = 0;
  for (const char of typed) {
    if (char === '-') {
      if (digits === 0 || segment === 2) continue;
      text += '-';
      segment += 1;
      digits = 0;
      continue;
    }
    if (segment < 2 && digits === 2) {
      text += '-';
      segment += 1;
      digits = 0;
    }
    text += char;
    digits += 1;
  }
  return segment < 2 && digits === 2 && /\d$/.test(typed) ? `${text}-` : text;
}

/** A typed quantity: a whole number, 0 when the text is not one. */
export function readQuantity(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isNaN(n) ? 0 : n;
}

export const loadsOf = (entries: readonly CartEntry[]) => entries.filter((entry): entry is LoadEntry => entry.type === 'load');
export const adjustmentsOf = (entries: readonly CartEntry[]) => entries.filter((entry): entry is AdjustEntry => entry.type === 'adjust');

export function loadRequest(userId: string, loads: readonly LoadEntry[]): LoadRequest {
  return {
    user_id: userId,
    items: loads.map((entry) => ({
      inventory_id: entry.inventory_id,
      quantity: entry.quantity_to_add,
      ...(entry.batch_number ? { batch_number: entry.batch_number } : {}),
      ...(entry.expiry_date !== undefined ? { expiry_date: Math.floor(entry.expiry_date / 1000) } : {}),
    })),
    notes: `Carga de inventario - ${loads.length} productos`,
  };
}

export function adjustReasonText(entry: AdjustEntry): string {
  if (!entry.reason) return 'Ajuste de inventario';
  return entry.notes ? `${entry.reason}: ${entry.notes}` : entry.reason;
}

/** The adjustments with a delta; one delta 0 would make the back end refuse them all. */
export function adjustRequest(userId: string, adjustments: readonly AdjustEntry[]): AdjustInventoryRequest {
  const sent = adjustments.filter((entry) => entry.delta !== 0);
  return {
    user_id: userId,
    items: sent.map((entry) => ({ inventory_id: entry.inventory_id, quantity_delta: entry.delta, reason: adjustReasonText(entry) })),
    notes: `Ajuste de inventario - ${sent.length} productos`,
  };
}

/** The doors in the order they first occur among the entries, with each entry's line. */
export function cartDoorGroups(entries: readonly CartEntry[]): DoorGroup[] {
  const groups: DoorGroup[] = [];
  for (const entry of entries) {
    let group = groups.find((candidate) => candidate.doorId === entry.door);
    if (!group) {
      group = { doorId: entry.door, status: 'pending', items: [] };
      groups.push(group);
    }
    const load = entry.type === 'load';
    group.items.push({
      productName: entry.product_name,
      quantity: load ? entry.quantity_to_add : Math.abs(entry.delta),
      shelf: entry.shelf,
      position: entry.position_range,
      batchNumber: load ? (entry.batch_number ?? null) : null,
      expiryDate: load && entry.expiry_date !== undefined ? Math.floor(entry.expiry_date / 1000) : null,
      completed: false,
    });
  }
  return groups;
}

export const entryLine = (entry: CartEntry) => `${entry.product_name} (${entry.door}-${entry.shelf}-${entry.position_range})`;

/** What the back end would refuse half-way, found before anything is written. */
export type CartProblem =
  | { kind: 'incomplete'; count: number }
  | { kind: 'past-expiry'; names: string[] }
  | { kind: 'missing-positions'; lines: string[] };

export function cartProblem(entries: readonly CartEntry[], nowSeconds: number): CartProblem | null {
  const loads = loadsOf(entries);
  const incomplete = loads.filter((entry) => entry.requires_tracking && (!entry.batch_number || entry.expiry_date === undefined));
  if (incomplete.length > 0) return { kind: 'incomplete', count: incomplete.length };
  const past = loads.filter((entry) => entry.expiry_date !== undefined && Math.floor(entry.expiry_date / 1000) < nowSeconds);
  if (past.length > 0) return { kind: 'past-expiry', names: past.map((entry) => entry.product_name) };
  return null;
}

export function missingPositions(entries: readonly CartEntry[], positions: readonly InventoryItem[]): CartProblem | null {
  const ids = new Set(positions.map((position) => position.id));
  const lines = entries.filter((entry) => !ids.has(entry.inventory_id)).map(entryLine);
  return lines.length > 0 ? { kind: 'missing-positions', lines } : null;
}
