// What patients still hold, returns and the traceability of controlled units. Fixture:
// `dispensations` (patient id -> the answer of get_patient_dispensations, any JSON). Returns and
// traceability updates are kept in `state.events` beside the dispenses (answers/stock.mjs).

export default function returnAnswers(backend) {
  const { fixtures } = backend;

  const rows = () => (Array.isArray(fixtures.inventory) ? fixtures.inventory : []);

  return {
    get_patient_dispensations: ({ patientId }) => {
      backend.requireArgs('get_patient_dispensations', { patientId }, { patientId: 'string' });
      return fixtures.dispensations?.[patientId] ?? [];
    },
    return_items: ({ request }) => {
      backend.requireArgs('return_items', { request }, { request: 'object' });
      const items = request.items;
      if (!Array.isArray(items) || items.length === 0) throw 'At least one item is required for return operation';
      items.forEach((item, index) => {
        if (!(item.quantity > 0)) {
          throw `Invalid quantity ${item.quantity} for item ${index} (inventory_id: ${item.inventory_id}). Quantity must be positive.`;
        }
      });
      const missing = items.filter((item) => !rows().some((row) => row.id === item.inventory_id)).map((item) => item.inventory_id);
      if (missing.length > 0) throw `The following inventory IDs do not exist: ${missing.join(', ')}. Please check cabinet inventory.`;
      for (const item of items) rows().find((row) => row.id === item.inventory_id).stock += item.quantity;
      const event = { event_id: backend.newId(), type: 'return', request: structuredClone(request), video: null };
      backend.state.events.push(event);
      const doors = [...new Set(items.map((item) => rows().find((row) => row.id === item.inventory_id).door))];
      return { event_id: event.event_id, items_returned: items.length, doors_opened: doors, doors_failed: [], timestamp: backend.unixNow() };
    },
    update_dispense_traceability: ({ request }) => {
      backend.requireArgs('update_dispense_traceability', { request }, { request: 'object' });
      const { event_id: eventId, items } = request;
      if (!Array.isArray(items) || items.length === 0) throw 'At least one item is required for traceability update';
      const event = backend.state.events.find((candidate) => candidate.event_id === eventId);
      if (!event) throw `Event '${eventId}' not found. Cannot update traceability for non-existent event.`;
      if (event.type !== 'dispense') {
        throw `Event '${eventId}' is not a dispense event (type: ${event.type}). Only dispense events can be updated with traceability data.`;
      }
      // The dispense wrote one line per unit of a tracked product; each item fills the next free one.
      const filled = structuredClone(event.traceability ?? []);
      items.forEach((item, index) => {
        const batch = String(item.batch_number ?? '').trim();
        if (!batch) throw `Batch number is required for item ${index} (inventory_id: ${item.inventory_id})`;
        const row = rows().find((candidate) => candidate.id === item.inventory_id);
        if (row && !row.requires_tracking) {
          throw `Inventory '${item.inventory_id}' does not require tracking. Cannot add traceability data to non-tracked items.`;
        }
        const units = event.request.items.filter((line) => line.inventory_id === item.inventory_id).reduce((sum, line) => sum + line.quantity, 0);
        if (filled.filter((line) => line.inventory_id === item.inventory_id).length >= units) {
          throw `Event item not found for event '${eventId}' and inventory_id '${item.inventory_id}', or all items already have traceability data. Cannot update traceability.`;
        }
        filled.push({ inventory_id: item.inventory_id, batch_number: batch, expiry_date: item.expiry_date });
      });
      event.traceability = filled;
      return { event_id: eventId, items_updated: items.length, timestamp: backend.unixNow() };
    },
  };
}
