// Administration and the debug view: the configured doors, the counts that the deletions change,
// the development-mode gate, the demo data, the product catalogue and the camera test.
// Fixtures: `devMode` (the gate: off refuses with the back end's text), `doorConfigs` (the
// records get_door_configurations answers: the configuration as loaded at start, so a save does
// not change them), `events`, `eventItems` (counts, any JSON), `catalog` (any JSON).
// State `admin`: `doorSaves` (each enabledDoors list), `demoPatients`, `demoInventory`.

export default function adminAnswers(backend) {
  const { fixtures } = backend;
  const admin = { doorSaves: [], demoPatients: [], demoInventory: [] };
  backend.state.admin = admin;
  const REFUSAL = 'Este comando solo está disponible en modo desarrollo (dev_mode: true)';
  const gate = () => {
    if (fixtures.devMode !== true) throw REFUSAL;
  };
  const clearPatients = () => {
    if (Array.isArray(fixtures.patients)) fixtures.patients.splice(0);
  };
  const clearEvents = () => {
    fixtures.events = 0;
    fixtures.eventItems = 0;
  };
  const clearInventory = () => {
    if (Array.isArray(fixtures.inventory)) fixtures.inventory.splice(0);
  };
  const demoPatients = (count) => {
    const now = backend.unixNow();
    for (let i = 0; i < count; i++) {
      const id = backend.newId('DEMO-');
      fixtures.patients.push({ id, name: `Paciente Demo ${fixtures.patients.length + 1}`, bed: `${100 + i}`, admission_date: now, status: 'active', last_dispensation: null, created_at: now });
    }
  };

  return {
    get_door_configurations: () => fixtures.doorConfigs,
    update_door_configurations: ({ enabledDoors }) => {
      backend.requireArgs('update_door_configurations', { enabledDoors }, { enabledDoors: 'array' });
      admin.doorSaves.push(enabledDoors);
      const letters = [...new Set(enabledDoors.filter((door) => /^[A-Za-z]$/.test(door)))];
      fixtures.cabinetDb.num_doors = letters.length;
      return `Configuración actualizada. ${letters.length} puertas habilitadas.`;
    },
    get_events_count: () => fixtures.events,
    get_event_items_count: () => fixtures.eventItems,
    clean_database: () => {
      gate();
      clearPatients();
      clearEvents();
      clearInventory();
      return 'Database cleaned successfully. Products preserved.';
    },
    delete_all_patients: () => {
      gate();
      clearPatients();
      return 'Deleted patients';
    },
    delete_all_events: () => {
      gate();
      clearEvents();
      return 'Deleted events';
    },
    delete_all_inventory: () => {
      gate();
      clearInventory();
      return 'Deleted inventory items';
    },
    quick_reset_database: () => {
      gate();
      clearPatients();
      clearEvents();
      clearInventory();
      demoPatients(10);
      return 'Reseteo rápido completado: 10 pacientes creados, 8 medicamentos únicos distribuidos en 4 puertas (A, B, C, D)';
    },
    create_demo_patients: ({ numPatients }) => {
      backend.requireArgs('create_demo_patients', { numPatients }, { numPatients: 'number' });
      admin.demoPatients.push(numPatients);
      demoPatients(numPatients);
      return `Creados ${numPatients} pacientes de prueba`;
    },
    create_demo_inventory: ({ selectedDoors }) => {
      backend.requireArgs('create_demo_inventory', { selectedDoors }, { selectedDoors: 'array' });
      gate();
      admin.demoInventory.push(selectedDoors);
      return `Inventario creado en ${selectedDoors.length} puertas`;
    },
    get_product_catalog: () => fixtures.catalog,
    test_camera: ({ devicePath }) => {
      backend.requireArgs('test_camera', { devicePath }, { devicePath: 'string' });
      const camera = Array.isArray(fixtures.cameras) ? fixtures.cameras.find((entry) => entry.device_path === devicePath) : null;
      if (!camera) throw `No se pudo abrir ${devicePath}`;
      return camera.available === true;
    },
  };
}
