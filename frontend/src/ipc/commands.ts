import type {
  AdjustInventoryRequest,
  CabinetConfig,
  CabinetDbConfig,
  CameraInfo,
  CouchDbResponse,
  DashboardSummary,
  DispenseRequest,
  Dispensation,
  DispenseResponse,
  DoorConfiguration,
  FingerprintStateEvent,
  InterfaceConfig,
  InterfaceStatus,
  InventoryItem,
  LoadRequest,
  OpenDoorsResponse,
  Patient,
  Product,
  RecordingInfo,
  RecentTransaction,
  RecordingStatus,
  RouterReply,
  StockMovementResponse,
  ReturnRequest,
  ReturnResponse,
  UpdateTraceabilityRequest,
  UpdateTraceabilityResponse,
  TopProduct,
  UserRecord,
  WifiConnection,
  WifiNetwork,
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
  // The router: interface status and settings, the router address override and Wi-Fi.
  get_lan_interface_status: { args: NoArgs; result: RouterReply<InterfaceStatus> };
  get_wan_interface_status: { args: NoArgs; result: RouterReply<InterfaceStatus> };
  get_router_ip: { args: NoArgs; result: string | null };
  clear_router_ip: { args: NoArgs; result: string };
  get_interface_config: { args: { interfaceId: string }; result: RouterReply<InterfaceConfig> };
  update_interface_config: { args: { interfaceId: string; configData: { data: InterfaceConfig } }; result: RouterReply<unknown> };
  scan_wifi_networks: { args: NoArgs; result: WifiNetwork[] };
  get_current_wifi_connection: { args: NoArgs; result: WifiConnection | null };
  connect_wifi: { args: { ssid: string; password: string; bssid: string }; result: string };
  disconnect_wifi: { args: { staId: string }; result: string };
  // Administration: doors, counts, deletions, demo data, test users; the debug view's catalogue and camera test.
  get_door_configurations: { args: NoArgs; result: DoorConfiguration[] };
  update_door_configurations: { args: { enabledDoors: string[] }; result: string };
  get_events_count: { args: NoArgs; result: number };
  get_event_items_count: { args: NoArgs; result: number };
  clean_database: { args: NoArgs; result: string };
  delete_all_patients: { args: NoArgs; result: string };
  delete_all_events: { args: NoArgs; result: string };
  delete_all_inventory: { args: NoArgs; result: string };
  quick_reset_database: { args: NoArgs; result: string };
  create_demo_patients: { args: { numPatients: number }; result: string };
  create_demo_inventory: { args: { selectedDoors: string[] }; result: string };
  get_user: { args: { userId: string }; result: CouchDbResponse<UserRecord> };
  get_product_catalog: { args: NoArgs; result: Product[] };
  test_camera: { args: { devicePath: string }; result: boolean };
  // Inventory management: the cart's loads and adjustments, and the demo doors E to P.
  load_inventory: { args: { request: LoadRequest }; result: StockMovementResponse };
  adjust_inventory: { args: { request: AdjustInventoryRequest }; result: StockMovementResponse };
  load_demo_inventory_doors_efgh: { args: NoArgs; result: string };
  // Traceability of controlled units and returns.
  update_dispense_traceability: { args: { request: UpdateTraceabilityRequest }; result: UpdateTraceabilityResponse };
  get_patient_dispensations: { args: { patientId: string }; result: Dispensation[] };
  return_items: { args: { request: ReturnRequest }; result: ReturnResponse };
  // Users administration and the dashboard.
  get_all_users: { args: NoArgs; result: CouchDbResponse<UserRecord[]> };
  create_user: { args: { userData: UserFormValues | UserRecord }; result: CouchDbResponse<unknown> };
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
