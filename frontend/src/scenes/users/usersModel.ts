import type { UserFormValues } from '../../ipc/commands';
import type { UserRecord } from '../../ipc/records';
import { es } from '../../text/es';
import { isValidRut, normalizeRut } from './rut';

export type FormErrors = Partial<Record<'name' | 'last_name' | 'rut', string>>;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The non-empty parts joined by blanks. */
export function joinName(...parts: unknown[]): string {
  return parts.map(text).map((p) => p.trim()).filter((p) => p !== '').join(' ');
}

export function emptyForm(): UserFormValues {
  return { name: '', second_name: '', last_name: '', rut: '', profile: 'tecnico', has_restricted_medication_access: false, email: '', phone: '' };
}

/** An edited user's starting values: the RUT in normal form, "tecnico" for a user without a profile. */
export function formFromUser(user: UserRecord): UserFormValues {
  return {
    name: text(user.name),
    second_name: text(user.second_name),
    last_name: text(user.last_name),
    rut: normalizeRut(text(user.rut) || text(user._id)),
    profile: text(user.profile) || 'tecnico',
    has_restricted_medication_access: user.has_restricted_medication_access === true,
    email: text(user.email),
    phone: text(user.phone),
  };
}

export function checkForm(values: UserFormValues): FormErrors {
  const errors: FormErrors = {};
  if (values.name.trim() === '') errors.name = es.users.errors.name;
  if (values.last_name.trim() === '') errors.last_name = es.users.errors.lastName;
  if (values.rut === '') errors.rut = es.users.errors.rut;
  else if (!isValidRut(values.rut)) errors.rut = es.users.errors.rutInvalid;
  return errors;
}

/** What goes to the directory: names, e-mail and telephone trimmed, the RUT in normal form. */
export function formPayload(values: UserFormValues): UserFormValues {
  return {
    name: values.name.trim(),
    second_name: values.second_name.trim(),
    last_name: values.last_name.trim(),
    rut: normalizeRut(values.rut),
    profile: values.profile,
    has_restricted_medication_access: values.has_restricted_medication_access,
    email: values.email.trim(),
    phone: values.phone.trim(),
  };
}
