import type { Patient } from '../../ipc/records';
import { LOCALE } from '../../model/constants';
import { es } from '../../text/es';

/** 1 January 2000, 00:00 UTC: no date the kiosk stores lies before it. */
export const EARLIEST_DATE_SECONDS = 946_684_800;
const ONE_DAY_SECONDS = 86_400;

const nonEmptyText = (value: unknown) => typeof value === 'string' && value !== '';
const textOrNull = (value: unknown) => value === null || typeof value === 'string';

function plausibleSeconds(value: unknown, nowSeconds: number): boolean {
  return typeof value === 'number' && Number.isFinite(value) && value >= EARLIEST_DATE_SECONDS && value <= nowSeconds + ONE_DAY_SECONDS;
}

function isPatient(record: unknown, nowSeconds: number): record is Patient {
  if (!record || typeof record !== 'object') return false;
  const p = record as Record<string, unknown>;
  return (
    nonEmptyText(p.id) &&
    nonEmptyText(p.name) &&
    typeof p.status === 'string' &&
    textOrNull(p.bed ?? null) &&
    (p.admission_date == null || plausibleSeconds(p.admission_date, nowSeconds)) &&
    plausibleSeconds(p.created_at, nowSeconds)
  );
}

/**
 * Checks the answer of `get_patients` as a whole: one bad record (a date in milliseconds, a
 * missing id) rejects the list, so nobody picks a patient from a half-read answer.
 */
export function checkPatients(answer: unknown, nowSeconds: number): Patient[] {
  if (!Array.isArray(answer)) throw new Error(es.patients.invalidResponse);
  if (!answer.every((record) => isPatient(record, nowSeconds))) throw new Error(es.patients.invalidRecord);
  return answer;
}

export const isTemporaryPatient = (patient: Pick<Patient, 'id'>) => patient.id.startsWith('TEMP-');

export function matchesPatient(patient: Patient, search: string): boolean {
  const needle = search.toLowerCase();
  if (!needle) return true;
  return [patient.name, patient.id, patient.bed ?? ''].some((field) => field.toLowerCase().includes(needle));
}

const dayMonthYear = (seconds: number) =>
  new Date(seconds * 1000).toLocaleDateString(LOCALE, { day: '2-digit', month: '2-digit', year: 'numeric' });

export function formatAdmission(seconds: number | null): string {
  return seconds == null ? es.patients.noAdmission : dayMonthYear(seconds);
}

/** Time since the last dispensation: "< 1hr", "5hr", "3d", then day and month. */
export function formatSinceDispensation(seconds: number, nowSeconds: number): string {
  if (seconds > nowSeconds) return dayMonthYear(seconds);
  const hours = Math.floor((nowSeconds - seconds) / 3600);
  if (hours < 1) return '< 1hr';
  if (hours < 24) return `${hours}hr`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d`;
  // Day and month alone come out as "1/3" under some browsers' data for the locale.
  return dayMonthYear(seconds);
}
