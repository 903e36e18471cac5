// The Chilean national id (RUT), which is also a user's document id and login ID.

/** Digits and the letter K only, upper-cased. */
export function normalizeRut(text: string): string {
  return text.replace(/[^0-9kK]/g, '').toUpperCase();
}

/** The modulo 11 check digit of a body of digits: weights 2 to 7 cycle from the right. */
export function rutCheckDigit(body: string): string {
  let sum = 0;
  let weight = 2;
  for (let i = body.length - 1; i >= 0; i -= 1) {
    sum += Number(body[i]) * weight;
    weight = weight === 7 ? 2 : weight + 1;
  }
  const result = 11 - (sum % 11);
  if (result === 11) return '0';
  if (result === 10) return 'K';
  return String(result);
}

export function isValidRut(text: string): boolean {
  const rut = normalizeRut(text);
  if (rut.length < 2) return false;
  const body = rut.slice(0, -1);
  if (!/^[0-9]+$/.test(body)) return false;
  return rutCheckDigit(body) === rut.slice(-1);
}

/** "12.345.678-5"; a normal form shorter than 2 characters is shown as it is. */
export function formatRut(text: string): string {
  const rut = normalizeRut(text);
  if (rut.length < 2) return rut;
  const body = rut.slice(0, -1).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return `${body}-${rut.slice(-1)}`;
}

/** A RUT entry's change: the normal form, or the field as it was when that exceeds nine characters. */
export function nextRutEntry(previous: string, typed: string): string {
  const rut = normalizeRut(typed);
  return rut.length > 9 ? previous : rut;
}
