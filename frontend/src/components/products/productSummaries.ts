import type { InventoryItem } from '../../ipc/records';
import { es } from '../../text/es';

/** One product (SKU) of the grid, dispensed from the location holding the most of it. */
export interface ProductSummary {
  sku: string;
  name: string;
  manufacturer: string | null;
  category: string | null;
  requires_tracking: boolean;
  unit_type: string | null;
  description: string | null;
  created_at: number | null;
  inventory_id: string;
  total_stock: number;
  stock_at_selected_location: number;
}

/**
 * Builds the summaries in inventory order. Rows behind a door restricted for the user go first,
 * so neither their stock nor their location can be chosen; rows without an id are skipped.
 */
export function buildProductSummaries(rows: unknown, isRestricted: (door: string) => boolean): ProductSummary[] {
  if (!Array.isArray(rows)) throw new Error(es.products.invalidResponse);
  const bySku = new Map<string, ProductSummary>();
  for (const row of rows as InventoryItem[]) {
    if (!row || isRestricted(row.door)) continue;
    if (!row.id) {
      console.warn(`Inventory item missing ID for SKU ${row.sku}, skipping`);
      continue;
    }
    const stock = typeof row.stock === 'number' ? row.stock : 0;
    const existing = bySku.get(row.sku);
    if (!existing) {
      bySku.set(row.sku, {
        sku: row.sku,
        name: row.product_name,
        manufacturer: row.manufacturer ?? null,
        category: row.category ?? null,
        requires_tracking: row.requires_tracking === true,
        unit_type: row.unit_type ?? null,
        description: row.description ?? null,
        created_at: row.created_at ?? null,
        inventory_id: row.id,
        total_stock: stock,
        stock_at_selected_location: stock,
      });
      continue;
    }
    existing.total_stock += stock;
    // Strictly greater: on a tie the earlier location stays chosen.
    if (stock > existing.stock_at_selected_location) {
      existing.inventory_id = row.id;
      existing.stock_at_selected_location = stock;
    }
  }
  return [...bySku.values()];
}

export function matchesProduct(product: ProductSummary, search: string): boolean {
  const needle = search.toLowerCase();
  if (!needle) return true;
  return [product.name, product.sku, product.category ?? ''].some((field) => (field ?? '').toLowerCase().includes(needle));
}

/** Cards per row for the grid's width. */
export function columnsForWidth(width: number): number {
  if (width < 500) return 1;
  if (width < 1200) return 2;
  return 3;
}
