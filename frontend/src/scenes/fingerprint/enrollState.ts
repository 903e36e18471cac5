import type { UserRecord } from '../../ipc/records';
import { es } from '../../text/es';

export type EnrollState = 'idle' | 'step1' | 'step2' | 'step3' | 'success' | 'error';

export const ENROLLING: readonly EnrollState[] = ['step1', 'step2', 'step3'];
/** Reader states during which the reader still works on a finger. */
export const READER_BUSY = ['waiting', 'touched', 'processing'];

const DUPLICATE_WORDS = /occupied|already|duplicated/i;

export function isDuplicateError(text: string | null): boolean {
  return text !== null && DUPLICATE_WORDS.test(text);
}

/** The text of the status box for an enrolment state. */
export function enrollStatusText(state: EnrollState, errorMessage: string | null): string {
  if (state === 'error') {
    if (isDuplicateError(errorMessage)) return es.enroll.duplicate;
    return errorMessage || es.enroll.genericError;
  }
  return es.enroll[state];
}

/** The key the reader service stores the fingerprint under: `_id`, else `rut`, else empty. */
export function enrollKey(user: UserRecord | null): string {
  const key = user?._id || user?.rut;
  return typeof key === 'string' ? key : '';
}

export function enrollName(user: UserRecord | null): string {
  const name = user?.name || user?.nombre;
  return typeof name === 'string' && name !== '' ? name : enrollKey(user);
}

/** A user's name for the owner and test boxes: `name`, else `rut`, else the fallback. */
export function nameOrRut(user: UserRecord | null, fallback: string): string {
  const shown = user?.name || user?.rut;
  return typeof shown === 'string' && shown !== '' ? shown : fallback;
}

/** The step of a "fingerprint-enroll-step" payload, when it is one of 1, 2, 3. */
export function stepOf(payload: unknown): 1 | 2 | 3 | null {
  const step = payload !== null && typeof payload === 'object' ? (payload as { step?: unknown }).step : undefined;
  return step === 1 || step === 2 || step === 3 ? step : null;
}

/** The error text of a "fingerprint-enroll-error" payload; anything but text counts as none. */
export function errorOf(payload: unknown): string | null {
  const error = payload !== null && typeof payload === 'object' ? (payload as { error?: unknown }).error : undefined;
  return typeof error === 'string' ? error : null;
}
