import type { TextInputProps } from '@mantine/core';
import { KeyboardInput } from '../../../components/keyboard/KeyboardInput';
import { es } from '../../../text/es';
import { expiryEntry, isExpiryPrefix, readExpiry } from '../stock';

/** What is wrong with a typed expiry, null when it is empty or a date that can be kept. */
export function expiryProblem(text: string): string | null {
  if (!text.trim()) return null;
  const reading = readExpiry(text);
  if (reading.kind === 'date') return null;
  return reading.kind === 'past' ? es.itemDialog.past : es.itemDialog.expiryRefused[reading.reason];
}

/**
 * The "DD-MM-AAAA" field: the dashes go in as the digits are typed, and what keeps the text from
 * being a date shows under it once more typing cannot mend it (or, with `checked`, at once).
 */
export function ExpiryInput({
  value,
  onChange,
  checked = false,
  ...props
}: { value: string; onChange: (text: string) => void; checked?: boolean } & Omit<TextInputProps, 'value' | 'onChange' | 'error'>) {
  const problem = expiryProblem(value);
  return (
    <KeyboardInput
      {...props}
      value={value}
      error={checked || !isExpiryPrefix(value) ? problem : null}
      onChange={(event) => onChange(expiryEntry(value, event.currentTarget.value))}
    />
  );
}
