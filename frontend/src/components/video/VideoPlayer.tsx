import { Alert, Code, Loader, Stack, Text } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { errorText } from '../../ipc/commands';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { VIDEO_MIME, objectUrlFromBytes } from './media';

function probeCodec(): string {
  const answer = document.createElement('video').canPlayType(VIDEO_MIME);
  console.log('🎬 Soporte H.264/MP4:', answer);
  if (answer === '') {
    console.warn('H.264/MP4 playback is not available in this web view.');
    console.warn('Install gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad and gstreamer1.0-libav, then restart.');
  }
  return answer;
}

function mediaErrorText(code: number | undefined): string {
  return (code !== undefined && es.video.mediaErrors[code]) || es.video.unknownMediaError;
}

/** Plays one recording, read whole through the back end's reader from a path the back end gave. */
export function VideoPlayer({ filePath }: { filePath: string }) {
  const call = useCommand();
  const [codec] = useState(probeCodec);
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    let live = true;
    let created: string | null = null;
    setError(null);
    setUrl(null);
    setLoading(true);
    call('read_video_file', { filePath }).then(
      (bytes) => {
        if (!live) return;
        created = objectUrlFromBytes(bytes, VIDEO_MIME);
        if (created) setUrl(created);
        else setError(es.video.empty);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!live) return;
        console.error('Error loading video:', failure);
        setError(errorText(failure));
        setLoading(false);
      },
    );
    return () => {
      // A newer path (or leaving) makes a pending answer stale and frees the shown object.
      live = false;
      if (created) URL.revokeObjectURL(created);
    };
  }, [call, filePath]);

  if (loading) {
    return (
      <Stack align="center" gap="sm" p="xl">
        <Loader color="white" />
        <Text c="gray.3">{es.video.loading}</Text>
      </Stack>
    );
  }
  if (error !== null) {
    return (
      <Stack gap="sm" p="lg" maw={800} mx="auto" data-testid="video-error">
        <Text fw={700} c="red.4" fz="lg">
          {es.video.errorTitle}
        </Text>
        <Text c="gray.2">{error}</Text>
        {codec === '' && (
          <Alert color="yellow" icon={<IconAlertTriangle />} title={es.video.codecTitle}>
            <Text fz="sm">{es.video.codecText}</Text>
            <Text fz="sm" mt="xs">
              {es.video.codecInstall}
            </Text>
            <Code block>{es.video.codecCommand}</Code>
            <Text fz="sm" mt="xs">
              {es.video.codecRestart}
            </Text>
          </Alert>
        )}
        <Code block>{`${es.video.file}${filePath}\n${es.video.codec}${codec || es.video.unsupported}`}</Code>
      </Stack>
    );
  }
  if (url) {
    return (
      <video
        src={url}
        controls
        preload="metadata"
        data-testid="video-player"
        onError={(event) => setError(mediaErrorText(event.currentTarget.error?.code))}
        style={{ width: '100%', maxWidth: 1200, maxHeight: '80vh', background: 'black', borderRadius: 8 }}
      />
    );
  }
  return <Text c="gray.3">{es.video.failed}</Text>;
}
