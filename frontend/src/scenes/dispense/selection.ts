import { groupByDoor, type DoorGroup, type DoorItem } from '../../components/doors/doorGroups';
import type { ProductSummary } from '../../components/products/productSummaries';
import type { ScanRecord } from '../../components/scanner/useTraceabilityCollection';
import type { InventoryItem, TraceabilityItem, UserRecord } from '../../ipc/records';
import { ScreenError } from '../../hooks/useMovementFlow';
import { es } from '../../text/es';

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
  const lines: { door: string; item: DoorItem }[] = [];
  for (const entry of selection) {
    if (!entry.inventory_id) throw new ScreenError(es.dispense.noLocation(entry.name));
    const row = await locate(entry.inventory_id);
    lines.push({
      door: row.door,
      item: {
        productName: entry.name,
        quantity: entry.quantity,
        shelf: row.shelf,
        position: row.position_range,
        batchNumber: null,
        expiryDate: null,
        completed: false,
      },
    });
  }
  return groupByDoor(lines);
}

/**
 * The stored traceability: per controlled entry in selection order, its units in capture order.
 * The back end pairs each item with one single-unit line of that inventory id.
 */
export function traceabilityItems(selection: readonly SelectedProduct[], records: readonly ScanRecord[]): TraceabilityItem[] {
  const items: TraceabilityItem[] = [];
  for (const entry of selection) {
    if (!entry.requires_tracking) continue;
    for (const record of records) {
      if (record.sku !== entry.sku) continue;
      items.push({ inventory_id: entry.inventory_id, batch_number: record.batchNumber, expiry_date: record.expiryDate });
    }
  }
  return items;
}
