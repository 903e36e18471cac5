import { Badge, Box, Button, Group, Paper, Stack, Text, UnstyledButton } from '@mantine/core';
import { DatePickerInput } from '@mantine/dates';
import { IconCheck, IconRefresh, IconX } from '@tabler/icons-react';
import { es } from '../../text/es';
import { KeyboardInput } from '../keyboard/KeyboardInput';
import { useBarcodeScanner } from './useBarcodeScanner';
import { calendarText, useTraceabilityCollection, type ScanRecord, type TraceabilityProduct } from './useTraceabilityCollection';
import './traceability.css';

const tx = es.traceability;
const MAX_TYPED_BATCH = 50;

export interface TraceabilityScannerProps {
  products: readonly TraceabilityProduct[];
  onComplete: (records: ScanRecord[]) => void;
  isProcessing: boolean;
  /** Today, injectable for tests of the expiry warnings. */
  now?: () => Date;
}

// The calendar's days and arrows are touch targets like any other control.
const CALENDAR_STYLES = {
  day: { width: 52, height: 52 },
  calendarHeaderControl: { width: 52, height: 52 },
  calendarHeaderLevel: { height: 52 },
  monthsListControl: { height: 52 },
  yearsListControl: { height: 52 },
};

/** Captures a batch and an expiry for every unit of every controlled product, scanned or typed. */
export function TraceabilityScanner({ products, onComplete, isProcessing, now }: TraceabilityScannerProps) {
  const collection = useTraceabilityCollection(products, now);
  const { isScanning } = useBarcodeScanner({
    onScan: collection.handleGS1Scan,
    onError: (error) => console.warn('Invalid GS1 scan:', error),
  });
  const { currentProduct, scannedCountBySku, allScanned, collectedData, batchNumber, expiryDateValue } = collection;
  const captured = currentProduct ? (scannedCountBySku[currentProduct.sku] ?? 0) : 0;
  const capturing = currentProduct !== null && captured < currentProduct.quantity;
  const pickerValue = expiryDateValue instanceof Date ? calendarText(expiryDateValue) : expiryDateValue;

  const finish = () => {
    if (isProcessing || !collection.validateComplete()) return;
    onComplete(collectedData);
  };

  return (
    <Stack gap="md" data-testid="traceability-scanner">
      <Group justify="space-between" wrap="nowrap">
        <Paper p="md" radius="md" bg="#dbeafe" style={{ flex: 1 }}>
          <Text fw={700} c="#1d4ed8" data-testid="traceability-progress">
            {collection.progress}
          </Text>
        </Paper>
        {collectedData.length > 0 && (
          <Button size="lg" color="red" leftSection={<IconX size={20} />} onClick={collection.handleResetAll}>
            {tx.resetAll}
          </Button>
        )}
      </Group>

      <Text fw={600}>{tx.choose}</Text>
      <Stack gap="sm">
        {products.map((product) => {
          const count = scannedCountBySku[product.sku] ?? 0;
          const complete = count >= product.quantity;
          const selected = !allScanned && product.sku === collection.selectedProductSku;
          return (
            <Paper
              key={product.sku}
              className={`trace-card${selected ? ' trace-card-selected' : ''}`}
              data-testid="trace-product"
              data-sku={product.sku}
              data-selected={selected || undefined}
              radius="md"
              withBorder
            >
              <Group wrap="nowrap" gap="sm">
                <UnstyledButton className="trace-card-select" onClick={() => !complete && collection.setSelectedProductSku(product.sku)}>
                  <Text fw={700}>{product.name}</Text>
                  <Text fz="sm" c="dimmed">
                    {tx.sku(product.sku)}
                  </Text>
                </UnstyledButton>
                <Badge size="lg" color={complete ? 'green' : 'gray'} leftSection={complete ? <IconCheck size={14} /> : undefined}>
                  {tx.count(count, product.quantity)}
                </Badge>
                {count > 0 && (
                  <Button
                    size="md"
                    h={48}
                    color="red"
                    variant="light"
                    leftSection={<IconRefresh size={18} />}
                    aria-label={tx.resetLabel(product.name)}
                    onClick={() => collection.handleResetProduct(product.sku)}
                  >
                    {tx.reset}
                  </Button>
                )}
              </Group>
            </Paper>
          );
        })}
      </Stack>

      {capturing && currentProduct && (
        <Paper p="md" radius="md" withBorder data-testid="capture-panel" data-keyboard-scope="">
          <Stack gap="sm">
            <Text fw={800} fz="lg">
              {currentProduct.name}
            </Text>
            <Text>{tx.unit(captured + 1, currentProduct.quantity)}</Text>
            <Box className={isScanning ? 'trace-status trace-status-scanning' : 'trace-status'} data-testid="scanner-status">
              {isScanning ? tx.scanning : tx.ready}
            </Box>
            <KeyboardInput
              size="lg"
              label={tx.batchLabel}
              placeholder={tx.batchPlaceholder}
              description={tx.batchHint}
              required
              maxLength={MAX_TYPED_BATCH}
              value={batchNumber}
              onChange={(event) => {
                // Typing is capped; a scanned batch is taken whole.
                const value = event.currentTarget.value;
                if (value.length <= MAX_TYPED_BATCH || value.length < batchNumber.length) collection.setBatchNumber(value);
              }}
            />
            <DatePickerInput
              size="lg"
              label={tx.expiryLabel}
              placeholder={tx.expiryPlaceholder}
              description={tx.expiryHint}
              required
              clearable
              valueFormat="DD/MM/YYYY"
              value={pickerValue}
              onChange={(value) => collection.setExpiryDateValue(value)}
              styles={CALENDAR_STYLES}
              ariaLabels={tx.calendar}
              clearButtonProps={{ 'aria-label': tx.clearDate, style: { width: 48, height: 48, minWidth: 48, minHeight: 48 } }}
              rightSectionWidth={56}
            />
            <Button
              size="lg"
              color="green"
              leftSection={<IconCheck size={20} />}
              disabled={batchNumber.trim() === '' || expiryDateValue === null}
              onClick={collection.handleManualSave}
            >
              {tx.save}
            </Button>
          </Stack>
        </Paper>
      )}

      <Button size="xl" h={72} color="green" leftSection={<IconCheck size={26} />} disabled={!allScanned || isProcessing} loading={isProcessing} onClick={finish}>
        {tx.finish}
      </Button>
    </Stack>
  );
}
