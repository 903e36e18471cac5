import { notifications } from '../notices';
import { createElement, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { es } from '../../text/es';
import { calendarDate, type GS1ParseResult } from './parseGS1';

const tx = es.traceability;

export interface TraceabilityProduct {
  sku: string;
  name: string;
  quantity: number;
}

/** One captured unit; `expiryDate` in Unix seconds. */
export interface ScanRecord {
  sku: string;
  batchNumber: string;
  expiryDate: number;
}

/** A calendar text "YYYY-MM-DD" from the date picker, or a date filled in from a scan. */
export type ExpiryValue = string | Date | null;

const DAY_MS = 86_400_000;

export const localMidnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate());

/**
 * The expiry as a date at local midnight. A picked calendar day is read in local time, like a
 * scanned one, so the stored day is the day shown on every later screen. Null when unreadable.
 */
export function expiryAsDate(value: ExpiryValue): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value !== 'string') return null;
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim());
  if (!match) return null;
  return calendarDate(Number(match[1]), Number(match[2]), Number(match[3]));
}

/** Whole days the expiry lies before today's local midnight; 0 or less when not expired. */
export function daysExpired(expiry: Date, today: Date): number {
  return Math.round((localMidnight(today).getTime() - localMidnight(expiry).getTime()) / DAY_MS);
}

/** The calendar text of a date in local time, as the date picker holds it. */
export function calendarText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const lines = (...parts: string[]) => createElement('span', { style: { whiteSpace: 'pre-line' } }, parts.join('\n'));

export interface TraceabilityCollection {
  selectedProductSku: string | null;
  setSelectedProductSku: (sku: string | null) => void;
  collectedData: ScanRecord[];
  batchNumber: string;
  setBatchNumber: (value: string) => void;
  expiryDateValue: ExpiryValue;
  setExpiryDateValue: (value: ExpiryValue) => void;
  currentProduct: TraceabilityProduct | null;
  scannedCountBySku: Record<string, number>;
  allScanned: boolean;
  progress: string;
  totalUnits: number;
  handleManualSave: () => void;
  handleResetProduct: (sku: string) => void;
  handleResetAll: () => void;
  validateComplete: () => boolean;
  handleGS1Scan: (result: GS1ParseResult) => void;
}

function countBySku(records: readonly ScanRecord[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const record of records) counts[record.sku] = (counts[record.sku] ?? 0) + 1;
  return counts;
}

/**
 * The units of one traceability step. The records and the capture fields are mirrored in refs,
 * so a second "Guardar Datos" in the same task sees the first capture and the emptied fields.
 */
