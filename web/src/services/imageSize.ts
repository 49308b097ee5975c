// A picture's pixel size read from its first bytes, without decoding it, and
// the size it gets on the board.

export interface PixelSize {
  width: number;
  height: number;
}

export const FALLBACK_IMAGE_SIZE: PixelSize = { width: 480, height: 360 };
const FIT_LONGER_SIDE = 480;

const u16be = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u16le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u24le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const ascii = (b: Uint8Array, at: number, text: string) =>
  at + text.length <= b.length && [...text].every((ch, i) => b[at + i] === ch.charCodeAt(0));

/** The EXIF orientation of an APP1 segment's bytes, or null. */
function exifOrientation(seg: Uint8Array): number | null {
  if (seg.length < 14 || !ascii(seg, 0, "Exif") || seg[4] !== 0 || seg[5] !== 0) return null;
  const tiff = 6;
  let little: boolean;
  if (ascii(seg, tiff, "II")) little = true;
  else if (ascii(seg, tiff, "MM")) little = false;
  else return null;
  const u16 = (at: number) => (little ? u16le(seg, at) : u16be(seg, at));
  const u32 = (at: number) => (little ? u32le(seg, at) : u32be(seg, at));
  if (tiff + 8 > seg.length) return null;
  const dir = tiff + u32(tiff + 4);
  if (dir + 2 > seg.length) return null;
  const count = u16(dir);
  for (let k = 0; k < count; k++) {
    const entry = dir + 2 + 12 * k;
    if (entry + 12 > seg.length) return null;
    if (u16(entry) === 274) return u16(entry + 8);
  }
  return null;
}

function jpegSize(b: Uint8Array): PixelSize | null {
  let orientation = 1;
  let at = 2;
  while (at + 9 < b.length) {
    if (b[at] !== 0xff) {
      at += 1;
      continue;
    }
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    const len = u16be(b, at + 2);
    if (marker === 0xe1 && at + 2 + len <= b.length) {
      const found = exifOrientation(b.subarray(at + 4, at + 2 + len));
      if (found !== null) orientation = found;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const height = u16be(b, at + 5);
      const width = u16be(b, at + 7);
      return orientation >= 5 && orientation <= 8 ? { width: height, height: width } : { width, height };
    }
    if (len < 2) return null;
    at += 2 + len;
  }
  return null;
}

function webpSize(b: Uint8Array): PixelSize | null {
  if (b.length < 30 || !ascii(b, 0, "RIFF") || !ascii(b, 8, "WEBP")) return null;
  if (ascii(b, 12, "VP8 ")) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  if (ascii(b, 12, "VP8L")) {
    const bits = u32le(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (ascii(b, 12, "VP8X")) return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  return null;
}

function rawSize(b: Uint8Array): PixelSize | null {
  if (b.length < 10) return null;
  if (b.length >= 24 && b[0] === 137 && ascii(b, 1, "PNG") && ascii(b, 12, "IHDR"))
    return { width: u32be(b, 16), height: u32be(b, 20) };
  if (ascii(b, 0, "GIF")) return { width: u16le(b, 6), height: u16le(b, 8) };
  if (ascii(b, 0, "RIFF")) return webpSize(b);
  if (b[0] === 0xff && b[1] === 0xd8) return jpegSize(b);
  return null;
}

/** The picture's pixel size, or null for an unknown format or a zero side. */
export function imagePixelSize(bytes: Uint8Array): PixelSize | null {
  const size = rawSize(bytes);
  return size && size.width > 0 && size.height > 0 ? size : null;
}

/** The size on the board: the longer side at most 480, each side at least 1. */
export function fitImage(size: PixelSize | null): PixelSize {
  if (!size) return { ...FALLBACK_IMAGE_SIZE };
  const scale = Math.min(1, FIT_LONGER_SIDE / Math.max(size.width, size.height));
  return {
    width: Math.max(1, Math.round(size.width * scale)),
    height: Math.max(1, Math.round(size.height * scale)),
  };
}

/**
 * How much of a file is read for its header. A PNG, GIF or WebP names its
 * size in its first bytes; a JPEG's stands behind its metadata, which a
 * photo rarely carries past a few tens of kilobytes.
 */
export const PICTURE_HEAD_BYTES = 256 * 1024;

/**
 * A file's first bytes, enough for its pixel size, or the whole file where
 * its size stands further in (a header behind long metadata). Reading the
 * whole of a photo of megabytes into the page costs tens of milliseconds.
 */
export async function readPictureHead(file: Blob): Promise<Uint8Array> {
  const head = new Uint8Array(await file.slice(0, PICTURE_HEAD_BYTES).arrayBuffer());
  if (imagePixelSize(head) || head.length >= file.size) return head;
  return new Uint8Array(await file.arrayBuffer());
}
