import { useCallback, useEffect, useRef, useState } from 'react';
import { es } from '../../text/es';
import { parseGS1, type GS1ParseResult } from './parseGS1';

export const HISTORY_LENGTH = 10;

/** Time and timers, injectable so the burst detection is testable without waiting. */
export interface ScannerClock {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const WINDOW_CLOCK: ScannerClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export interface BarcodeScannerOptions {
  scannerTimeout?: number;
  humanTypingThreshold?: number;
  debug?: boolean;
  onScan?: (result: GS1ParseResult) => void;
  onError?: (error: string) => void;
  clock?: ScannerClock;
  parse?: (text: string) => GS1ParseResult;
}

export interface BarcodeScanner {
  lastScan: GS1ParseResult | null;
  scanHistory: GS1ParseResult[];
  isScanning: boolean;
  /** The characters held so far; kept current only in debug mode. */
  buffer: string;
  clearHistory: () => void;
  /** Processes a text at once as a finished scan. */
  simulateScan: (text: string) => void;
}

function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/**
 * Tells a keyboard-wedge scanner's bursts apart from a person's typing and parses each burst as
 * a GS1 code. Keys typed into a text field are left to the field. The buffer and timings live in
 * refs, so a burst a few milliseconds apart is collected without waiting for renders.
 */
export function useBarcodeScanner(options: BarcodeScannerOptions = {}): BarcodeScanner {
  const { scannerTimeout = 150, humanTypingThreshold = 200, debug = false } = options;
  const [lastScan, setLastScan] = useState<GS1ParseResult | null>(null);
  const [scanHistory, setScanHistory] = useState<GS1ParseResult[]>([]);
  const [isScanning, setScanningState] = useState(false);
  const [buffer, setBufferState] = useState('');

  const latest = useRef(options);
  latest.current = options;
  const clock = useRef(options.clock ?? WINDOW_CLOCK).current;
  const held = useRef({ text: '', scanning: false, lastKey: -Infinity, timer: null as unknown });

  const setScanning = useCallback((value: boolean) => {
    held.current.scanning = value;
    setScanningState(value);
  }, []);
  const setBuffer = useCallback(
    (text: string) => {
      held.current.text = text;
      if (debug) setBufferState(text);
    },
    [debug],
  );

  const cancelTimer = useCallback(() => {
    if (held.current.timer !== null) clock.clearTimeout(held.current.timer);
    held.current.timer = null;
  }, [clock]);

  const processBuffer = useCallback(() => {
    cancelTimer();
    const text = held.current.text.trim();
    setBuffer('');
    if (text === '') {
      setScanning(false);
      return;
    }
    const result = (latest.current.parse ?? parseGS1)(text);
    setScanHistory((history) => [result, ...history].slice(0, HISTORY_LENGTH));
    setLastScan(result);
    setScanning(false);
    if (result.data.isValid) latest.current.onScan?.(result);
    else latest.current.onError?.(result.data.error || es.scanner.parseError);
  }, [cancelTimer, setBuffer, setScanning]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // Keys for a text field, or taken by the on-screen keyboard for its field, are typing.
      if (isTextTarget(event.target) || event.defaultPrevented) return;
      const state = held.current;
      if (event.key === 'Enter') {
        if (state.scanning && state.text !== '') {
          event.preventDefault();
          processBuffer();
        }
        return;
      }
      const now = clock.now();
      const gap = now - state.lastKey;
      if (gap > humanTypingThreshold && state.text !== '') {
        setBuffer('');
        setScanning(false);
      }
      if (event.key.length !== 1) return;
      setBuffer(state.text + event.key);
      if (!state.scanning && gap > 0 && gap < scannerTimeout) setScanning(true);
      cancelTimer();
      state.timer = clock.setTimeout(processBuffer, scannerTimeout + 50);
      state.lastKey = now;
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      cancelTimer();
    };
  }, [clock, scannerTimeout, humanTypingThreshold, processBuffer, cancelTimer, setBuffer, setScanning]);

  const clearHistory = useCallback(() => {
    setScanHistory([]);
    setLastScan(null);
  }, []);

  const simulateScan = useCallback(
    (text: string) => {
      setBuffer(String(text));
      processBuffer();
    },
    [processBuffer, setBuffer],
  );

  return { lastScan, scanHistory, isScanning, buffer, clearHistory, simulateScan };
}
