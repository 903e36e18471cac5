import type { DoorGroup } from '../../components/doors/doorGroups';
import { sortDoorGroups } from '../../components/doors/doorGroups';
import type { ProductSummary } from '../../components/products/productSummaries';
import type { InventoryItem, UserRecord } from '../../ipc/records';
import { es } from '../../text/es';
import { ScreenError } from './hooks/useInventoryLocation';

export interface SelectedProduct extends ProductSummary {
  quantity: number;
}

/** A quantity change: 0 or less removes the entry, an entry keeps its place, new ones go last. */
export function changeQuantity(selection: readonly SelectedProduct[], product: ProductSummary, quantity: number): SelectedProduct[] {
  if (quantity <= 0) return selection.filter((entry) => entry.sku !== product.sku);
  if (selection.some((entry) => entry.sku === product.sku)) {
    return selection.map((entry) => (entry.sku === product.sku ? { ...entry, quantity } : entry));
  }
  const { quantity: _ignored, ...summary } = product as SelectedProduct;
  return [...selection, { ...summary, quantity }];
}

export const unitsOf = (selection: readonly SelectedProduct[]) => selection.reduce((sum, entry) => sum + entry.quantity, 0);

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/**
 * The user a dispense is booked under: the directory's `_id` (or a record's own `id`), never the
 * display name, so dispenses carry the same id as returns and loads. None means no usable session.
 */
export function bookingUserId(user: UserRecord | null | undefined): string | null {
  if (!user) return null;
  if (nonBlank(user._id)) return user._id;
  if (nonBlank(user.id)) return user.id;
  return null;
}

/** One group per door in door order, each line from the one location chosen for its product. */
export async function buildDoorGroups(
  selection: readonly SelectedProduct[],
  locate: (inventoryId: string) => Promise<InventoryItem>,
): Promise<DoorGroup[]> {
  const groups = new Map<string, DoorGroup>();
  for (const entry of selection) {
    if (!entry.inventory_id) throw new ScreenError(es.dispense.noLocation(entry.name));
    const row = await locate(entry.inventory_id);
    let group = groups.get(row.door);
    if (!group) {
      group = { doorId: row.door, status: 'pending', items: [] };
      groups.set(row.door, group);
    }
    group.items.push({
      productName: entry.name,
      quantity: entry.quantity,
      shelf: row.shelf,
      position: row.position_range,
      batchNumber: null,
      expiryDate: null,
      completed: false,
    });
  }
  return sortDoorGroups([...groups.values()]);
}
