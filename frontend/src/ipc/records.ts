// Records exchanged with the back end, with its snake_case field names.

/** The user JSON of the user directory, carried in sessions and navigation events. */
export interface UserRecord {
  _id?: string;
  _rev?: string;
  id?: string;
  rut?: string;
  name?: string | null;
  second_name?: string | null;
  last_name?: string | null;
  supervisor?: boolean;
  profile?: string | null;
  position?: string | null;
  description?: string | null;
  email?: string | null;
  phone?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
  containers?: string[];
  allow_all?: boolean;
  max_assets?: number;
  has_restricted_medication_access?: boolean;
  [key: string]: unknown;
}

export interface SceneNavigationEvent {
  scene: string;
  timestamp?: number;
  context?: string | null;
  user_data?: UserRecord | null;
}

export interface DoorSensorEvent {
  topic?: string;
  message: string;
  timestamp?: number;
  door_id?: string | null;
}

export interface FingerprintStateEvent {
  state: string;
  user: UserRecord | null;
  timestamp?: number;
}

export interface CabinetDbConfig {
  cabinet_id: string;
  location: string | null;
  num_doors: number;
  num_shelves: number;
  num_positions_per_shelf: number;
}

export type DoorOpeningMode = 'sequential' | 'batch';
export type DoorOperation = 'dispense' | 'return' | 'load' | 'adjust';

export interface CabinetConfig {
  active_cabinet_id?: string;
  unlock_time_ms?: number;
  door_mode?: string;
  door_opening_modes?: Partial<Record<string, string>> | null;
  door_opening_mode?: string | null;
  door_timeout_ms?: number | null;
  doors?: Record<string, unknown>;
  restricted_door_ids?: unknown;
  restricted_door_id?: unknown;
}

// Patients, inventory, the dispense and its doors, and the operation's recording.

export interface Patient {
  id: string;
  name: string;
  bed: string | null;
  admission_date: number | null;
  status: string;
  last_dispensation?: unknown;
  created_at: number;
}

export interface InventoryItem {
  id: string;
  cabinet_id: string;
  sku: string;
  door: string;
  shelf: string;
  position_range: string;
  stock: number;
  created_at?: number | null;
  updated_at?: number | null;
  product_name: string;
  manufacturer?: string | null;
  category?: string | null;
  requires_tracking?: boolean | null;
  unit_type?: string | null;
  description?: string | null;
}

export interface DispenseItem {
  inventory_id: string;
  quantity: number;
  batch_number: string | null;
  expiry_date: number | null;
}

export interface DispenseRequest {
  user_id: string;
  patient_id: string | null;
  items: DispenseItem[];
  notes: string | null;
}

export interface DispenseResponse {
  event_id: string;
  items_dispensed?: number;
  doors_opened?: string[];
  doors_failed?: unknown;
  timestamp?: number;
}

export interface DoorOpenResult {
  door_id: string;
  success: boolean;
  error?: string | null;
  board_id?: number;
  lock_number?: number;
}

export interface OpenDoorsResponse {
  results: DoorOpenResult[];
  total_doors: number;
  successful: number;
  failed: number;
}

export interface RecordingStatus {
  is_recording: boolean;
  elapsed_seconds?: number;
  output_filename?: string | null;
}

/** A detected video device. */
export interface CameraInfo {
  device_path: string;
  name: string;
  available: boolean;
}

/** One recording of the recordings store; paths are the back end's own and are passed back unchanged. */
export interface RecordingInfo {
  filename: string;
  file_path: string;
  file_size: number;
  timestamp: number;
  duration: number | null;
  session_id: string | null;
  thumbnail_path: string | null;
}

// The router's records, passed through by the back end with the router's member names. Only what
// the network screens read is typed; the screens check each value's type as they read it.

export interface InterfaceAddress {
  address?: string;
  mask?: number | string;
}

export interface InterfaceRoute {
  target?: string;
  mask?: number | string;
  source?: string;
  nexthop?: string;
}

export interface InterfaceSubdevice {
  name?: string;
  typename?: string;
  is_up?: boolean;
  macaddr?: string;
}

