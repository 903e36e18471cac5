import { Badge, Box, Center, Loader, Stack, Text } from '@mantine/core';
import { IconTimeline } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { ScreenHeader } from '../../components/ScreenHeader';
import { TimelineEntry } from '../../components/timeline/TimelineEntry';
import type { RecentTransaction } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { startOfToday } from '../../model/time';
import { es } from '../../text/es';
import { formatCount } from '../../text/numbers';

export const ACTIVITY_LIMIT = 50;


export function UserTimelineScreen({ userId, onBack, onTransactionClick }: { userId: string; onBack: () => void; onTransactionClick: (t: unknown) => void }) {
  const call = useCommand();
  const [records, setRecords] = useState<RecentTransaction[] | null>(null);

  useEffect(() => {
    let live = true;
    call('get_user_activity', { userId, since: startOfToday(), limit: ACTIVITY_LIMIT }).then(
      (answer) => live && setRecords(Array.isArray(answer) ? answer : []),
      (error: unknown) => {
        console.error('Failed to load user activity:', error);
        if (live) setRecords([]);
      },
    );
    return () => {
      live = false;
    };
  }, [call, userId]);

  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader title={es.users.timelineTitle} gradient="linear-gradient(135deg, #14b8a6, #0891b2)" onBack={onBack} backLabel={es.users.back} />
      <Text c="white" bg="#0e7490" px="xl" py={4} fz="sm">
        {userId}
      </Text>
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        {records === null && (
          <Center py="xl">
            <Loader />
          </Center>
        )}
        {records !== null && records.length === 0 && (
          <Stack align="center" py="xl" gap="xs">
            <Center w={96} h={96} bg="#e2e8f0" style={{ borderRadius: 48 }}>
              <IconTimeline size={48} color="#64748b" />
            </Center>
            <Text fw={700} fz="xl">
              {es.users.noActivity}
            </Text>
            <Text c="dimmed">{es.users.noActivityDetail}</Text>
          </Stack>
        )}
        {records !== null && records.length > 0 && (
          <Stack gap="md" maw={700} mx="auto">
            <Badge size="xl" color="teal" tt="none" leftSection={<IconTimeline size={18} />} style={{ alignSelf: 'flex-start' }}>
              {es.users.operationsToday(formatCount(records.length), records.length === 1)}
            </Badge>
            {records.map((record, index) => (
              <TimelineEntry key={record.id ?? index} transaction={record} onOpen={() => onTransactionClick(record)} style={{ animation: `timeline-slide-in 0.4s ease-out ${index * 80}ms both` }} />
            ))}
          </Stack>
        )}
      </Box>
    </Stack>
  );
}
