import { Badge, Box, Code, Group, Paper, ScrollArea, Stack, Text } from '@mantine/core';
import { notifications } from '../../components/notices';
import { IconTrash } from '@tabler/icons-react';
import { useEffect } from 'react';
import type { GS1ParseResult } from '../../components/scanner/parseGS1';
import { useBarcodeScanner } from '../../components/scanner/useBarcodeScanner';
import { HeaderTile } from '../../components/HeaderTile';
import { ScreenHeader } from '../../components/ScreenHeader';
import { es } from '../../text/es';

const tx = es.scannerTest;

declare global {
  interface Window {
    simulateScan?: (text: string) => void;
  }
}

export function formatScanDate(date: Date | undefined): string {
  return date ? date.toLocaleDateString('es-ES', { day: '2-digit', month: '2-digit', year: 'numeric' }) : tx.missing;
}

function Row({ label, value, mono = false }: { label: string; value: string | undefined; mono?: boolean }) {
  return (
    <Group gap="xs" wrap="nowrap">
      <Text fw={600} w={150}>
        {label}
      </Text>
      <Text ff={mono ? 'monospace' : undefined}>{value || tx.missing}</Text>
    </Group>
  );
}

function LastScan({ scan }: { scan: GS1ParseResult }) {
  const { data } = scan;
  return (
    <Paper p="md" radius="md" withBorder data-testid="last-scan">
      <Group justify="space-between" mb="sm">
        <Text fw={700}>{tx.lastScan}</Text>
        <Badge color={data.isValid ? 'green' : 'red'}>{data.isValid ? tx.valid : tx.invalid}</Badge>
      </Group>
      {data.isValid ? (
        <Stack gap={4}>
          <Row label={tx.gtin} value={data.gtin} mono />
          <Row label={tx.lot} value={data.lote} />
          <Row label={tx.expiry} value={data.fechaVencimiento ? formatScanDate(data.fechaVencimiento) : undefined} />
          {data.serial !== undefined && <Row label={tx.serial} value={data.serial} />}
        </Stack>
      ) : (
        <Text c="red.7">{data.error || tx.unknownError}</Text>
      )}
      <Text fz="xs" ff="monospace" mt="sm" style={{ wordBreak: 'break-all' }}>
        {tx.raw}
        {data.raw}
      </Text>
    </Paper>
  );
}

export function ScannerTestScreen({ onBack }: { onBack: () => void }) {
  const scanner = useBarcodeScanner({
    debug: true,
    onScan: (result) => notifications.show({ color: 'green', title: tx.scannedTitle, message: tx.scannedMessage(result.data.gtin ?? '') }),
    onError: (error) => notifications.show({ color: 'red', title: tx.errorTitle, message: error }),
  });
  const { simulateScan } = scanner;

  useEffect(() => {
    console.log('🔬 Modo Testing de Escáner Habilitado');
    console.log('  simulateScan("]d20110614141543219103456789\\u001d17271231")  // GTIN, lote y vencimiento');
    console.log('  simulateScan("0110614141543219")  // solo GTIN');
  }, []);

  // Offered to the console only while this screen is shown.
  useEffect(() => {
    window.simulateScan = simulateScan;
    return () => {
      if (window.simulateScan === simulateScan) delete window.simulateScan;
    };
  }, [simulateScan]);

  const held = scanner.buffer.length;
  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader
        title={tx.title}
        gradient="linear-gradient(90deg, #06b6d4, #0891b2)"
        onBack={onBack}
        backLabel={es.settings.back}
        actions={
          scanner.scanHistory.length > 0 && (
            <HeaderTile label={tx.clearHistory} onPress={scanner.clearHistory}>
              <IconTrash size={28} />
            </HeaderTile>
          )
        }
      />
      <Stack p="lg" gap="md" maw={800} w="100%" mx="auto" style={{ flex: 1, overflowY: 'auto' }}>
        <Paper p="md" radius="md" withBorder>
          <Group justify="space-between">
            <Group gap="sm">
              <Box style={{ width: 12, height: 12, borderRadius: 6, background: scanner.isScanning ? '#ffd43b' : '#51cf66' }} />
              <Text fw={600}>{scanner.isScanning ? tx.scanning : tx.ready}</Text>
            </Group>
            {held > 0 && <Badge color="blue">{tx.buffer(held)}</Badge>}
          </Group>
        </Paper>
        {scanner.lastScan && <LastScan scan={scanner.lastScan} />}
        {scanner.scanHistory.length > 0 ? (
          <Paper p="md" radius="md" withBorder>
            <Text fw={700} mb="sm">
              {tx.history(scanner.scanHistory.length)}
            </Text>
            <ScrollArea h={300}>
              <Stack gap="xs" data-testid="scan-history">
                {scanner.scanHistory.map((result, index) => (
                  <Group key={index} justify="space-between" wrap="nowrap" p="xs" style={{ borderBottom: '1px solid #e2e8f0' }} data-testid="scan-history-entry">
                    <div>
                      <Text ff="monospace" fw={600}>
                        {result.data.gtin || tx.noGtin}
                      </Text>
                      <Text fz="sm" c="dimmed">
                        {tx.historyLine(result.data.lote || tx.missing, formatScanDate(result.data.fechaVencimiento))}
                      </Text>
                    </div>
                    <Badge color={result.data.isValid ? 'green' : 'red'}>{result.data.isValid ? tx.ok : tx.bad}</Badge>
                  </Group>
                ))}
              </Stack>
            </ScrollArea>
          </Paper>
        ) : (
          <Paper p="md" radius="md" withBorder bg="#eff6ff">
            <Text fw={700} mb="xs">
              {tx.instructionsTitle}
            </Text>
            {tx.instructions.map((line) => (
              <Text key={line}>{line}</Text>
            ))}
            <Text mt="sm" fz="sm">
              {tx.consoleHint} <Code>{tx.consoleCall}</Code>
            </Text>
          </Paper>
        )}
      </Stack>
    </Stack>
  );
}
