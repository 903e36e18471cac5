import type {
  CabinetConfig,
  CabinetDbConfig,
  CameraInfo,
  CouchDbResponse,
  DashboardSummary,
  DispenseRequest,
  DispenseResponse,
  FingerprintStateEvent,
  InventoryItem,
  OpenDoorsResponse,
  Patient,
  RecordingInfo,
  RecentTransaction,
  RecordingStatus,
  TopProduct,
  UserRecord,
} from './records';
import { invokeCommand } from './transport';

type NoArgs = Record<string, never>;

/**
 * Every back-end command the interface calls, with its camelCase arguments and its result.
 * The names form a closed union, so a misspelt command does not compile.
 */
export interface CommandMap {
  navigate_to_scene: { args: { scene: string }; result: string };
  clear_user_session: { args: NoArgs; result: string };
  open_cabinet: { args: NoArgs; result: string };
  is_dev_mode: { args: NoArgs; result: boolean };
  get_active_cabinet_id: { args: NoArgs; result: string };
  sync_cabinet_doors: { args: NoArgs; result: number };
  get_cabinet_db_config: { args: NoArgs; result: CabinetDbConfig };
  get_cabinet_config: { args: NoArgs; result: CabinetConfig };
  get_fingerprint_state: { args: NoArgs; result: FingerprintStateEvent };
  enable_fingerprint_reader: { args: NoArgs; result: string };
  disable_fingerprint_reader: { args: NoArgs; result: string };
  reset_fingerprint_state: { args: NoArgs; result: string };
  authenticate_with_id: { args: { userId: string }; result: UserRecord | null };
  // Dispense road: patients, inventory, the movement, its doors and its recording.
  get_patients: { args: NoArgs; result: Patient[] };
  create_temporal_patient: { args: { descriptor: string }; result: Patient };
  get_cabinet_inventory: { args: { cabinetId: string }; result: InventoryItem[] };
  dispense: { args: { request: DispenseRequest }; result: DispenseResponse };
  open_doors: { args: { doorIds: string[] }; result: OpenDoorsResponse };
  mark_door_closed_manually: { args: { doorId: string }; result: null };
  get_recording_status: { args: NoArgs; result: RecordingStatus };
  start_recording: { args: { devicePath: string }; result: string };
  stop_recording: { args: NoArgs; result: string };
  get_selected_camera: { args: NoArgs; result: string };
  associate_video_to_event: { args: { eventId: string; videoFilename: string }; result: null };
  // Fingerprint reader service, restricted doors, cameras and recordings.
  get_fingerprint_process_status: { args: NoArgs; result: string };
  force_fingerprint_status_check: { args: NoArgs; result: string };
  control_fingerprint_process: { args: NoArgs; result: string };
  delete_all_fingerprints: { args: NoArgs; result: string };
  list_usb_devices: { args: NoArgs; result: string[] };
  set_fingerprint_permissions: { args: { deviceName: string }; result: string };
  start_fingerprint_enroll: { args: { userRut: string }; result: string };
  cancel_fingerprint_enroll: { args: NoArgs; result: string };
  set_restricted_door_ids: { args: { doorIds: string[] }; result: string };
  list_cameras: { args: NoArgs; result: CameraInfo[] };
  set_selected_camera: { args: { devicePath: string }; result: null };
  list_recordings_fast: { args: NoArgs; result: RecordingInfo[] };
  get_recording_info: { args: { filename: string }; result: RecordingInfo };
  read_video_file: { args: { filePath: string }; result: number[] };
  read_thumbnail: { args: { thumbnailPath: string }; result: number[] };
  // Users administration and the dashboard.
  get_all_users: { args: NoArgs; result: CouchDbResponse<UserRecord[]> };
  create_user: { args: { userData: UserFormValues }; result: CouchDbResponse<unknown> };
  update_user: { args: { userId: string; userData: UserFormValues }; result: CouchDbResponse<unknown> };
  get_user_activity: { args: { userId: string; since: number; limit: number }; result: RecentTransaction[] };
  get_dashboard_summary: { args: { cabinetId: string; limit: number }; result: DashboardSummary };
  get_top_dispensed: { args: { limit: number }; result: TopProduct[] };
}

/** What the user form sends to the directory. */
export interface UserFormValues {
  name: string;
  second_name: string;
  last_name: string;
  rut: string;
  profile: string;
  has_restricted_medication_access: boolean;
  email: string;
  phone: string;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

/** Commands without arguments may be called without an argument object. */
export type CommandArgsParam<K extends CommandName> = CommandArgs<K> extends NoArgs ? [args?: NoArgs] : [args: CommandArgs<K>];

/**
 * Calls a back-end command. Rejections carry the back end's error as a plain text; each caller
 * catches and decides what the user sees.
 */
export function invoke<K extends CommandName>(cmd: K, ...args: CommandArgsParam<K>): Promise<CommandResult<K>> {
  return invokeCommand(cmd, args[0] ?? {}) as Promise<CommandResult<K>>;
}

/** Turns a rejection into text: the back end rejects with plain texts, the shell with errors. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
