import { es } from '../../text/es';

export interface GS1Identifier {
  ai: string;
  value: string;
  description: string;
}

export interface GS1Data {
  raw: string;
  isValid: boolean;
  gtin?: string;
  lote?: string;
  fechaVencimiento?: Date;
  serial?: string;
  error?: string;
}

export interface GS1ParseResult {
  data: GS1Data;
  identifiers: GS1Identifier[];
  hasGS1Prefix: boolean;
}

export const GROUP_SEPARATOR = String.fromCharCode(29);
const SYMBOLOGY_PREFIXES = [']d2', ']C1', ']e0'];
// Scanners that cannot send the control character send these six characters instead.
const WRITTEN_SEPARATOR = '<GS>';
/** Fixed lengths; identifiers without one run to the next separator or the end. */
const IDENTIFIERS: Record<string, number | null> = { '01': 14, '10': null, '17': 6, '21': null };

/** The GS1 modulo-10 check over a 14-digit GTIN. */
export function isValidGtin(value: string): boolean {
  if (!/^\d{14}$/.test(value)) return false;
  let sum = 0;
  for (let i = 0; i < 13; i++) sum += Number(value[i]) * (i % 2 === 0 ? 3 : 1);
  return (10 - (sum % 10)) % 10 === Number(value[13]);
}

/**
 * Reads YYMMDD as a local-midnight date. Years more than ten ahead of `today` belong to the last
 * century. Impossible dates (31 April, 29 February of a common year, day 00) give null.
 */
export function parseExpiry(value: string, today: Date): Date | null {
  if (!/^\d{6}$/.test(value)) return null;
  const yy = Number(value.slice(0, 2));
  const month = Number(value.slice(2, 4));
  const day = Number(value.slice(4, 6));
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  const current = today.getFullYear() % 100;
  const year = yy > (current + 10) % 100 ? 1900 + yy : 2000 + yy;
  return calendarDate(year, month, day);
}

/** The local midnight of a calendar day, or null when the day does not exist (31 April). */
export function calendarDate(year: number, month: number, day: number): Date | null {
  const date = new Date(year, month - 1, day);
  date.setFullYear(year);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

function extract(text: string): GS1Identifier[] {
  const found: GS1Identifier[] = [];
  let pos = 0;
  while (pos < text.length) {
    const ai = text.slice(pos, pos + 2);
    if (!Object.prototype.hasOwnProperty.call(IDENTIFIERS, ai)) {
      // Unknown identifiers are not skipped as fields: their digits are searched one by one.
      pos += 1;
      continue;
    }
    pos += 2;
    const length = IDENTIFIERS[ai];
    let value: string;
    if (length != null) {
      value = text.slice(pos, pos + length);
      pos += length;
    } else {
      const end = text.indexOf(GROUP_SEPARATOR, pos);
      value = end < 0 ? text.slice(pos) : text.slice(pos, end);
      pos = end < 0 ? text.length : end + 1;
    }
    found.push({ ai, value, description: es.scanner.descriptions[ai]! });
  }
  return found;
}

/** Reads a GS1 element string. Never throws: problems are reported in `data.error`. */
export function parseGS1(raw: string, now: () => Date = () => new Date()): GS1ParseResult {
  const data: GS1Data = { raw, isValid: false };
  let hasGS1Prefix = false;
  try {
    let text = raw;
    if (SYMBOLOGY_PREFIXES.some((prefix) => text.startsWith(prefix))) {
      hasGS1Prefix = true;
      text = text.slice(3);
    }
    text = text.split(WRITTEN_SEPARATOR).join(GROUP_SEPARATOR);
    const identifiers = extract(text);
    if (identifiers.length === 0) {
      data.error = es.scanner.noIdentifiers;
      return { data, identifiers, hasGS1Prefix };
    }
    for (const { ai, value } of identifiers) {
      if (ai === '01') {
        data.gtin = value;
        if (!isValidGtin(value)) data.error = es.scanner.badGtin;
      } else if (ai === '10') {
        data.lote = value;
      } else if (ai === '17') {
        const date = parseExpiry(value, now());
        if (date) data.fechaVencimiento = date;
        else {
          delete data.fechaVencimiento;
          data.error = es.scanner.badExpiry;
        }
      } else {
        data.serial = value;
      }
    }
    data.isValid = data.gtin !== undefined && data.error === undefined;
    return { data, identifiers, hasGS1Prefix };
  } catch (error) {
    data.error = (error instanceof Error && error.message) || es.scanner.unknownParseError;
    return { data, identifiers: [], hasGS1Prefix };
  }
}
