// Loads, adjustments and the demo doors E to P, over the same `inventory` rows get_cabinet_inventory
// answers, so the stock a test reads back is what the commands changed. Each event lands in
// `state.events` with its `type` and `request` (and its `video` once attached); the doors the
// command unlocks itself (the first in sequential mode, all in batch) land in `state.unlocked`.
// Fixture: `demoInventory` (rows load_demo_inventory_doors_efgh adds, default none).

export default function inventoryAnswers(backend) {
  const { fixtures } = backend;
  const rows = () => (Array.isArray(fixtures.inventory) ? fixtures.inventory : []);
  const events = () => (backend.state.events ??= []);

  function unknownIds(items) {
    const missing = items.filter((item) => !rows().some((row) => row.id === item.inventory_id)).map((item) => item.inventory_id);
    if (missing.length > 0) throw `The following inventory IDs do not exist: ${missing.join(', ')}. Please check cabinet inventory.`;
  }

  function unlockFor(operation, items) {
    const doors = [...new Set(items.map((item) => rows().find((row) => row.id === item.inventory_id).door))];
    const mode = fixtures.cabinetConfig.door_opening_modes?.[operation] ?? 'sequential';
    const opened = (mode === 'batch' ? doors : doors.slice(0, 1)).filter((door) => fixtures.cabinetConfig.doors?.[door]);
    backend.state.unlocked = [...(backend.state.unlocked ?? []), ...opened];
    return opened;
  }

  function record(type, request, items, change) {
    for (const item of items) rows().find((row) => row.id === item.inventory_id).stock += change(item);
    const event = { event_id: backend.newId(), type, request: structuredClone(request), video: null };
    events().push(event);
    return event;
  }

  return {
    load_inventory: ({ request }) => {
      backend.requireArgs('load_inventory', { request }, { request: 'object' });
      const items = request.items;
      if (!Array.isArray(items) || items.length === 0) throw 'At least one item is required for load operation';
      items.forEach((item, index) => {
        if (!(item.quantity >= 1)) throw `Invalid quantity ${item.quantity} for item ${index} (inventory_id: ${item.inventory_id}). Quantity must be positive.`;
        if (item.expiry_date !== undefined && item.expiry_date < backend.unixNow()) {
          throw `Invalid expiry date for item ${index} (inventory_id: ${item.inventory_id}). Expiry date is in the past.`;
        }
      });
      unknownIds(items);
      const event = record('load', request, items, (item) => item.quantity);
      const doors = unlockFor('load', items);
      return { event_id: event.event_id, items_loaded: items.length, doors_opened: doors, doors_failed: false, timestamp: backend.unixNow() };
    },
    adjust_inventory: ({ request }) => {
      backend.requireArgs('adjust_inventory', { request }, { request: 'object' });
      const items = request.items;
      if (!Array.isArray(items) || items.length === 0) throw 'At least one item is required for adjust operation';
      if (typeof request.notes !== 'string') throw 'Notes are mandatory for inventory adjustments (audit requirement)';
      items.forEach((item, index) => {
        if (item.quantity_delta === 0) throw `Invalid quantity_delta 0 for item ${index} (inventory_id: ${item.inventory_id}). Delta must be non-zero.`;
        if (!item.reason) throw `Reason is required for item ${index} (inventory_id: ${item.inventory_id})`;
      });
      unknownIds(items);
      const event = record('adjust', request, items, (item) => item.quantity_delta);
      const doors = unlockFor('adjust', items);
      return { event_id: event.event_id, items_adjusted: items.length, doors_opened: doors, doors_failed: false, timestamp: backend.unixNow() };
    },
    load_demo_inventory_doors_efgh: () => {
      const added = (fixtures.demoInventory ?? []).filter((demo) => !rows().some((row) => row.id === demo.id));
      if (Array.isArray(fixtures.inventory)) fixtures.inventory.push(...structuredClone(added));
      const count = rows().filter((row) => /^[E-P]$/.test(row.door)).length;
      return `✅ Demo inventory loaded successfully. ${count} items in doors E-P`;
    },
  };
}