export function useTraceabilityCollection(
  products: readonly TraceabilityProduct[],
  now: () => Date = () => new Date(),
): TraceabilityCollection {
  const [collectedData, setCollected] = useState<ScanRecord[]>([]);
  const [selectedProductSku, setSelectedState] = useState<string | null>(products[0]?.sku ?? null);
  const [batchNumber, setBatchState] = useState('');
  const [expiryDateValue, setExpiryState] = useState<ExpiryValue>(null);
  const held = useRef({ records: [] as ScanRecord[], selected: (products[0]?.sku ?? null) as string | null, batch: '', expiry: null as ExpiryValue });
  const nowRef = useRef(now);
  nowRef.current = now;

  const setRecords = useCallback((records: ScanRecord[]) => {
    held.current.records = records;
    setCollected(records);
  }, []);
  const setSelectedProductSku = useCallback((sku: string | null) => {
    held.current.selected = sku;
    setSelectedState(sku);
  }, []);
  const setBatchNumber = useCallback((value: string) => {
    held.current.batch = value;
    setBatchState(value);
  }, []);
  const setExpiryDateValue = useCallback((value: ExpiryValue) => {
    held.current.expiry = value;
    setExpiryState(value);
  }, []);

  // A new list of products starts the step again.
  useEffect(() => {
    setRecords([]);
    setSelectedProductSku(products[0]?.sku ?? null);
  }, [products, setRecords, setSelectedProductSku]);

  const scannedCountBySku = useMemo(() => countBySku(collectedData), [collectedData]);
  const totalUnits = products.reduce((sum, product) => sum + product.quantity, 0);
  const allScanned = products.every((product) => (scannedCountBySku[product.sku] ?? 0) >= product.quantity);
  const currentProduct = products.find((product) => product.sku === selectedProductSku) ?? null;

  const capture = useCallback(
    (product: TraceabilityProduct, batch: string, expirySeconds: number) => {
      const records = [...held.current.records, { sku: product.sku, batchNumber: batch, expiryDate: expirySeconds }];
      setRecords(records);
      const counts = countBySku(records);
      const remaining = product.quantity - (counts[product.sku] ?? 0);
      notifications.show({
        title: tx.capturedTitle,
        message: remaining > 0 ? tx.remaining(product.name, remaining) : tx.completed(product.name),
        color: 'green',
        autoClose: 2000,
      });
      if (remaining <= 0) {
        const next = products.find((other) => other.sku !== product.sku && (counts[other.sku] ?? 0) < other.quantity);
        setSelectedProductSku(next?.sku ?? null);
      }
      setBatchNumber('');
      setExpiryDateValue(null);
    },
    [products, setRecords, setSelectedProductSku, setBatchNumber, setExpiryDateValue],
  );

  const handleManualSave = useCallback(() => {
    const { batch, expiry, selected } = held.current;
    const product = products.find((candidate) => candidate.sku === selected);
    if (!product || batch.trim() === '' || expiry === null) return;
    const date = expiryAsDate(expiry);
    if (!date) {
      notifications.show({ title: tx.errorTitle, message: tx.badDate, color: 'red' });
      return;
    }
    const days = daysExpired(date, nowRef.current());
    if (days > 0) {
      notifications.show({
        title: tx.expiredTitle,
        message: lines(product.name, tx.lot(batch.trim()), tx.expiredDays(days), '', tx.verify),
        color: 'red',
        autoClose: 8000,
      });
    }
    capture(product, batch.trim(), Math.floor(date.getTime() / 1000));
  }, [products, capture]);

  const handleGS1Scan = useCallback(
    (result: GS1ParseResult) => {
      const product = products.find((candidate) => candidate.sku === held.current.selected);
      if (!product) {
        notifications.show({ title: tx.errorTitle, message: tx.noProduct, color: 'red' });
        return;
      }
      const { lote, fechaVencimiento, gtin } = result.data;
      if (!lote || !fechaVencimiento) {
        notifications.show({ title: tx.incompleteTitle, message: tx.incompleteMessage, color: 'orange', autoClose: 5000 });
        return;
      }
      setBatchNumber(lote);
      setExpiryDateValue(fechaVencimiento);
      const days = daysExpired(fechaVencimiento, nowRef.current());
      if (days > 0) {
        notifications.show({
          title: tx.expiredScanTitle,
          message: lines(product.name, tx.lot(lote), tx.expiredDays(days)),
          color: 'red',
          autoClose: 8000,
        });
      } else {
        notifications.show({
          title: tx.dataTitle,
          message: lines(tx.lot(lote), tx.gtin(gtin ?? tx.noGtin), '', tx.reviewData),
          color: 'green',
          autoClose: 4000,
        });
      }
    },
    [products, setBatchNumber, setExpiryDateValue],
  );

  const handleResetProduct = useCallback(
    (sku: string) => {
      setRecords(held.current.records.filter((record) => record.sku !== sku));
      setSelectedProductSku(sku);
      notifications.show({ title: tx.productResetTitle, message: tx.productResetMessage, color: 'blue', autoClose: 2000 });
    },
    [setRecords, setSelectedProductSku],
  );

  const handleResetAll = useCallback(() => {
    setRecords([]);
    setBatchNumber('');
    setExpiryDateValue(null);
    setSelectedProductSku(products[0]?.sku ?? null);
    notifications.show({ title: tx.allResetTitle, message: tx.allResetMessage, color: 'blue', autoClose: 2000 });
  }, [products, setRecords, setBatchNumber, setExpiryDateValue, setSelectedProductSku]);

  const validateComplete = useCallback(() => {
    const counts = countBySku(held.current.records);
    return products.every((product) => (counts[product.sku] ?? 0) >= product.quantity);
  }, [products]);

  return {
    selectedProductSku,
    setSelectedProductSku,
    collectedData,
    batchNumber,
    setBatchNumber,
    expiryDateValue,
    setExpiryDateValue,
    currentProduct,
    scannedCountBySku,
    allScanned,
    progress: tx.progress(collectedData.length, totalUnits),
    totalUnits,
    handleManualSave,
    handleResetProduct,
    handleResetAll,
    validateComplete,
    handleGS1Scan,
  };
}
