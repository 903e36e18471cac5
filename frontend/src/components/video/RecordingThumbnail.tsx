import { Box } from '@mantine/core';
import { IconPhoto } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { THUMBNAIL_MIME, objectUrlFromBytes, thumbnailPathOf } from './media';

export interface ThumbnailSize {
  width?: number | string;
  height?: number | string;
  radius?: number | string;
}

function Placeholder({ width = 80, height = 60, radius = 4 }: ThumbnailSize) {
  const iconSize = typeof width === 'number' && typeof height === 'number' ? Math.min(width, height) * 0.4 : 24;
  return (
    <Box
      data-testid="thumbnail-placeholder"
      style={{ width, height, borderRadius: radius, background: '#f1f5f9', display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}
    >
      <IconPhoto size={iconSize} color="#94a3b8" />
    </Box>
  );
}

function PlainBox({ width = 80, height = 60, radius = 4 }: ThumbnailSize) {
  return <Box style={{ width, height, borderRadius: radius, background: '#e2e8f0', flexShrink: 0 }} />;
}

type Shown = { kind: 'loading' } | { kind: 'placeholder' } | { kind: 'image'; url: string };

/** A recording's thumbnail, read through the back end's reader from the path it answered. */
export function RecordingThumbnail({ thumbnailPath, ...size }: ThumbnailSize & { thumbnailPath?: string | null }) {
  const call = useCommand();
  const [shown, setShown] = useState<Shown>({ kind: thumbnailPath ? 'loading' : 'placeholder' });

  useEffect(() => {
    if (!thumbnailPath) {
      setShown({ kind: 'placeholder' });
      return;
    }
    let live = true;
    let created: string | null = null;
    setShown({ kind: 'loading' });
    call('read_thumbnail', { thumbnailPath }).then(
      (bytes) => {
        if (!live) return;
        created = objectUrlFromBytes(bytes, THUMBNAIL_MIME);
        setShown(created ? { kind: 'image', url: created } : { kind: 'placeholder' });
      },
      (error: unknown) => {
        if (!live) return;
        console.error('Error cargando thumbnail:', error);
        setShown({ kind: 'placeholder' });
      },
    );
    return () => {
      live = false;
      if (created) URL.revokeObjectURL(created);
    };
  }, [call, thumbnailPath]);

  if (shown.kind === 'loading') return <PlainBox {...size} />;
  if (shown.kind === 'placeholder') return <Placeholder {...size} />;
  return (
    <img
      src={shown.url}
      alt={es.video.thumbnailAlt}
      onError={() => setShown({ kind: 'placeholder' })}
      style={{ width: size.width ?? 80, height: size.height ?? 60, borderRadius: size.radius ?? 4, objectFit: 'cover', flexShrink: 0 }}
    />
  );
}

/** The thumbnail of a recording known by its file name: its path comes from `get_recording_info`. */
export function RecordingThumbnailByName({ filename, ...size }: ThumbnailSize & { filename?: string | null }) {
  const call = useCommand();
  const [path, setPath] = useState<string | undefined | null>(filename ? null : undefined);

  useEffect(() => {
    if (!filename) {
      setPath(undefined);
      return;
    }
    let live = true;
    setPath(null);
    call('get_recording_info', { filename }).then(
      (info) => {
        if (live) setPath(thumbnailPathOf(info));
      },
      (error: unknown) => {
        if (!live) return;
        console.error('Error getting recording info:', error);
        setPath(undefined);
      },
    );
    return () => {
      live = false;
    };
  }, [call, filename]);

  if (path === null) return <PlainBox {...size} />;
  return <RecordingThumbnail thumbnailPath={path} {...size} />;
}
