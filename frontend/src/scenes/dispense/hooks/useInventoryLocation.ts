import { useCallback, useRef } from 'react';
import type { InventoryItem } from '../../../ipc/records';
import { useCommand } from '../../../ipc/useCommand';
import { useCabinet } from '../../../providers/CabinetProvider';
import { ScreenError } from '../../../hooks/useMovementFlow';
import { es } from '../../../text/es';

/**
 * Inventory rows by id for the door groups. One load at a time: lookups made while it runs wait
 * for it. The map lives as long as the screen; an id it has not seen loads the inventory again.
 */
export function useInventoryLocation() {
  const call = useCommand();
  const { cabinetId } = useCabinet();
  const map = useRef(new Map<string, InventoryItem>());
  const inFlight = useRef<Promise<Map<string, InventoryItem>> | null>(null);

  const load = useCallback(() => {
    const pending = call('get_cabinet_inventory', { cabinetId }).then((rows) => {
      const next = new Map<string, InventoryItem>();
      for (const row of Array.isArray(rows) ? rows : []) if (row && row.id) next.set(row.id, row);
      map.current = next;
      return next;
    });
    const forget = () => {
      if (inFlight.current === pending) inFlight.current = null;
    };
    pending.then(forget, forget);
    inFlight.current = pending;
    return pending;
  }, [call, cabinetId]);

  const getInventoryLocation = useCallback(
    async (inventoryId: string): Promise<InventoryItem> => {
      const known = map.current.get(inventoryId);
      if (known) return known;
      const loaded = await (inFlight.current ?? load());
      const row = loaded.get(inventoryId);
      if (!row) throw new ScreenError(es.dispense.notInInventory(inventoryId));
      return row;
    },
    [load],
  );

  const invalidateCache = useCallback(() => {
    map.current = new Map();
    inFlight.current = null;
  }, []);

  return { getInventoryLocation, invalidateCache };
}
