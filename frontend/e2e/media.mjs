// The recordings the player tests play: a one-second H.264 baseline MP4 and a JPEG thumbnail,
// made with ffmpeg once per run, as byte lists the way the back end's readers answer them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

let made = null;

export function testMedia() {
  if (made) return made;
  const dir = mkdtempSync(path.join(tmpdir(), 'tarvo-media-'));
  try {
    const mp4 = path.join(dir, 'clip.mp4');
    const jpeg = path.join(dir, 'thumb.jpg');
    const quiet = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi'];
    execFileSync('ffmpeg', [...quiet, '-i', 'testsrc=size=320x240:rate=25', '-t', '1', '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', mp4]);
    execFileSync('ffmpeg', [...quiet, '-i', 'testsrc=size=160x120', '-frames:v', '1', jpeg]);
    made = { mp4: [...readFileSync(mp4)], jpeg: [...readFileSync(jpeg)] };
    return made;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
