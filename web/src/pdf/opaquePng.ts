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

/**
 * The PNG rows of RGBA pixels, alpha dropped: each row its filter byte, then
 * the row filtered. `rgba` is width * height * 4 bytes. Each row takes the
 * left or the upper neighbour as its prediction, whichever leaves the smaller
 * sum (as signed bytes): on paper, ink and text they leave long runs of
 * zeros, and choosing among all five filters costs several times as long
 * here for little.
 */
export function filteredRows(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  const stride = width * 3;
  const out = new Uint8Array(height * (stride + 1));
  let prev = new Uint8Array(stride);
  let row = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    for (let s = y * width * 4, d = 0; d < stride; s += 4, d += 3) {
      row[d] = rgba[s];
      row[d + 1] = rgba[s + 1];
      row[d + 2] = rgba[s + 2];
    }
    let sub = 0;
    let up = 0;
    for (let i = 0; i < stride; i++) {
      const v = row[i];
      let e = (v - (i >= 3 ? row[i - 3] : 0)) & 0xff;
      sub += e < 128 ? e : 256 - e;
      e = (v - prev[i]) & 0xff;
      up += e < 128 ? e : 256 - e;
    }
    const at = y * (stride + 1) + 1;
    if (up <= sub) {
      out[at - 1] = 2;
      for (let i = 0; i < stride; i++) out[at + i] = row[i] - prev[i];
    } else {
      out[at - 1] = 1;
      for (let i = 0; i < stride; i++) out[at + i] = row[i] - (i >= 3 ? row[i - 3] : 0);
    }
    [prev, row] = [row, prev];
  }
  return out;
}

async function deflate(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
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
