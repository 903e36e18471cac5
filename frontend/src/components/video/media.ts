import type { RecordingInfo } from '../../ipc/records';

export const VIDEO_MIME = 'video/mp4; codecs="avc1.42E01E"';
export const THUMBNAIL_MIME = 'image/jpeg';

/** Byte count as the recordings list shows it: "1023 B", "1.0 KB", "1.0 MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** A recording's name without its first "recording_" and its first ".mp4". */
export function displayName(filename: string): string {
  return filename.replace('recording_', '').replace('.mp4', '');
}

export function formatRecordingDate(timestamp: number): string {
  return new Date(timestamp * 1000).toLocaleString('es-ES', {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/**
 * Turns the back end's byte list into an object address at once, so the list (and the typed copy)
 * can be collected as soon as this returns; only the address is kept. A reply that is not a list
 * counts as empty.
 */
export function objectUrlFromBytes(bytes: unknown, type: string): string | null {
  if (!Array.isArray(bytes) || bytes.length === 0) return null;
  return URL.createObjectURL(new Blob([Uint8Array.from(bytes as number[])], { type }));
}

/** The listing as the screens use it: anything but a list of records counts as empty. */
export function recordingsFrom(answer: unknown): RecordingInfo[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (entry): entry is RecordingInfo =>
      entry !== null && typeof entry === 'object' && typeof entry.filename === 'string' && typeof entry.file_path === 'string',
  );
}

/** The thumbnail path of an answer, when it holds one. */
export function thumbnailPathOf(info: unknown): string | undefined {
  if (info === null || typeof info !== 'object') return undefined;
  const path = (info as { thumbnail_path?: unknown }).thumbnail_path;
  return typeof path === 'string' && path !== '' ? path : undefined;
}
