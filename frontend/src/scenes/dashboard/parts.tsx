// Pieces the dashboard and its drill-down screens share.
import { Badge, Box, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconArrowLeft, IconLogout, IconVideo } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { KindIcon } from '../../components/KindIcon';
import type { RecentTransaction } from '../../ipc/records';
import { eventKind } from '../../model/presentation';
import { es } from '../../text/es';
import { relativeTime } from './derive';

export const HEADER_BUTTON = { width: '4.5rem', height: '4.5rem', borderRadius: 16, background: 'rgb(255 255 255 / 0.2)', display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 } as const;

export function DrillHeader({ title, subtitle, background, onBack, onLogout, children }: { title: string; subtitle?: string; background: string; onBack: () => void; onLogout?: () => void; children?: ReactNode }) {
  return (
    <Box style={{ background, padding: '14px 18px', boxShadow: 'var(--mantine-shadow-md)' }}>
      <Group justify="space-between" wrap="nowrap">
        <Group gap="md" wrap="nowrap" style={{ minWidth: 0 }}>
          <UnstyledButton aria-label={es.drillDown.back} onClick={onBack} style={HEADER_BUTTON}>
            <IconArrowLeft size={32} color="white" />
          </UnstyledButton>
          <Stack gap={0} style={{ minWidth: 0 }}>
            <Text component="h1" c="white" fw={700} fz={26} m={0} truncate>
              {title}
            </Text>
            {subtitle && <Text c="white" opacity={0.85}>{subtitle}</Text>}
          </Stack>
        </Group>
        <Group gap="sm" wrap="nowrap">
          {children}
          {onLogout && (
            <UnstyledButton aria-label={es.drillDown.logout} onClick={onLogout} style={HEADER_BUTTON}>
              <IconLogout size={30} color="white" />
            </UnstyledButton>
          )}
        </Group>
      </Group>
    </Box>
  );
}

export function VideoPill() {
  return (
    <Badge color="dark" size="sm" tt="none" leftSection={<IconVideo size={12} />}>
      {es.dashboard.video}
    </Badge>
  );
}

/** A movement as the dashboard lists it: kind badge, label, video pill, items, patient and age. */
export function TransactionRow({ transaction, now, onOpen }: { transaction: RecentTransaction; now: number; onOpen: () => void }) {
  const kind = eventKind(transaction.event_type);
  return (
    <UnstyledButton data-testid="transaction-row" onClick={onOpen} style={{ display: 'flex', gap: 12, alignItems: 'center', width: '100%', padding: '10px 4px', minHeight: 64 }}>
      <Box style={{ width: 44, height: 44, borderRadius: 22, background: kind.gradient(135), display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}>
        <KindIcon icon={kind.icon} size={20} />
      </Box>
      <Stack gap={0} style={{ flex: 1, minWidth: 0 }}>
        <Group gap="xs">
          <Text fw={700} fz="sm" c={kind.color}>
            {kind.label.toUpperCase()}
          </Text>
          {transaction.video_filename && <VideoPill />}
        </Group>
        <Text truncate>{transaction.items || es.dashboard.noItems}</Text>
        <Text fz="sm" c="dimmed">
          {transaction.patient_name ? `${transaction.patient_name} • ` : ''}
          {relativeTime(transaction.timestamp, now)}
        </Text>
      </Stack>
    </UnstyledButton>
  );
}

export function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <Box bg="white" p="lg" style={{ borderRadius: 18, boxShadow: 'var(--mantine-shadow-sm)' }}>
      {title && (
        <Text fw={700} fz="xl" mb="sm">
          {title}
        </Text>
      )}
      {children}
    </Box>
  );
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);
