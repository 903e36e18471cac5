export type DoorStatus = 'pending' | 'opening' | 'open' | 'closed';

export interface DoorItem {
  productName: string;
  quantity: number;
  shelf: string;
  position: string;
  batchNumber: string | null;
  expiryDate: number | null;
  completed: boolean;
}

export interface DoorGroup {
  doorId: string;
  status: DoorStatus;
  items: DoorItem[];
}

export const DOOR_OPEN_MESSAGE = 'shelf-sensor/open';
export const DOOR_CLOSE_MESSAGE = 'shelf-sensor/close';

const LEADING_DIGITS = /^(\d+)/;

/**
 * Orders door groups as a new list: ids that both start with digits by those numbers (so "2"
 * before "10"), all others as texts in locale order.
 */
export function sortDoorGroups<T extends { doorId: string }>(groups: readonly T[]): T[] {
  return [...groups].sort((a, b) => {
    const numberA = LEADING_DIGITS.exec(a.doorId);
    const numberB = LEADING_DIGITS.exec(b.doorId);
    if (numberA && numberB) return Number(numberA[1]) - Number(numberB[1]);
    return a.doorId.localeCompare(b.doorId);
  });
}

/** One pending group per door in order of first appearance, then ordered by `sortDoorGroups`. */
export function groupByDoor(lines: readonly { door: string; item: DoorItem }[]): DoorGroup[] {
  const groups = new Map<string, DoorGroup>();
  for (const { door, item } of lines) {
    let group = groups.get(door);
    if (!group) {
      group = { doorId: door, status: 'pending', items: [] };
      groups.set(door, group);
    }
    group.items.push(item);
  }
  return sortDoorGroups([...groups.values()]);
}
