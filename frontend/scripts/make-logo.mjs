// Draws the application logo (600x600 RGBA PNG) without any image library:
// a teal rounded square with a white medical cross, antialiased through signed distances.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const SIZE = 600;

function roundedBoxDistance(x, y, cx, cy, halfW, halfH, radius) {
  const qx = Math.abs(x - cx) - halfW + radius;
  const qy = Math.abs(y - cy) - halfH + radius;
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - radius;
}

const coverage = (distance) => Math.min(Math.max(0.5 - distance, 0), 1);
const mix = (a, b, t) => a + (b - a) * t;

const TEAL = [13, 148, 136];
const CYAN = [8, 145, 178];

const raw = Buffer.alloc((SIZE * 4 + 1) * SIZE);
for (let y = 0; y < SIZE; y++) {
  const row = y * (SIZE * 4 + 1);
  raw[row] = 0; // filter type "none"
  for (let x = 0; x < SIZE; x++) {
    const px = x + 0.5;
    const py = y + 0.5;
    const tile = coverage(roundedBoxDistance(px, py, 300, 300, 290, 290, 120));
    const t = (px + py) / (2 * SIZE);
    let r = mix(TEAL[0], CYAN[0], t);
    let g = mix(TEAL[1], CYAN[1], t);
    let b = mix(TEAL[2], CYAN[2], t);
    const bar = Math.min(
      roundedBoxDistance(px, py, 300, 300, 60, 190, 28),
      roundedBoxDistance(px, py, 300, 300, 190, 60, 28),
    );
    const cross = coverage(bar);
    r = mix(r, 255, cross);
    g = mix(g, 255, cross);
    b = mix(b, 255, cross);
    const offset = row + 1 + x * 4;
    raw[offset] = Math.round(r);
    raw[offset + 1] = Math.round(g);
    raw[offset + 2] = Math.round(b);
    raw[offset + 3] = Math.round(tile * 255);
  }
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // colour type RGBA
header[10] = 0;
header[11] = 0;
header[12] = 0;

const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);

writeFileSync(fileURLToPath(new URL('../public/logo.png', import.meta.url)), png);
