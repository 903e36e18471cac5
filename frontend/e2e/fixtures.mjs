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

/** The router's status record of one interface, with `fields` laid over it. */
export function interfaceStatus(id, fields = {}) {
  return {
    id,
    name: id,
    ifname: id === 'lan' ? 'br-lan' : 'eth1',
    desc: id === 'lan' ? 'Red local' : 'Enlace externo',
    typename: 'ethernet',
    is_up: true,
    macaddr: id === 'lan' ? '00:1E:42:10:20:30' : '00:1E:42:10:20:31',
    uptime: 2 * 86400 + 3 * 3600 + 4 * 60,
    proto: id === 'lan' ? 'static' : 'dhcp',
    network_type: id === 'lan' ? 'lan' : 'wan',
    'ipv4-address': [{ address: id === 'lan' ? '192.168.1.1' : '10.0.0.17', mask: 24 }],
    gwaddr: id === 'lan' ? undefined : '10.0.0.1',
    'dns-server': id === 'lan' ? [] : ['8.8.8.8', '1.1.1.1'],
    rx_bytes: 1536,
    tx_bytes: 5 * 1024 ** 3,
    rx_packets: 1234567,
    tx_packets: 890,
    route: id === 'lan' ? [] : [{ target: '0.0.0.0', mask: 0, source: '10.0.0.17', nexthop: '10.0.0.1' }],
    subdevices: [{ name: id === 'lan' ? 'eth0' : 'eth1', typename: 'ethernet', is_up: true, macaddr: '00:1E:42:10:20:32' }],
    errors: [],
    ...fields,
  };
}

export const WIFI_SCAN = [
  { ssid: 'Hospital-Invitados', bssid: 'AA:BB:CC:00:00:01', signal_strength: 40, security: 'Open', channel: 6 },
  { ssid: 'Sala3-Staff', bssid: 'AA:BB:CC:00:00:02', signal_strength: 88, security: 'WPA2-PSK', channel: 11 },
  { ssid: 'Farmacia', bssid: 'AA:BB:CC:00:00:03', signal_strength: 61, security: 'WPA3-SAE', channel: 1 },
];

/** The 26 door records of get_door_configurations, `enabled` the letters of the start-up configuration. */
export function doorConfigs(enabled) {
  return Array.from({ length: 26 }, (_, i) => {
    const door_id = String.fromCharCode(65 + i);
    const on = enabled.includes(door_id);
    return { door_id, enabled: on, board_id: on ? 1 : 0, lock_number: on ? i + 1 : 0 };
  });
}

export const CATALOG = [
  { sku: 'SKU-PARA-500', name: 'Paracetamol 500 mg', manufacturer: 'Laboratorio Chile', description: 'Analgésico y antipirético', category: 'Analgésicos', unit_type: 'caja', requires_tracking: false },
  { sku: 'SKU-MORF-10', name: 'Morfina 10 mg', manufacturer: null, description: null, category: 'Controlados', unit_type: 'ampolla', requires_tracking: true },
];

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
  // What each patient still holds (answers/returns.mjs), by patient id.
  dispensations: {},
  selectedCamera: '/dev/video0',
  cameraName: 'Cámara USB',
  // The settings area (answers/settings.mjs).
  fingerprintProcess: 'online',
  usbDevices: ['usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0'],
  permissionError: null,
  cameras: [{ device_path: '/dev/video0', name: 'Cámara USB', available: true }],
  recordings: [],
  media: null,
  // The router (answers/network.mjs).
  router: {
    lan: { success: true, data: interfaceStatus('lan') },
    wan: { success: true, data: interfaceStatus('wan') },
    configs: {
      lan: { success: true, data: { proto: 'static', ipaddr: '192.168.1.1', netmask: '255.255.255.0' } },
      wan: { success: true, data: { proto: 'static', ipaddr: '10.0.0.17', netmask: '255.255.255.0', gateway: '10.0.0.1', broadcast: '', dns: ['8.8.8.8', '1.1.1.1'] } },
    },
    updateReply: null,
    scan: WIFI_SCAN,
    linkError: null,
  },
  // Administration and the debug view (answers/admin.mjs).
  doorConfigs: doorConfigs(LOCKS),
  events: 7,
  eventItems: 12,
  catalog: CATALOG,
  // The demo doors E to P (answers/inventory.mjs).
  demoInventory: [],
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
