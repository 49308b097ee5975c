// An opaque picture's pixels as an 8-bit RGB PNG, the kind a PDF takes as it
// is. WebKit's canvas encoder writes RGBA even for a canvas without alpha,
// which a PDF writer has to decode and compress again; and it runs on the
// page's thread. This encoder runs anywhere (a worker), drops the alpha
// bytes, and picks each row's filter the way common PNG encoders do (the
// smallest sum of the filtered bytes), so files stay as small as theirs.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array, start: number, end: number): number {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/** Adds a byte's difference, as a signed byte, to a filter's sum. */
const cost = (d: number): number => {
  const e = d & 0xff;
  return e < 128 ? e : 256 - e;
};

/**
 * The PNG rows of RGBA pixels, alpha dropped: each row its filter byte, then
 * the row filtered. `rgba` is width * height * 4 bytes. Each row takes the
 * left or the upper neighbour as its prediction, whichever leaves the smaller
 * sum (as signed bytes): on paper, ink and text they leave long runs of
 * zeros, and choosing among all five filters costs several times as long
 * here for little. A pixel the same as its neighbour adds nothing to that
 * sum and leaves zeros, so whole pixels are compared first and only those
 * that differ are looked at byte by byte: most of a page is plain paper.
 */
export function filteredRows(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  const stride = width * 3;
  const out = new Uint8Array(height * (stride + 1));
  const px = LITTLE_ENDIAN && rgba.byteOffset % 4 === 0 ? new Uint32Array(rgba.buffer, rgba.byteOffset, width * height) : null;
  // Red, green and blue of a pixel; alpha is not looked at.
  const RGB = 0x00ffffff;
  for (let y = 0; y < height; y++) {
    const row = y * width;
    let sub = 0;
    let up = 0;
    for (let x = 0; x < width; x++) {
      const s = (row + x) * 4;
      const above = y > 0 ? s - width * 4 : -1;
      const left = x > 0 ? s - 4 : -1;
      const sameAbove = above >= 0 && (px ? ((px[row + x] ^ px[row + x - width]) & RGB) === 0 : false);
      const sameLeft = left >= 0 && (px ? ((px[row + x] ^ px[row + x - 1]) & RGB) === 0 : false);
      for (let c = 0; c < 3; c++) {
        const v = rgba[s + c];
        if (!sameLeft) sub += cost(v - (left >= 0 ? rgba[left + c] : 0));
        if (!sameAbove) up += cost(v - (above >= 0 ? rgba[above + c] : 0));
      }
    }
    const at = y * (stride + 1);
    const byUp = up <= sub;
    out[at] = byUp ? 2 : 1;
    for (let x = 0; x < width; x++) {
      const s = (row + x) * 4;
      const near = byUp ? (y > 0 ? s - width * 4 : -1) : x > 0 ? s - 4 : -1;
      // The output starts as zeros: a pixel the same as its prediction is already written.
      if (near >= 0 && px && ((px[row + x] ^ px[(near >> 2)]) & RGB) === 0) continue;
      const d = at + 1 + x * 3;
      for (let c = 0; c < 3; c++) out[d + c] = rgba[s + c] - (near >= 0 ? rgba[near + c] : 0);
    }
  }
  return out;
}

/**
 * The zlib stream of the bytes. They go to the compressor in one write and
 * its output is gathered here: through a Blob's stream and a Response, as
 * the easy way goes, WebKit took twenty times as long for the same bytes.
 */
export async function deflate(bytes: Uint8Array): Promise<Uint8Array> {
  const compressor = new CompressionStream("deflate");
  const writer = compressor.writable.getWriter();
  const written = writer.write(bytes as Uint8Array<ArrayBuffer>).then(() => writer.close());
  const reader = compressor.readable.getReader();
  const parts: Uint8Array[] = [];
  for (let part = await reader.read(); !part.done; part = await reader.read()) parts.push(part.value);
  await written;
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  return out;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
  return out;
}

/** Whether this place can encode: it needs the browser's zlib stream. */
export const canEncodeOpaquePng = (): boolean => typeof CompressionStream !== "undefined";

/** The RGB PNG of opaque RGBA pixels (their alpha is not looked at). */
export async function opaquePng(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Promise<Uint8Array> {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 2, 0, 0, 0], 8);
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", await deflate(filteredRows(rgba, width, height))),
    chunk("IEND", new Uint8Array(0)),
  ];
  const png = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (png.set(p, at), at + p.length), 0);
  return png;
}
