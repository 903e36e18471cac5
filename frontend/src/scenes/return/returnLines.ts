import { groupByDoor, type DoorGroup } from '../../components/doors/doorGroups';
import type { Dispensation } from '../../ipc/records';

export const DEFAULT_REASON = 'no_administrado';

export interface ReturnLine {
  dispensation_id: string;
  inventory_id: string;
  quantity: number;
  reason: string;
  batch_number: string | null;
  expiry_date: number | null;
}

export interface SubmittedLine {
  dispensation: Dispensation;
  line: ReturnLine;
}

export function defaultLine(dispensation: Dispensation): ReturnLine {
  return {
    dispensation_id: dispensation.id,
    inventory_id: dispensation.inventory_id,
    quantity: 1,
    reason: DEFAULT_REASON,
    batch_number: dispensation.batch_number,
    expiry_date: dispensation.expiry_date,
  };
}

/** Whether a line matches the search in its product name, door, shelf or position range. */
export function matchesSearch(dispensation: Dispensation, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return [dispensation.product_name, dispensation.door, dispensation.shelf, dispensation.position_range].some((field) =>
    String(field ?? '').toLowerCase().includes(needle),
  );
}

/** One group per door in order of first appearance, each item what goes back behind it. */
export function returnDoorGroups(submitted: readonly SubmittedLine[]): DoorGroup[] {
  return groupByDoor(
    submitted.map(({ dispensation, line }) => ({
      door: dispensation.door,
      item: {
        productName: dispensation.product_name,
        quantity: line.quantity,
        shelf: dispensation.shelf,
        position: dispensation.position_range,
        batchNumber: dispensation.batch_number,
        expiryDate: dispensation.expiry_date,
        completed: false,
      },
    })),
  );
}

/** The list after a return: returned quantities taken off, lines left with nothing dropped. */
export function afterReturn(list: readonly Dispensation[], submitted: readonly SubmittedLine[]): Dispensation[] {
  const returned = new Map<string, number>();
  for (const { dispensation, line } of submitted) returned.set(dispensation.id, (returned.get(dispensation.id) ?? 0) + line.quantity);
  return list
    .map((entry) => (returned.has(entry.id) ? { ...entry, available_quantity: entry.available_quantity - returned.get(entry.id)! } : entry))
    .filter((entry) => entry.available_quantity > 0);
}

const DATE_TIME: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' };
const DATE: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric' };

/** A dispense time given in Unix seconds, in the kiosk's locale. */
export const formatDispensed = (seconds: number) => new Date(seconds * 1000).toLocaleString('es-CL', DATE_TIME);
export const formatExpiry = (seconds: number) => new Date(seconds * 1000).toLocaleDateString('es-CL', DATE);
