// The inventory cart's entries and their changes, as plain functions over an ordered map keyed by
// the position's id; the provider holds the map and keeps its stored form in web storage.

export const CART_STORAGE_KEY = 'inventory-management-cart';

export const ADJUST_REASONS = ['vencimiento', 'recall', 'descuadre', 'rotura', 'devolucion', 'otro'] as const;
export type AdjustReason = (typeof ADJUST_REASONS)[number];

interface EntryBase {
  inventory_id: string;
  product_name: string;
  door: string;
  shelf: string;
  position_range: string;
  unit_type: string;
  requires_tracking: boolean;
  current_stock: number;
  added_at: number;
}

export interface LoadEntry extends EntryBase {
  type: 'load';
  quantity_to_add: number;
  batch_number?: string;
  /** Milliseconds at local midnight of the expiry day. */
  expiry_date?: number;
}

export interface AdjustEntry extends EntryBase {
  type: 'adjust';
  new_quantity: number;
  delta: number;
  reason: AdjustReason | '';
  notes: string;
}

export type CartEntry = LoadEntry | AdjustEntry;
export type Cart = ReadonlyMap<string, CartEntry>;

export const EMPTY_CART: Cart = new Map();

/** Puts `entry` at its id's place, or at the end when the id is new. */
function put(cart: Cart, entry: CartEntry): Cart {
  const next = new Map(cart);
  next.set(entry.inventory_id, entry);
  return next;
}

function change<T extends CartEntry['type']>(cart: Cart, id: string, type: T, update: (entry: Extract<CartEntry, { type: T }>) => CartEntry): Cart {
  const entry = cart.get(id);
  if (!entry || entry.type !== type) return cart;
  return put(cart, update(entry as Extract<CartEntry, { type: T }>));
}

/** A load onto a load adds its quantity and keeps the first batch and expiry; otherwise it replaces. */
export function addLoad(cart: Cart, entry: LoadEntry): Cart {
  const existing = cart.get(entry.inventory_id);
  if (existing?.type === 'load') return put(cart, { ...existing, quantity_to_add: existing.quantity_to_add + entry.quantity_to_add });
  return put(cart, entry);
}

export const addAdjust = (cart: Cart, entry: AdjustEntry): Cart => put(cart, entry);

export const updateLoadQuantity = (cart: Cart, id: string, quantity: number): Cart =>
  change(cart, id, 'load', (entry) => ({ ...entry, quantity_to_add: Math.max(1, quantity) }));

/** The delta follows the floored quantity, so the entry never asks for more than the stock to go. */
export function updateAdjustQuantity(cart: Cart, id: string, newQuantity: number, currentStock: number): Cart {
  const floored = Math.max(0, newQuantity);
  return change(cart, id, 'adjust', (entry) => ({ ...entry, new_quantity: floored, delta: floored - currentStock }));
}

export function updateLoadBatchExpiry(cart: Cart, id: string, batch: string | undefined, expiry: number | undefined): Cart {
  return change(cart, id, 'load', (entry) => {
    const next: LoadEntry = { ...entry };
    if (batch) next.batch_number = batch;
    else delete next.batch_number;
    if (expiry !== undefined) next.expiry_date = expiry;
    else delete next.expiry_date;
    return next;
  });
}

export const updateAdjustNotes = (cart: Cart, id: string, reason: AdjustReason | '', notes: string): Cart =>
  change(cart, id, 'adjust', (entry) => ({ ...entry, reason, notes }));

export function removeEntries(cart: Cart, ids: readonly string[]): Cart {
  if (!ids.some((id) => cart.has(id))) return cart;
  const next = new Map(cart);
  for (const id of ids) next.delete(id);
  return next;
}

export function totalUnits(cart: Cart): number {
  let units = 0;
  for (const entry of cart.values()) units += entry.type === 'load' ? entry.quantity_to_add : Math.abs(entry.delta);
  return units;
}

/** The stored form: the [id, entry] pairs in order. */
export const storedForm = (cart: Cart): string => JSON.stringify([...cart.entries()]);

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Reads a stored cart; null when it is not the stored form (the caller discards it). */
export function readStoredCart(text: string): Cart | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  const cart = new Map<string, CartEntry>();
  for (const pair of parsed) {
    if (!Array.isArray(pair) || pair.length !== 2) return null;
    const [key, entry] = pair as [unknown, unknown];
    if (typeof key !== 'string' || key === '' || !isObject(entry)) return null;
    if (entry.inventory_id === undefined || entry.inventory_id === null || entry.type === undefined || entry.type === null) return null;
    cart.set(key, entry as unknown as CartEntry);
  }
  return cart;
}
