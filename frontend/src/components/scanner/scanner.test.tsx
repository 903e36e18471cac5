import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { GROUP_SEPARATOR as GS, isValidGtin, parseGS1, parseExpiry } from './parseGS1';
import { useBarcodeScanner, type ScannerClock } from './useBarcodeScanner';

const IN_2025 = () => new Date(2025, 5, 1);
const GTIN = '10614141543219';

const EXPIRY_2027 = new Date(2027, 11, 31);

interface Row {
  what: string;
  code: string;
  fields?: { gtin?: string; lote?: string; fechaVencimiento?: Date; serial?: string };
  error?: string;
  isValid: boolean;
  prefix: boolean;
}

// Year fixed at 2025. Each row: the element string and everything the parser answers of it.
const ROWS: Row[] = [
  { what: 'the example with the separator', code: `]d201${GTIN}103456789${GS}17271231`, fields: { gtin: GTIN, lote: '3456789', fechaVencimiento: EXPIRY_2027 }, isValid: true, prefix: true },
  { what: 'the example with <GS> written out', code: `]d201${GTIN}103456789<GS>17271231`, fields: { gtin: GTIN, lote: '3456789', fechaVencimiento: EXPIRY_2027 }, isValid: true, prefix: true },
  { what: 'GTIN 09506000134352', code: '0109506000134352', fields: { gtin: '09506000134352' }, isValid: true, prefix: false },
  { what: 'GTIN 00012345600012', code: '0100012345600012', fields: { gtin: '00012345600012' }, isValid: true, prefix: false },
  { what: 'GTIN 10614141543219', code: `01${GTIN}`, fields: { gtin: GTIN }, isValid: true, prefix: false },
  { what: 'GTIN 09506000134352 off by one', code: '0109506000134353', fields: { gtin: '09506000134353' }, error: 'GTIN con checksum inválido', isValid: false, prefix: false },
  { what: 'GTIN 00012345600012 off by one', code: '0100012345600013', fields: { gtin: '00012345600013' }, error: 'GTIN con checksum inválido', isValid: false, prefix: false },
  { what: 'GTIN 10614141543219 off by one', code: '0110614141543210', fields: { gtin: '10614141543210' }, error: 'GTIN con checksum inválido', isValid: false, prefix: false },
  { what: '13 digits after 01', code: ']d2011061414154321', fields: { gtin: '1061414154321' }, error: 'GTIN con checksum inválido', isValid: false, prefix: true },
  { what: 'a letter in the GTIN', code: '0110614141543A19', fields: { gtin: '10614141543A19' }, error: 'GTIN con checksum inválido', isValid: false, prefix: false },
  { what: 'fixed fields first, a variable one last without separator', code: `01${GTIN}1727123110ABC-123`, fields: { gtin: GTIN, fechaVencimiento: EXPIRY_2027, lote: 'ABC-123' }, isValid: true, prefix: false },
  { what: 'batch, separator, serial', code: `01${GTIN}10LOT1${GS}21SER9`, fields: { gtin: GTIN, lote: 'LOT1', serial: 'SER9' }, isValid: true, prefix: false },
  { what: 'a batch without separator swallows the serial', code: `01${GTIN}10LOT121SER9`, fields: { gtin: GTIN, lote: 'LOT121SER9' }, isValid: true, prefix: false },
  { what: 'a leading FNC1 after ]d2', code: `]d2${GS}01${GTIN}10L7`, fields: { gtin: GTIN, lote: 'L7' }, isValid: true, prefix: true },
  { what: 'the prefix ]C1', code: `]C101${GTIN}`, fields: { gtin: GTIN }, isValid: true, prefix: true },
  { what: 'the prefix ]e0', code: `]e001${GTIN}`, fields: { gtin: GTIN }, isValid: true, prefix: true },
  { what: 'day 00 (year and month only in GS1)', code: `01${GTIN}17271200`, fields: { gtin: GTIN }, error: 'Fecha de vencimiento inválida', isValid: false, prefix: false },
  { what: '30 February', code: `01${GTIN}17270230`, fields: { gtin: GTIN }, error: 'Fecha de vencimiento inválida', isValid: false, prefix: false },
  { what: '29 February of a leap year', code: `01${GTIN}17280229`, fields: { gtin: GTIN, fechaVencimiento: new Date(2028, 1, 29) }, isValid: true, prefix: false },
  { what: '29 February of a common year', code: `01${GTIN}17270229`, fields: { gtin: GTIN }, error: 'Fecha de vencimiento inválida', isValid: false, prefix: false },
  { what: 'year digits 35 in 2025', code: `01${GTIN}17350101`, fields: { gtin: GTIN, fechaVencimiento: new Date(2035, 0, 1) }, isValid: true, prefix: false },
  { what: 'year digits 36 in 2025', code: `01${GTIN}17360101`, fields: { gtin: GTIN, fechaVencimiento: new Date(1936, 0, 1) }, isValid: true, prefix: false },
  // Outside the four, the search goes one character at a time: the "10" inside 3103 starts a batch
  // that runs to the end, and the "01" inside a production date starts a second, short GTIN.
  { what: 'a net weight (3103) before the expiry', code: `01${GTIN}310300025017271231`, fields: { gtin: GTIN, lote: '300025017271231' }, isValid: true, prefix: false },
  { what: 'a production date (11) before the expiry', code: `01${GTIN}1125011517271231`, fields: { gtin: '1517271231' }, error: 'GTIN con checksum inválido', isValid: false, prefix: false },
  { what: 'batch and expiry without a GTIN', code: `10ABC${GS}17271231`, fields: { lote: 'ABC', fechaVencimiento: EXPIRY_2027 }, isValid: false, prefix: false },
  { what: 'no identifier at all', code: 'hello', fields: {}, error: 'No se encontraron Application Identifiers válidos', isValid: false, prefix: false },
  { what: 'a prefix alone', code: ']Q3', fields: {}, error: 'No se encontraron Application Identifiers válidos', isValid: false, prefix: false },
];

