import { MantineProvider } from '@mantine/core';
import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { theme } from '../../theme/theme';
import { displayName, formatSize, recordingsFrom, thumbnailPathOf } from './media';
import { RecordingThumbnailByName } from './RecordingThumbnail';
import { VideoPlayer } from './VideoPlayer';

describe('recording texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [52428800, '50.0 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['recording_2026-03-02_09-30-00.mp4', '2026-03-02_09-30-00'],
    ['cam.mp4', 'cam'],
    ['clip', 'clip'],
    ['recording_a.mp4.recording_b.mp4', 'a.recording_b.mp4'],
  ])('%s is shown as %s', (filename, shown) => {
    expect(displayName(filename)).toBe(shown);
  });

  it('keeps only records from a listing and only text thumbnail paths', () => {
    const good = { filename: 'a.mp4', file_path: '/r/a.mp4', file_size: 1, timestamp: 0, duration: null, session_id: null, thumbnail_path: null };
    expect(recordingsFrom({ not: 'a list' })).toEqual([]);
    expect(recordingsFrom([good, null, 7, { filename: 3 }])).toEqual([good]);
    expect([thumbnailPathOf({ thumbnail_path: '/t/a.jpg' }), thumbnailPathOf({}), thumbnailPathOf({ thumbnail_path: 5 }), thumbnailPathOf(null)]).toEqual([
      '/t/a.jpg',
      undefined,
      undefined,
      undefined,
    ]);
  });
});

describe('video player', () => {
  let created: string[];
  let revoked: string[];
  beforeEach(() => {
    created = [];
    revoked = [];
    URL.createObjectURL = vi.fn(() => {
      created.push(`blob:video-${created.length + 1}`);
      return created[created.length - 1]!;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['an empty byte list', [] as unknown, 'El archivo de video está vacío'],
    ['a reply that is not a list', { bytes: 1 } as unknown, 'El archivo de video está vacío'],
    ['a refusal', 'Acceso denegado', 'Acceso denegado'],
  ])('shows %s as a load error naming the path', async (_, reply, text) => {
    const fake = installFakeBackend();
    if (typeof reply === 'string') fake.reject('read_video_file', reply);
    else fake.respond('read_video_file', reply as number[]);
    renderScreen(<VideoPlayer filePath="/rec/a.mp4" />);
    await waitFor(() => expect(screen.getByText('Error al cargar el video')).toBeInTheDocument());
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByTestId('video-error')).toHaveTextContent('Archivo: /rec/a.mp4');
    expect(created).toEqual([]);
  });

  it('plays from an object address and frees it on a new path and on removal', async () => {
    const fake = installFakeBackend().respond('read_video_file', [0, 0, 0, 24]);
    const view = render(
      <MantineProvider theme={theme}>
        <VideoPlayer filePath="/rec/a.mp4" />
      </MantineProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('video-player')).toHaveAttribute('src', 'blob:video-1'));
    view.rerender(
      <MantineProvider theme={theme}>
        <VideoPlayer filePath="/rec/b.mp4" />
      </MantineProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('video-player')).toHaveAttribute('src', 'blob:video-2'));
    expect(revoked).toEqual(['blob:video-1']);
    view.unmount();
    expect(revoked).toEqual(['blob:video-1', 'blob:video-2']);
    expect(fake.callsOf('read_video_file').map((c) => c.args)).toEqual([{ filePath: '/rec/a.mp4' }, { filePath: '/rec/b.mp4' }]);
  });
});

describe('thumbnail by name', () => {
  it.each([
    ['no thumbnail path', (fake: ReturnType<typeof installFakeBackend>) => fake.respond('get_recording_info', { thumbnail_path: null } as never), 0],
    ['a failed lookup', (fake: ReturnType<typeof installFakeBackend>) => fake.reject('get_recording_info', 'Grabación no encontrada: a.mp4'), 0],
    [
      'a failed read',
      (fake: ReturnType<typeof installFakeBackend>) =>
        fake.respond('get_recording_info', { thumbnail_path: '/t/a.jpg' } as never).reject('read_thumbnail', 'Thumbnail not found: "/t/a.jpg"'),
      1,
    ],
  ])('shows the placeholder after %s', async (_, arrange, reads) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend();
    arrange(fake);
    renderScreen(<RecordingThumbnailByName filename="a.mp4" />);
    await waitFor(() => expect(screen.getByTestId('thumbnail-placeholder')).toBeInTheDocument());
    expect(fake.callsOf('read_thumbnail')).toHaveLength(reads);
  });
});
