// Display texts and editing rules of the network screens, free of React so they can be checked alone.
// Router replies arrive unchecked, so every reader here takes `unknown` and never throws.

import { LOCALE } from '../../model/constants';

/** A finite number, or 0 for anything else (a text uptime, a missing count). */
export function numberOr0(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

export function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function recordOf(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** "2d 3h 4m", "3h 4m" or "4m"; negative or fractional seconds count down to whole minutes. */
export function formatUptime(seconds: unknown): string {
  const s = Math.max(0, Math.floor(numberOr0(seconds)));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d}d ${h}h ${m}m`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "0 B", "1.5 KB", ...; beyond the terabyte the count stays in TB. */
export function formatBytes(bytes: unknown): string {
  const n = numberOr0(bytes);
  if (n <= 0) return '0 B';
  const i = Math.min(Math.max(Math.floor(Math.log(n) / Math.log(1024)), 0), BYTE_UNITS.length - 1);
  const value = Math.round((n / 1024 ** i) * 100) / 100;
  return `${value} ${BYTE_UNITS[i]}`;
}

/** Packet counts grouped as a Chilean reader expects, whatever the machine's locale. */
export function formatPackets(count: unknown): string {
  return numberOr0(count).toLocaleString(LOCALE);
}

/** Arcs of the Wi-Fi symbol for a signal percent, clamped to 0..100: 3 is the full symbol. */
export function signalArcs(percent: unknown): 0 | 1 | 2 | 3 {
  const p = Math.min(100, Math.max(0, numberOr0(percent)));
  if (p >= 75) return 3;
  if (p >= 50) return 2;
  if (p >= 25) return 1;
  return 0;
}

export function clampPercent(percent: unknown): number {
  return Math.min(100, Math.max(0, numberOr0(percent)));
}

// WAN DNS list: it is never empty (an emptied list is one empty entry); blank entries stay in the
// list but are neither shown nor saved.

export function dnsListFrom(value: unknown): string[] {
  const entries = listOf(value).filter((entry): entry is string => typeof entry === 'string');
  return entries.length > 0 ? entries : [''];
}

/** Adds a trimmed address after the non-blank entries; a blank or repeated one changes nothing. */
export function addDns(list: string[], entry: string): string[] {
  const address = entry.trim();
  if (!address || list.includes(address)) return list;
  return [...list.filter((item) => item.trim() !== ''), address];
}

export function removeDns(list: string[], index: number): string[] {
  const rest = list.filter((_, i) => i !== index);
  return rest.length > 0 ? rest : [''];
}

export function editDns(list: string[], index: number, value: string): string[] {
  return list.map((item, i) => (i === index ? value : item));
}

export function savedDns(list: string[]): string[] {
  return list.filter((item) => item.trim() !== '');
}

/** The first address of a status's "ipv4-address" list, or null. */
export function firstAddress(status: unknown): string | null {
  const first = recordOf(listOf(recordOf(status)['ipv4-address'])[0]);
  return typeof first.address === 'string' ? first.address : null;
}

/** The status record of a reply with `success` true, else null. */
export function successfulData(reply: unknown): Record<string, unknown> | null {
  const record = recordOf(reply);
  return record.success === true ? recordOf(record.data) : null;
}
