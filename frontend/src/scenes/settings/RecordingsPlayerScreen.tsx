import { Badge, Box, Group, Modal, ScrollArea, Stack, Text, UnstyledButton } from '@mantine/core';
import { notifications } from '../../components/notices';
import { IconPlayerPlayFilled, IconX } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { ScreenHeader } from '../../components/ScreenHeader';
import { RecordingThumbnailByName } from '../../components/video/RecordingThumbnail';
import { VideoPlayer } from '../../components/video/VideoPlayer';
import { displayName, formatRecordingDate, formatSize, recordingsFrom } from '../../components/video/media';
import type { RecordingInfo } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';

const tx = es.player;

export function RecordingsPlayerScreen({ onBack }: { onBack: () => void }) {
  const call = useCommand();
  const [recordings, setRecordings] = useState<RecordingInfo[]>([]);
  const [loading, setLoading] = useState(true);
  // Only the chosen entry's path, exactly as the listing gave it, reaches the player.
  const [playing, setPlaying] = useState<string | null>(null);

  useEffect(() => {
    call('list_recordings_fast').then(
      (answer) => {
        setRecordings(recordingsFrom(answer));
        setLoading(false);
      },
      (error: unknown) => {
        console.error('Error cargando grabaciones:', error);
        notifications.show({ color: 'red', title: tx.errorTitle, message: tx.errorMessage });
        setRecordings([]);
        setLoading(false);
      },
    );
  }, [call]);

  let list;
  if (loading) list = <Text c="dimmed">{tx.loading}</Text>;
  else if (recordings.length === 0) list = <Text c="dimmed">{tx.empty}</Text>;
  else
    list = recordings.map((recording) => (
      <UnstyledButton
        key={recording.file_path}
        data-testid="recording-card"
        onClick={() => setPlaying(recording.file_path)}
        style={{ background: 'white', borderRadius: 12, padding: 12, boxShadow: 'var(--mantine-shadow-xs)' }}
      >
        <Group wrap="nowrap" gap="md">
          <RecordingThumbnailByName filename={recording.filename} width={80} height={60} />
          <IconPlayerPlayFilled size={28} color="#3b82f6" style={{ flexShrink: 0 }} />
          <Stack gap={2} style={{ flex: 1, minWidth: 0 }}>
            <Text fw={600} truncate="end" data-testid="recording-name">
              {displayName(recording.filename)}
            </Text>
            <Text fz="sm" c="dimmed">
              {formatRecordingDate(recording.timestamp)}
            </Text>
          </Stack>
          <Badge color="blue" variant="light" data-testid="recording-size">
            {formatSize(recording.file_size)}
          </Badge>
        </Group>
      </UnstyledButton>
    ));

  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader title={tx.title} gradient="linear-gradient(90deg, #a855f7, #7c3aed)" onBack={onBack} backLabel={es.settings.back} />
      <Stack p="lg" gap="md" maw={800} w="100%" mx="auto">
        <Text fw={700} fz="xl">
          {tx.heading}
        </Text>
        <ScrollArea h="calc(100vh - 200px)">
          <Stack gap="sm">{list}</Stack>
        </ScrollArea>
        {!loading && recordings.length > 0 && (
          <Text ta="center" c="dimmed" data-testid="recordings-count">
            {tx.count(recordings.length)}
          </Text>
        )}
      </Stack>
      <Modal
        opened={playing !== null}
        onClose={() => setPlaying(null)}
        fullScreen
        withCloseButton={false}
        padding={0}
        styles={{ content: { background: 'black' }, body: { height: '100%' } }}
      >
        <Box pos="relative" h="100vh" style={{ display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <UnstyledButton
            aria-label={tx.close}
            onClick={() => setPlaying(null)}
            style={{ position: 'absolute', top: 16, right: 16, width: 56, height: 56, borderRadius: 28, background: 'rgb(255 255 255 / 0.15)', display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 1 }}
          >
            <IconX size={28} color="white" />
          </UnstyledButton>
          {playing !== null && <VideoPlayer filePath={playing} />}
        </Box>
      </Modal>
    </Stack>
  );
}
