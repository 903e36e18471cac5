// The back end's data a test starts with, unless it passes its own (`openKiosk({ fixtures })`).
// A fixture given as a plain object is laid over the default one key by key; lists and other
// values replace it.

export const USERS = {
  '11111111': { _id: '11111111', name: 'Ana Pérez', profile: 'enfermera', supervisor: false, containers: [], allow_all: false },
  '22222222': { _id: '22222222', name: 'Olga Ruiz', profile: 'operador', supervisor: true, containers: [], allow_all: true },
  '33333333': { _id: '33333333', name: 'Tomás Vera', profile: 'tecnico', supervisor: false, containers: [], allow_all: false },
};

// Unix seconds around the page clock's start (2026-03-02 09:30 local).
const DAY = 86_400;
const T0 = Math.floor(Date.parse('2026-03-02T09:30:00') / 1000);

export const PATIENTS = [
  { id: 'P-001', name: 'Carmen Soto', bed: '101-A', admission_date: T0 - 3 * DAY, status: 'active', last_dispensation: T0 - DAY, created_at: T0 - 3 * DAY },
  { id: 'P-002', name: 'Luis Fuentes', bed: '102-B', admission_date: T0 - DAY, status: 'active', last_dispensation: null, created_at: T0 - DAY },
  { id: 'P-003', name: 'Rosa Díaz', bed: null, admission_date: null, status: 'active', last_dispensation: null, created_at: T0 - 2 * DAY },
];

/** An inventory row as get_cabinet_inventory answers it; `fields` overrides any member. */
export function inventoryRow(id, door, shelf, position, sku, productName, stock, fields = {}) {
  return {
    id,
    cabinet_id: 'CAB-001',
    sku,
    door,
    shelf,
    position_range: position,
    stock,
    created_at: T0 - 30 * DAY,
    updated_at: T0 - DAY,
    product_name: productName,
    manufacturer: 'Laboratorio Chile',
    category: 'Analgésicos',
    requires_tracking: false,
    unit_type: 'caja',
    description: null,
    ...fields,
  };
}

export const INVENTORY = [
  inventoryRow('INV-A-1-1', 'A', '1', '1-2', 'SKU-PARA-500', 'Paracetamol 500 mg', 20),
  inventoryRow('INV-A-2-1', 'A', '2', '1-4', 'SKU-IBU-400', 'Ibuprofeno 400 mg', 12),
  inventoryRow('INV-B-1-1', 'B', '1', '1-2', 'SKU-GASA-10', 'Gasa estéril 10 cm', 40, { category: 'Insumos', unit_type: 'unidad' }),
  inventoryRow('INV-B-3-1', 'B', '3', '3-4', 'SKU-MORF-10', 'Morfina 10 mg', 5, { category: 'Controlados', requires_tracking: true, unit_type: 'ampolla' }),
];

const LOCKS = ['A', 'B', 'C', 'D'];

export const DEFAULT_FIXTURES = {
  users: USERS,
  devMode: false,
  cabinetDb: { cabinet_id: 'CAB-001', location: 'Sala 3', num_doors: 4, num_shelves: 5, num_positions_per_shelf: 8 },
  cabinetConfig: {
    active_cabinet_id: 'CAB-001',
    unlock_time_ms: 3000,
    door_mode: 'kerong',
    door_opening_modes: { dispense: 'sequential', return: 'sequential', load: 'sequential', adjust: 'sequential' },
    door_timeout_ms: 60000,
    doors: Object.fromEntries(LOCKS.map((door, index) => [door, { board_id: 1, lock_number: index + 1 }])),
    restricted_door_ids: [],
  },
  patients: PATIENTS,
  inventory: INVENTORY,
  selectedCamera: '/dev/video0',
  cameraName: 'Cámara USB',
  // The settings area (answers/settings.mjs).
  fingerprintProcess: 'online',
  usbDevices: ['usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0'],
  permissionError: null,
  cameras: [{ device_path: '/dev/video0', name: 'Cámara USB', available: true }],
  recordings: [],
  media: null,
  // The users directory and the dashboard (answers/users.mjs, answers/dashboard.mjs).
  directory: undefined,
  activity: {},
  summary: null,
  topDispensed: [],
};

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function withFixtures(given = {}) {
  const fixtures = structuredClone(DEFAULT_FIXTURES);
  for (const [name, value] of Object.entries(given)) {
    fixtures[name] = isPlainObject(value) && isPlainObject(fixtures[name]) ? { ...fixtures[name], ...value } : value;
  }
  return fixtures;
}
