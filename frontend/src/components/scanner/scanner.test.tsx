import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { GROUP_SEPARATOR as GS, parseGS1, parseExpiry } from './parseGS1';
import { useBarcodeScanner, type ScannerClock } from './useBarcodeScanner';

const IN_2025 = () => new Date(2025, 5, 1);
const GTIN = '10614141543219';

describe('parseGS1', () => {
  it.each([
    ['separator character', `]d201${GTIN}103456789${GS}17271231`],
    ['separator written out', `]d201${GTIN}103456789<GS>17271231`],
  ])('reads GTIN, batch and expiry with the %s', (_, code) => {
    const result = parseGS1(code, IN_2025);
    expect(result.hasGS1Prefix).toBe(true);
    expect(result.data).toMatchObject({ raw: code, isValid: true, gtin: GTIN, lote: '3456789', fechaVencimiento: new Date(2027, 11, 31) });
    expect(result.identifiers).toEqual([
      { ai: '01', value: GTIN, description: 'GTIN' },
      { ai: '10', value: '3456789', description: 'Lote/Batch' },
      { ai: '17', value: '271231', description: 'Fecha de Vencimiento' },
    ]);
  });

  it.each([
    ['a check digit off by one', `01${GTIN.slice(0, 13)}0`, 'GTIN con checksum inválido'],
    ['13 characters after 01', ']d2011061414154321', 'GTIN con checksum inválido'],
    ['a letter in the GTIN', '0110614141543A19', 'GTIN con checksum inválido'],
    ['30 February', `01${GTIN}17270230`, 'Fecha de vencimiento inválida'],
    ['day 00', `01${GTIN}17271200`, 'Fecha de vencimiento inválida'],
    ['month 13', `01${GTIN}17271301`, 'Fecha de vencimiento inválida'],
    ['no identifier at all', 'hello', 'No se encontraron Application Identifiers válidos'],
    ['batch and expiry without GTIN', `10ABC${GS}17271231`, undefined],
  ])('%s is invalid', (_, code, error) => {
    const { data } = parseGS1(code, IN_2025);
    expect(data.isValid).toBe(false);
    expect(data.error).toBe(error);
  });

  it('lets a batch without a separator swallow what follows, and reads a serial', () => {
    expect(parseGS1(`01${GTIN}10LOT17271231`, IN_2025).data).toMatchObject({ lote: 'LOT17271231', isValid: true });
    expect(parseGS1(`01${GTIN}21SER1${GS}10L`, IN_2025).data).toMatchObject({ serial: 'SER1', lote: 'L', isValid: true });
  });

  it.each([
    ['350101', new Date(2035, 0, 1)],
    ['360101', new Date(1936, 0, 1)],
    ['280229', new Date(2028, 1, 29)],
    ['270229', null],
    ['270431', null],
    ['27123', null],
  ])('in 2025 %s reads %s', (text, date) => {
    expect(parseExpiry(text, new Date(2025, 0, 1))).toEqual(date);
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

  it('keeps the ten latest results, newest first, and clears them', () => {
    const { hook, onError } = setup();
    for (let i = 0; i < 11; i++) act(() => hook.result.current.simulateScan(`10LOT${i}`));
    expect(hook.result.current.scanHistory.map((r) => r.data.lote)).toEqual(['LOT10', 'LOT9', 'LOT8', 'LOT7', 'LOT6', 'LOT5', 'LOT4', 'LOT3', 'LOT2', 'LOT1']);
    expect(onError).toHaveBeenLastCalledWith('Error al parsear código GS1');
    act(() => hook.result.current.clearHistory());
    expect(hook.result.current).toMatchObject({ scanHistory: [], lastScan: null });
  });
});