export interface InterfaceStatus {
  id?: string;
  name?: string;
  ifname?: string;
  desc?: string;
  typename?: string;
  is_up?: boolean;
  macaddr?: string;
  uptime?: number;
  proto?: string;
  network_type?: string;
  'ipv4-address'?: InterfaceAddress[];
  gwaddr?: string;
  'dns-server'?: string[];
  rx_bytes?: number;
  tx_bytes?: number;
  rx_packets?: number;
  tx_packets?: number;
  route?: InterfaceRoute[];
  subdevices?: InterfaceSubdevice[];
  errors?: Array<{ subsystem?: string; code?: string | number }>;
}

export interface InterfaceConfig {
  proto?: string;
  ipaddr?: string;
  netmask?: string;
  gateway?: string;
  broadcast?: string;
  dns?: string[];
}

/** A router reply: `data` is read only when `success` is true. */
export interface RouterReply<T> {
  success?: boolean;
  data?: T;
}

export interface WifiNetwork {
  ssid: string;
  bssid: string;
  signal_strength: number;
  security: string;
  channel: number;
}

/** The current Wi-Fi link as the router reports it. */
export interface WifiConnection {
  sta_id: string;
  ssid: string;
  bssid: string;
  signal_strength: number;
  ip_address: string | null;
}

// Administration and the debug view.

/** A door of the configuration as loaded at start. */
export interface DoorConfiguration {
  door_id: string;
  enabled: boolean;
  board_id: number;
  lock_number: number;
}

export interface Product {
  sku: string;
  name: string;
  manufacturer?: string | null;
  description?: string | null;
  category?: string | null;
  unit_type?: string | null;
  requires_tracking?: boolean | null;
}

// Loads and adjustments committed from the inventory cart.

export interface LoadItem {
  inventory_id: string;
  quantity: number;
  batch_number?: string;
  expiry_date?: number;
}

export interface LoadRequest {
  user_id: string;
  items: LoadItem[];
  notes?: string;
}

export interface AdjustItem {
  inventory_id: string;
  quantity_delta: number;
  reason: string;
}

export interface AdjustInventoryRequest {
  user_id: string;
  items: AdjustItem[];
  notes: string;
}

/** The answer of `load_inventory` and of `adjust_inventory`; the interface reads `event_id`. */
export interface StockMovementResponse {
  event_id: string;
  items_loaded?: number;
  items_adjusted?: number;
  doors_opened?: string[];
  doors_failed?: boolean;
  timestamp?: number;
}

// Traceability of controlled units and returns.

export interface TraceabilityItem {
  inventory_id: string;
  batch_number: string;
  /** Unix seconds. */
  expiry_date: number;
}

export interface UpdateTraceabilityRequest {
  event_id: string;
  items: TraceabilityItem[];
}

export interface UpdateTraceabilityResponse {
  event_id: string;
  items_updated?: number;
  timestamp?: number;
}

/** What a patient still holds of one dispensed product, location, batch and expiry. */
export interface Dispensation {
  id: string;
  event_id: string;
  inventory_id: string;
  product_name: string;
  quantity: number;
  available_quantity: number;
  /** Unix seconds of the latest dispense of the line. */
  timestamp: number;
  door: string;
  shelf: string;
  position_range: string;
  requires_tracking: boolean;
  batch_number: string | null;
  expiry_date: number | null;
}

export interface ReturnItem {
  inventory_id: string;
  quantity: number;
  reason: string;
  batch_number: string | null;
  expiry_date: number | null;
}

export interface ReturnRequest {
  user_id: string;
  patient_id: string | null;
  items: ReturnItem[];
  notes: string | null;
}

export interface ReturnResponse {
  event_id: string;
  items_returned?: number;
  doors_opened?: string[];
  doors_failed?: unknown;
  timestamp?: number;
}

// The users directory and the dashboard.

/** A directory answer: its three keys are always present. */
export interface CouchDbResponse<T> {
  success: boolean;
  data: T | null;
  error: string | null;
}

/** A row of the recent-activity view: one stock event with its items as one text. */
export interface RecentTransaction {
  id: string;
  event_type: string;
  user_id: string;
  patient_id: string | null;
  patient_name: string | null;
  timestamp: number;
  notes: string | null;
  items: string | null;
  video_filename: string | null;
}

export interface TopProduct {
  product_name: string;
  total_quantity: number;
  sku: string;
}

export interface DashboardSummary {
  inventory: InventoryItem[] | null;
  recent_transactions: RecentTransaction[] | null;
  alerts: unknown[] | null;
  top_dispensed: TopProduct | null;
}
