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
