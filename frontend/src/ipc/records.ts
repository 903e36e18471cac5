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