describe('parseGS1', () => {
  it.each(ROWS)('$what', ({ code, fields = {}, error, isValid, prefix }) => {
    const result = parseGS1(code, IN_2025);
    const { raw, isValid: valid, error: gotError, ...got } = result.data;
    expect(raw).toBe(code);
    expect(got).toEqual(fields);
    expect(gotError).toBe(error);
    expect(valid).toBe(isValid);
    expect(result.hasGS1Prefix).toBe(prefix);
  });

  it('lists the identifiers in order with their descriptions', () => {
    expect(parseGS1(`]d201${GTIN}103456789${GS}17271231${GS}21X`, IN_2025).identifiers).toEqual([
      { ai: '01', value: GTIN, description: 'GTIN' },
      { ai: '10', value: '3456789', description: 'Lote/Batch' },
      { ai: '17', value: '271231', description: 'Fecha de Vencimiento' },
      { ai: '21', value: 'X', description: 'Número Serial' },
    ]);
  });

  it.each([
    ['350101', new Date(2035, 0, 1)],
    ['360101', new Date(1936, 0, 1)],
    ['270431', null],
    ['27123', null],
    ['2712a1', null],
  ])('in 2025 %s reads %s', (text, date) => {
    expect(parseExpiry(text, new Date(2025, 0, 1))).toEqual(date);
  });

  it('moves the century pivot with the current year', () => {
    expect(parseExpiry('400101', new Date(2030, 0, 1))).toEqual(new Date(2040, 0, 1));
    expect(parseExpiry('410101', new Date(2030, 0, 1))).toEqual(new Date(1941, 0, 1));
  });
});

