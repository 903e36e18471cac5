import type { CabinetDbConfig } from '../ipc/records';

export const DEFAULT_CABINET_ID = 'CAB-001';
export const LOCALE = 'es-CL';

export const DEFAULT_CABINET_LAYOUT: CabinetDbConfig = {
  cabinet_id: DEFAULT_CABINET_ID,
  location: null,
  num_doors: 8,
  num_shelves: 4,
  num_positions_per_shelf: 5,
};

export const DEFAULT_DOOR_TIMEOUT_MS = 600_000;

/** Only these doors can be restricted. */
export const RESTRICTABLE_DOORS = ['A', 'B', 'C', 'D'] as const;
