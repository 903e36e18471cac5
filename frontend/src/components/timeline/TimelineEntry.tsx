import { Badge, Box, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconCamera, IconChevronRight } from '@tabler/icons-react';
import type { CSSProperties } from 'react';
import type { RecentTransaction } from '../../ipc/records';
import { LOCALE } from '../../model/constants';
import { eventKind } from '../../model/presentation';
import { es } from '../../text/es';
import { KindIcon } from '../KindIcon';
import './timeline.css';

export function clockTime(timestamp: number): string {
  return new Date(timestamp * 1000).toLocaleTimeString(LOCALE, { hour: '2-digit', minute: '2-digit' });
}

/** One stock event of a vertical timeline: the kind's circle and a card that opens the detail. */
export function TimelineEntry({ transaction, showUser, style, onOpen }: { transaction: RecentTransaction; showUser?: boolean; style?: CSSProperties; onOpen: () => void }) {
  const kind = eventKind(transaction.event_type, es.dashboard.timelineOtherKind);
  return (
    <UnstyledButton data-testid="timeline-entry" onClick={onOpen} style={{ display: 'flex', gap: 14, alignItems: 'flex-start', width: '100%', ...style }}>
      <Box style={{ width: 48, height: 48, borderRadius: 24, background: kind.gradient(135), display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0, zIndex: 1 }}>
        <KindIcon icon={kind.icon} />
      </Box>
      <Group wrap="nowrap" bg="white" p="md" style={{ flex: 1, minWidth: 0, borderRadius: 12, borderLeft: `4px solid ${kind.color}`, boxShadow: 'var(--mantine-shadow-xs)' }}>
        <Stack gap={2} style={{ flex: 1, minWidth: 0 }}>
          <Group gap="xs">
            <Text fw={700} c={kind.color}>
              {kind.label}
            </Text>
            <Text fz="sm" c="dimmed">
              {clockTime(transaction.timestamp)}
            </Text>
            {transaction.video_filename && (
              <Badge color="dark" size="sm" leftSection={<IconCamera size={12} />}>
                {es.users.video}
              </Badge>
            )}
          </Group>
          <Text truncate>{transaction.items || es.users.noItems}</Text>
          {showUser && <Text fz="sm" c="dimmed">{transaction.user_id}</Text>}
          {transaction.patient_name && <Text fz="sm" c="dimmed">{transaction.patient_name}</Text>}
        </Stack>
        <IconChevronRight color="#94a3b8" />
      </Group>
    </UnstyledButton>
  );
}
