import type { UserRecord } from '../ipc/records';
import { es } from '../text/es';

export type ProfileName = 'tecnico' | 'enfermera' | 'operador';

export interface ProfilePermissions {
  canDispense: boolean;
  canReturn: boolean;
  canLoad: boolean;
  canAdjust: boolean;
  hasControlledAccess: boolean;
  canOpenAll: boolean;
}

export interface ProfileInfo {
  label: string;
  color: string;
  permissions: ProfilePermissions;
}

const BASIC: ProfilePermissions = {
  canDispense: true,
  canReturn: true,
  canLoad: false,
  canAdjust: false,
  hasControlledAccess: false,
  canOpenAll: false,
};

const PROFILES: Record<ProfileName, ProfileInfo> = {
  tecnico: { label: es.profiles.tecnico, color: 'blue', permissions: BASIC },
  enfermera: { label: es.profiles.enfermera, color: 'green', permissions: { ...BASIC, hasControlledAccess: true } },
  operador: {
    label: es.profiles.operador,
    color: 'orange',
    permissions: { canDispense: true, canReturn: true, canLoad: true, canAdjust: true, hasControlledAccess: true, canOpenAll: true },
  },
};

const UNKNOWN: ProfileInfo = { label: es.profiles.unknown, color: 'gray', permissions: BASIC };

const NO_PERMISSIONS: ProfilePermissions = {
  canDispense: false,
  canReturn: false,
  canLoad: false,
  canAdjust: false,
  hasControlledAccess: false,
  canOpenAll: false,
};

export function isProfileName(value: unknown): value is ProfileName {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(PROFILES, value);
}

export function profileInfo(profile: unknown): ProfileInfo {
  return isProfileName(profile) ? PROFILES[profile] : UNKNOWN;
}

/** Permissions of a user; with no user at all nothing is permitted. */
export function userPermissions(user: UserRecord | null | undefined): ProfilePermissions {
  return user ? profileInfo(user.profile).permissions : NO_PERMISSIONS;
}

export function hasRestrictedMedicationAccess(user: UserRecord | null | undefined): boolean {
  return user?.has_restricted_medication_access === true;
}