/** A small seeded generator, so a failing case can be run again. */
function mulberry32(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// GS1's character set 82.
const CSET82 = `!"%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz`;
const NOISE = ['0', '1', '7', '2', 'A', GS, '<GS>', ']d2', ']C1', '\u0000', '\u001f', '\n', '\ud800', '\udc00', '😀', 'ñ', ' ', '<', '>'];

function checkDigit(first13: string): string {
  let sum = 0;
  for (let i = 0; i < 13; i++) sum += Number(first13[i]) * (i % 2 === 0 ? 3 : 1);
  return String((10 - (sum % 10)) % 10);
}

describe('parseGS1 properties', () => {
  const random = mulberry32(20251);
  const int = (n: number) => Math.floor(random() * n);
  const pick = <T,>(list: readonly T[]) => list[int(list.length)]!;

  it('never throws on arbitrary text, and a valid answer has a checked GTIN and no error', () => {
    for (let run = 0; run < 2000; run++) {
      const length = run % 100 === 0 ? 5000 + int(5000) : int(60);
      let text = '';
      for (let i = 0; i < length; i++) text += random() < 0.5 ? pick(NOISE) : String.fromCharCode(int(0x10000));
      const result = parseGS1(text, IN_2025);
      if (result.data.isValid) {
        expect(result.data.gtin).toMatch(/^\d{14}$/);
        expect(isValidGtin(result.data.gtin!)).toBe(true);
        expect(result.data.error).toBeUndefined();
      }
    }
  });

  it('reads back strings built from the four identifiers in any order', () => {
    const value = () => {
      let text = '';
      do {
        text = Array.from({ length: 1 + int(20) }, () => pick([...CSET82])).join('');
      } while (text.includes('<GS>'));
      return text;
    };
    for (let run = 0; run < 1000; run++) {
      const fields: { gtin?: string; lote?: string; fechaVencimiento?: Date; serial?: string } = {};
      const parts: { ai: string; text: string; variable: boolean }[] = [];
      if (random() < 0.7) {
        const first = Array.from({ length: 13 }, () => String(int(10))).join('');
        fields.gtin = first + checkDigit(first);
        parts.push({ ai: '01', text: fields.gtin, variable: false });
      }
      if (random() < 0.7) {
        const year = 2000 + int(36);
        const month = 1 + int(12);
        const day = 1 + int(28);
        fields.fechaVencimiento = new Date(year, month - 1, day);
        const pad = (n: number) => String(n).padStart(2, '0');
        parts.push({ ai: '17', text: `${pad(year % 100)}${pad(month)}${pad(day)}`, variable: false });
      }
      if (random() < 0.7) parts.push({ ai: '10', text: (fields.lote = value()), variable: true });
      if (random() < 0.7) parts.push({ ai: '21', text: (fields.serial = value()), variable: true });
      if (parts.length === 0) continue;
      for (let i = parts.length - 1; i > 0; i--) {
        const j = int(i + 1);
        [parts[i], parts[j]] = [parts[j]!, parts[i]!];
      }
      const separator = random() < 0.5 ? GS : '<GS>';
      const prefix = random() < 0.5 ? pick([']d2', ']C1', ']e0']) : '';
      const code = prefix + parts.map((part, i) => part.ai + part.text + (part.variable && i < parts.length - 1 ? separator : '')).join('');
      const result = parseGS1(code, IN_2025);
      const { raw: _raw, isValid, error, ...got } = result.data;
      expect(got, code).toEqual(fields);
      expect(error, code).toBeUndefined();
      expect(isValid, code).toBe(fields.gtin !== undefined);
      expect(result.hasGS1Prefix, code).toBe(prefix !== '');
    }
  });
});

/** A hand-moved clock with one pending timer at most, as the detector uses it. */
function manualClock() {
  let time = 1000;
  let pending: { at: number; fn: () => void } | null = null;
  const clock: ScannerClock = {
    now: () => time,
    setTimeout: (fn, ms) => (pending = { at: time + ms, fn }),
    clearTimeout: () => (pending = null),
  };
  const advance = (ms: number) => {
    time += ms;
    if (pending && pending.at <= time) {
      const due = pending;
      pending = null;
      act(() => due.fn());
    }
  };
  return { clock, advance };
}

function press(key: string, target: EventTarget = window) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
}

