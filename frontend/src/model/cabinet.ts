import type { CabinetConfig, DoorOperation, DoorOpeningMode, UserRecord } from '../ipc/records';
import { DEFAULT_DOOR_TIMEOUT_MS, RESTRICTABLE_DOORS } from './constants';
import { hasRestrictedMedicationAccess } from './profiles';

/** The first `numDoors` capital letters; empty (and logged) outside 1..26. */
export function doorLabelsFor(numDoors: number): string[] {
  if (!Number.isInteger(numDoors) || numDoors <= 0 || numDoors > 26) {
    console.error(`Invalid number of doors: ${numDoors}`);
    return [];
  }
  return Array.from({ length: numDoors }, (_, i) => String.fromCharCode(65 + i));
}

export function rangeFrom1(count: number): number[] {
  return count > 0 ? Array.from({ length: count }, (_, i) => i + 1) : [];
}

/**
 * The mode of `operation`, else the legacy single value. Without an operation only the legacy value
 * counts, which the real back end never sends, so that is "sequential" without a warning.
 */
export function doorOpeningModeFrom(config: CabinetConfig, operation?: DoorOperation): DoorOpeningMode {
  const modes = config.door_opening_modes;
  const chosen = operation && modes && modes[operation] != null ? modes[operation] : config.door_opening_mode;
  if (chosen === 'sequential' || chosen === 'batch') return chosen;
  if (!operation && chosen == null) return 'sequential';
  console.warn(`No valid door opening mode for ${operation ?? 'any operation'} (${String(chosen)}); using sequential`);
  return 'sequential';
}

export function doorTimeoutFrom(config: CabinetConfig): number {
  const value = config.door_timeout_ms;
  return typeof value === 'number' && value > 0 ? value : DEFAULT_DOOR_TIMEOUT_MS;
}

const isRestrictable = (value: unknown): value is string =>
  typeof value === 'string' && (RESTRICTABLE_DOORS as readonly string[]).includes(value);

export function restrictedDoorsFrom(config: CabinetConfig): string[] {
  if (Array.isArray(config.restricted_door_ids)) return config.restricted_door_ids.filter(isRestrictable);
  if (isRestrictable(config.restricted_door_id)) return [config.restricted_door_id];
  return [];
}

export function isDoorRestrictedForUser(doorId: string, restrictedDoorIds: readonly string[], user: UserRecord | null | undefined): boolean {
  return restrictedDoorIds.includes(doorId) && !hasRestrictedMedicationAccess(user);
}
