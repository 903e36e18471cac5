// The address checks of the LAN and WAN forms: what the router takes as an IPv4 address or netmask.

/**
 * Four decimal parts from 0 to 255 joined by dots, nothing else: no signs, no blanks, and no
 * leading zeros, which some resolvers read as octal (010 would become 8).
 */
export function isIpv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((part) => /^(0|[1-9][0-9]{0,2})$/.test(part) && Number(part) <= 255);
}

/** An IPv4 address whose 32 bits are ones followed by zeros (255.255.255.0, 255.255.240.0, ...). */
export function isNetmask(text: string): boolean {
  if (!isIpv4(text)) return false;
  const bits = text
    .split('.')
    .map((part) => Number(part).toString(2).padStart(8, '0'))
    .join('');
  return /^1*0*$/.test(bits);
}

export type AddressKind = 'address' | 'netmask';

export interface AddressField {
  key: string;
  value: string;
  kind: AddressKind;
  /** A blank optional field is not sent as an address, so it is not checked. */
  optional?: boolean;
}

/** The kind of each field that fails its check, by key; empty when every field may be sent. */
export function invalidAddresses(fields: readonly AddressField[]): Record<string, AddressKind> {
  const invalid: Record<string, AddressKind> = {};
  for (const { key, value, kind, optional } of fields) {
    if (optional && value.trim() === '') continue;
    if (!(kind === 'netmask' ? isNetmask(value) : isIpv4(value))) invalid[key] = kind;
  }
  return invalid;
}
