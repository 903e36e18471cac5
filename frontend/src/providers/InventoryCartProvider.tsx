import { notifications } from '../components/notices';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { es } from '../text/es';
import * as ops from './inventoryCart';
import type { AdjustEntry, AdjustReason, Cart, CartEntry, LoadEntry } from './inventoryCart';

export interface InventoryCartValue {
  cart: Cart;
  cartItems: CartEntry[];
  cartSize: number;
  totalUnits: number;
  addLoadItem: (entry: LoadEntry) => void;
  addAdjustItem: (entry: AdjustEntry) => void;
  updateLoadQuantity: (id: string, quantity: number) => void;
  updateAdjustQuantity: (id: string, newQuantity: number, currentStock: number) => void;
  updateLoadBatchExpiry: (id: string, batch: string | undefined, expiry: number | undefined) => void;
  updateAdjustNotes: (id: string, reason: AdjustReason | '', notes: string) => void;
  removeFromCart: (id: string) => void;
  /** Removes several entries in one change (the commit's recorded lines). */
  removeEntries: (ids: readonly string[]) => void;
  clearCart: () => void;
  isInCart: (id: string) => boolean;
  getCartItem: (id: string) => CartEntry | undefined;
}

const InventoryCartContext = createContext<InventoryCartValue | null>(null);

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The cart as stored, or empty; a stored form that cannot be read is removed and reported. */
function restoreCart(): { cart: Cart; discarded: boolean } {
  const text = storage()?.getItem(ops.CART_STORAGE_KEY);
  if (text === null || text === undefined) return { cart: ops.EMPTY_CART, discarded: false };
  const cart = ops.readStoredCart(text);
  if (cart) return { cart, discarded: false };
  console.error('Discarding a stored inventory cart that cannot be read:', text.slice(0, 200));
  storage()?.removeItem(ops.CART_STORAGE_KEY);
  return { cart: ops.EMPTY_CART, discarded: true };
}

function writeCart(cart: Cart): void {
  try {
    if (cart.size > 0) storage()?.setItem(ops.CART_STORAGE_KEY, ops.storedForm(cart));
    else storage()?.removeItem(ops.CART_STORAGE_KEY);
  } catch (error) {
    console.error('Failed to store the inventory cart:', error);
  }
}

/**
 * The application-wide cart of pending loads and adjustments. Every change is written to web
 * storage at once, inside the change, so a restart right after a commit's command answered finds
 * the cart as the command left it.
 */
export function InventoryCartProvider({ children }: { children: ReactNode }) {
  const restored = useRef<{ cart: Cart; discarded: boolean } | null>(null);
  restored.current ??= restoreCart();
  const [cart, setCartState] = useState<Cart>(restored.current.cart);
  const cartRef = useRef(cart);

  useEffect(() => {
    if (!restored.current?.discarded) return;
    restored.current.discarded = false;
    notifications.show({ title: es.cart.notRecoveredTitle, message: es.cart.notRecoveredMessage, color: 'orange', autoClose: 5000 });
  }, []);

  const apply = useCallback((update: (current: Cart) => Cart) => {
    const next = update(cartRef.current);
    if (next === cartRef.current) return;
    cartRef.current = next;
    writeCart(next);
    setCartState(next);
  }, []);

  const value = useMemo<InventoryCartValue>(() => {
    const cartItems = [...cart.values()];
    return {
      cart,
      cartItems,
      cartSize: cart.size,
      totalUnits: ops.totalUnits(cart),
      addLoadItem: (entry) => apply((c) => ops.addLoad(c, entry)),
      addAdjustItem: (entry) => apply((c) => ops.addAdjust(c, entry)),
      updateLoadQuantity: (id, quantity) => apply((c) => ops.updateLoadQuantity(c, id, quantity)),
      updateAdjustQuantity: (id, newQuantity, currentStock) => apply((c) => ops.updateAdjustQuantity(c, id, newQuantity, currentStock)),
      updateLoadBatchExpiry: (id, batch, expiry) => apply((c) => ops.updateLoadBatchExpiry(c, id, batch, expiry)),
      updateAdjustNotes: (id, reason, notes) => apply((c) => ops.updateAdjustNotes(c, id, reason, notes)),
      removeFromCart: (id) => apply((c) => ops.removeEntries(c, [id])),
      removeEntries: (ids) => apply((c) => ops.removeEntries(c, ids)),
      clearCart: () => apply(() => ops.EMPTY_CART),
      isInCart: (id) => cart.has(id),
      getCartItem: (id) => cart.get(id),
    };
  }, [cart, apply]);

  return <InventoryCartContext.Provider value={value}>{children}</InventoryCartContext.Provider>;
}

export function useInventoryCart(): InventoryCartValue {
  const value = useContext(InventoryCartContext);
  if (!value) throw new Error('useInventoryCart must be used within an InventoryCartProvider');
  return value;
}
