import { Box, Center, CloseButton, Group, Loader, Modal, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconInfoCircle, IconPlayerPlay } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { KindIcon } from '../../components/KindIcon';
import { RecordingThumbnail } from '../../components/video/RecordingThumbnail';
import { VideoPlayer } from '../../components/video/VideoPlayer';
import type { RecentTransaction } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { LOCALE } from '../../model/constants';
import { eventKind } from '../../model/presentation';
import { es } from '../../text/es';
import { Card, DrillHeader } from './parts';

const d = es.drillDown;

export function detailDateTime(timestamp: number): string {
  return new Date(timestamp * 1000).toLocaleString(LOCALE, { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

type Found = { kind: 'searching' } | { kind: 'found'; filePath: string | null; thumbnailPath: string | null };

function VideoCard({ transaction }: { transaction: RecentTransaction }) {
  const call = useCommand();
  const filename = transaction.video_filename!;
  const [found, setFound] = useState<Found>({ kind: 'searching' });
  const [playing, setPlaying] = useState(false);

  useEffect(() => {
    let live = true;
    call('get_recording_info', { filename }).then(
      (info) => live && setFound({ kind: 'found', filePath: info?.file_path || null, thumbnailPath: info?.thumbnail_path || null }),
      (error: unknown) => {
        console.warn('Video no encontrado:', error);
        if (live) setFound({ kind: 'found', filePath: null, thumbnailPath: null });
      },
    );
    return () => {
      live = false;
    };
  }, [call, filename]);

  const path = found.kind === 'found' ? found.filePath : null;
  const frame = (
    <Box style={{ position: 'relative', width: '100%', aspectRatio: '16 / 9', background: '#0f172a', borderRadius: 14, overflow: 'hidden' }}>
      {found.kind === 'found' && found.thumbnailPath && (
        <Box style={{ position: 'absolute', inset: 0 }}>
          <RecordingThumbnail thumbnailPath={found.thumbnailPath} width="100%" height="100%" radius={0} />
          <Box style={{ position: 'absolute', inset: 0, background: 'rgb(0 0 0 / 0.35)' }} />
        </Box>
      )}
      <Center style={{ position: 'absolute', inset: 0, flexDirection: 'column', gap: 8 }}>
        {found.kind === 'searching' ? (
          <>
            <Loader color="white" />
            <Text c="white">{d.searchingVideo}</Text>
          </>
        ) : path ? (
          <>
            <IconPlayerPlay size={56} color="white" />
            <Text c="white" fw={700}>
              {d.videoOf}
            </Text>
            <Text c="white" opacity={0.8}>
              {d.tapToPlay}
            </Text>
          </>
        ) : (
          <Text c="white">{d.noVideo}</Text>
        )}
      </Center>
      <Box style={{ position: 'absolute', top: 10, left: 10, background: '#dc2626', color: 'white', borderRadius: 6, padding: '2px 8px', fontWeight: 700, fontSize: 12 }}>{d.rec}</Box>
      <Box style={{ position: 'absolute', bottom: 0, left: 0, right: 0, padding: '6px 12px', background: 'linear-gradient(transparent, rgb(0 0 0 / 0.7))' }}>
        <Text c="white" fz="sm" truncate>
          {filename} • {detailDateTime(transaction.timestamp)}
        </Text>
      </Box>
    </Box>
  );
  return (
    <Card title={d.videoCard}>
      {path ? (
        <UnstyledButton data-testid="video-frame" onClick={() => setPlaying(true)} style={{ display: 'block', width: '100%' }}>
          {frame}
        </UnstyledButton>
      ) : (
        <Box data-testid="video-frame">{frame}</Box>
      )}
      <Modal opened={playing && !!path} onClose={() => setPlaying(false)} fullScreen withCloseButton={false} styles={{ content: { background: 'black' }, body: { height: '100%', padding: 0 } }}>
        <Box style={{ position: 'relative', height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <CloseButton size={56} variant="filled" aria-label={d.closeVideo} onClick={() => setPlaying(false)} style={{ position: 'absolute', top: 16, right: 16, zIndex: 2 }} />
          {path && <VideoPlayer filePath={path} />}
        </Box>
      </Modal>
    </Card>
  );
}

export function TransactionDetailScreen({ transaction, onBack, onLogout }: { transaction: RecentTransaction; onBack: () => void; onLogout: () => void }) {
  const kind = eventKind(transaction.event_type);
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <DrillHeader title={d.detailTitle} subtitle={`#${String(transaction.id ?? '').slice(0, 8)}`} background={kind.gradient(90)} onBack={onBack} onLogout={onLogout} />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Stack gap="md" maw={760} mx="auto">
          {transaction.video_filename && <VideoCard transaction={transaction} />}
          <Card>
            <Group gap="md" mb="md">
              <Center w={64} h={64} style={{ borderRadius: 32, background: kind.gradient(135) }}>
                <KindIcon icon={kind.icon} size={30} />
              </Center>
              <Stack gap={0}>
                <Text fw={800} fz="xl" c={kind.color}>
                  {kind.label}
                </Text>
                <Text c="dimmed">{detailDateTime(transaction.timestamp)}</Text>
              </Stack>
            </Group>
            <Stack gap="sm">
              <Box>
                <Text fz="xs" fw={700} c="dimmed">
                  {d.operator.toUpperCase()}
                </Text>
                <Group gap="sm">
                  <Center w={40} h={40} bg="#0ea5e9" style={{ borderRadius: 20 }}>
                    <Text c="white" fw={700}>
                      {String(transaction.user_id ?? '').slice(0, 2).toUpperCase()}
                    </Text>
                  </Center>
                  <Text fw={600}>{transaction.user_id}</Text>
                </Group>
              </Box>
              {transaction.patient_name && (
                <Box>
                  <Text fz="xs" fw={700} c="dimmed">
                    {d.patient.toUpperCase()}
                  </Text>
                  <Text fw={600}>{transaction.patient_name}</Text>
                  {transaction.patient_id && <Text fz="sm" c="dimmed">{d.patientId(transaction.patient_id)}</Text>}
                </Box>
              )}
              {transaction.notes && (
                <Group gap="sm" bg="#fef3c7" p="sm" style={{ borderRadius: 10 }} wrap="nowrap">
                  <IconInfoCircle color="#b45309" />
                  <Box>
                    <Text fz="xs" fw={700} c="#92400e">
                      {d.note.toUpperCase()}
                    </Text>
                    <Text>{transaction.notes}</Text>
                  </Box>
                </Group>
              )}
            </Stack>
          </Card>
          {transaction.items && (
            <Card title={d.medications}>
              <Text>{transaction.items}</Text>
            </Card>
          )}
        </Stack>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
