// Patients, the cabinet's inventory and the dispense. Fixtures: `patients` (the answer of
// get_patients, any JSON, so a test can hand the screen a non-list), `inventory` (rows of every
// cabinet; get_cabinet_inventory answers those of the asked cabinet).

export default function stockAnswers(backend) {
  const { fixtures } = backend;
  backend.state.events = [];

  function inventoryRows() {
    return Array.isArray(fixtures.inventory) ? fixtures.inventory : [];
  }

  return {
    get_patients: () => fixtures.patients,
    create_temporal_patient: ({ descriptor }) => {
      backend.requireArgs('create_temporal_patient', { descriptor }, { descriptor: 'string' });
      const trimmed = descriptor.trim();
      if (!trimmed) throw 'El identificador no puede estar vacío';
      if (new TextEncoder().encode(trimmed).length > 100) throw 'El identificador no puede exceder 100 caracteres';
      const now = backend.unixNow();
      const patient = {
        id: backend.newId('TEMP-'),
        name: `Temporal: ${trimmed}`,
        bed: trimmed,
        admission_date: now,
        status: 'active',
        last_dispensation: null,
        created_at: now,
      };
      if (Array.isArray(fixtures.patients)) fixtures.patients.push(patient);
      return patient;
    },
    get_cabinet_inventory: ({ cabinetId }) => {
      backend.requireArgs('get_cabinet_inventory', { cabinetId }, { cabinetId: 'string' });
      if (Array.isArray(fixtures.inventory)) return fixtures.inventory.filter((row) => row.cabinet_id === cabinetId);
      return fixtures.inventory;
    },
    dispense: ({ request }) => {
      backend.requireArgs('dispense', { request }, { request: 'object' });
      const items = request.items;
      if (!Array.isArray(items) || items.length === 0) throw 'At least one item is required for dispense operation';
      const rows = inventoryRows();
      items.forEach((item, index) => {
        if (!(item.quantity > 0)) {
          throw `Invalid quantity ${item.quantity} for item ${index} (inventory_id: ${item.inventory_id}). Quantity must be positive.`;
        }
      });
      const missing = items.filter((item) => !rows.some((row) => row.id === item.inventory_id)).map((item) => item.inventory_id);
      if (missing.length > 0) {
        throw `The following inventory IDs do not exist: ${missing.join(', ')}. Please check cabinet inventory.`;
      }
      for (const item of items) rows.find((row) => row.id === item.inventory_id).stock -= item.quantity;
      const event = { event_id: backend.newId(), type: 'dispense', request: structuredClone(request), video: null };
      backend.state.events.push(event);
      const doors = [...new Set(items.map((item) => rows.find((row) => row.id === item.inventory_id).door))];
      return {
        event_id: event.event_id,
        items_dispensed: items.length,
        doors_opened: doors,
        doors_failed: [],
        timestamp: backend.unixNow(),
      };
    },
  };
}