describe('useBarcodeScanner', () => {
  const code = `01${GTIN}10L1`;

  function setup() {
    const onScan = vi.fn();
    const onError = vi.fn();
    const { clock, advance } = manualClock();
    const hook = renderHook(() => useBarcodeScanner({ clock, debug: true, onScan, onError, parse: (t) => parseGS1(t, IN_2025) }));
    const burst = (text: string, gap = 5) => {
      for (const key of text) {
        advance(gap);
        press(key);
      }
    };
    return { hook, onScan, onError, advance, burst };
  }

  it('collects a fast burst and processes it at Enter', () => {
    const { hook, onScan, burst } = setup();
    burst(code);
    expect(hook.result.current.isScanning).toBe(true);
    expect(hook.result.current.buffer).toBe(code);
    press('Enter');
    expect(onScan).toHaveBeenCalledTimes(1);
    expect(hook.result.current.lastScan?.data.gtin).toBe(GTIN);
    expect(hook.result.current).toMatchObject({ isScanning: false, buffer: '' });
  });

  it('processes a burst 200 ms after its last key without Enter', () => {
    const { hook, onScan, advance, burst } = setup();
    burst(code);
    advance(199);
    expect(onScan).not.toHaveBeenCalled();
    advance(1);
    expect(onScan).toHaveBeenCalledTimes(1);
    expect(hook.result.current.scanHistory).toHaveLength(1);
  });

  it('drops slow human keys, each ending as a failed one-character scan', () => {
    const { hook, onScan, onError, advance, burst } = setup();
    burst('01', 250);
    advance(200);
    expect(onScan).not.toHaveBeenCalled();
    expect(onError.mock.calls).toEqual([['No se encontraron Application Identifiers válidos'], ['No se encontraron Application Identifiers válidos']]);
    expect(hook.result.current.scanHistory.map((r) => r.data.raw)).toEqual(['1', '0']);
  });

  it('leaves keys typed into a text field alone', () => {
    const { hook, burst } = setup();
    const input = document.body.appendChild(document.createElement('input'));
    for (const key of code) press(key, input);
    press('Enter', input);
    burst('');
    expect(hook.result.current.buffer).toBe('');
    expect(hook.result.current.scanHistory).toEqual([]);
    input.remove();
  });

  it('never starts a scan while every gap is 0 (a stopped clock): Enter is left alone', () => {
    const { hook, onScan, burst } = setup();
    burst(code, 0);
    expect(hook.result.current.isScanning).toBe(false);
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(enter));
    expect(enter.defaultPrevented).toBe(false);
    expect(onScan).not.toHaveBeenCalled();
  });

  it('ignores keys another handler took (the on-screen keyboard typing into its field)', () => {
    const { hook } = setup();
    const takeKeys = (event: KeyboardEvent) => event.preventDefault();
    document.addEventListener('keydown', takeKeys, true);
    for (const key of code) press(key, document.body);
    document.removeEventListener('keydown', takeKeys, true);
    expect(hook.result.current.buffer).toBe('');
  });

  it('stops listening and cancels its timer when its screen goes', () => {
    const { hook, onScan, onError, advance, burst } = setup();
    burst(code);
    hook.unmount();
    advance(500);
    burst(code);
    advance(500);
    expect(onScan).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it('keeps the ten latest results, newest first, and clears them', () => {
    const { hook, onError } = setup();
    for (let i = 0; i < 11; i++) act(() => hook.result.current.simulateScan(`10LOT${i}`));
    expect(hook.result.current.scanHistory.map((r) => r.data.lote)).toEqual(['LOT10', 'LOT9', 'LOT8', 'LOT7', 'LOT6', 'LOT5', 'LOT4', 'LOT3', 'LOT2', 'LOT1']);
    expect(onError).toHaveBeenLastCalledWith('Error al parsear código GS1');
    act(() => hook.result.current.clearHistory());
    expect(hook.result.current).toMatchObject({ scanHistory: [], lastScan: null });
  });
});
