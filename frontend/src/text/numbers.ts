import { LOCALE } from '../model/constants';

const COUNT = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 });

/** Every count and quantity the user sees: "es-CL" groups thousands with dots (1234 reads "1.234"). */
export function formatCount(value: number): string {
  return COUNT.format(value);
}
