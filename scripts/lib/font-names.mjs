// The name table of a font file (TrueType or OpenType, bare or in a WOFF or
// WOFF2 wrapper): the strings a font states about itself, among them its
// copyright (name 0) and its licence (names 13 and 14).
//
//   fontNames(bytes)   a Map from name id to its English (or first) string,
//                      or null when the bytes are not a font
import { inflateSync, brotliDecompressSync } from "node:zlib";

const sfntVersions = new Set([0x00010000, 0x4f54544f /* OTTO */, 0x74727565 /* true */]);
// WOFF2's known tables, by the index its table directory gives them.
const woff2Tags = (
  "cmap head hhea hmtx maxp name OS/2 post cvt  fpgm glyf loca prep CFF  VORG EBDT EBLC gasp hdmx kern LTSH PCLT VDMX " +
  "vhea vmtx BASE GDEF GPOS GSUB EBSC JSTF MATH CBDT CBLC COLR CPAL SVG  sbix acnt avar bdat bloc bsln cvar fdsc feat " +
  "fmtx fvar gvar hsty just lcar mort morx opbd prop trak Zapf Silf Glat Gloc Feat Sill"
).match(/.{4}\s?/g).map((t) => t.slice(0, 4));

/** The name table's bytes, or null when the font has none or is no font. */
function nameTable(b) {
  if (b.length < 12) return null;
  const signature = b.readUInt32BE(0);
  if (sfntVersions.has(signature)) {
    const count = b.readUInt16BE(4);
    for (let i = 0; i < count; i++) {
      const at = 12 + 16 * i;
      if (b.toString("latin1", at, at + 4) === "name") {
        const offset = b.readUInt32BE(at + 8);
        return b.subarray(offset, offset + b.readUInt32BE(at + 12));
      }
    }
    return null;
  }
  if (signature === 0x774f4646 /* wOFF */) {
    const count = b.readUInt16BE(12);
    for (let i = 0; i < count; i++) {
      const at = 44 + 20 * i;
      if (b.toString("latin1", at, at + 4) !== "name") continue;
      const [offset, compressed, length] = [4, 8, 12].map((k) => b.readUInt32BE(at + k));
      const stored = b.subarray(offset, offset + compressed);
      return compressed < length ? inflateSync(stored) : stored;
    }
    return null;
  }
  if (signature === 0x774f4632 /* wOF2 */) {
    const count = b.readUInt16BE(12);
    const compressedSize = b.readUInt32BE(20);
    let at = 48;
    const base128 = () => {
      let value = 0;
      for (let i = 0; i < 5; i++) {
        const byte = b[at++];
        value = value * 128 + (byte & 0x7f);
        if (!(byte & 0x80)) return value;
      }
      throw new Error("bad WOFF2 number");
    };
    // Tables follow one another in the decompressed stream, each at its
    // stored (perhaps transformed) length.
    let offset = 0;
    let found = null;
    for (let i = 0; i < count; i++) {
      const flags = b[at++];
      let tag = woff2Tags[flags & 0x3f];
      if ((flags & 0x3f) === 0x3f) {
        tag = b.toString("latin1", at, at + 4);
        at += 4;
      }
      const length = base128();
      const version = flags >> 6;
      const transformed = tag === "glyf" || tag === "loca" ? version !== 3 : version !== 0;
      const stored = transformed ? base128() : length;
      if (tag === "name") found = { offset, length: stored };
      offset += stored;
    }
    if (!found) return null;
    const stream = brotliDecompressSync(b.subarray(at, at + compressedSize));
    return stream.subarray(found.offset, found.offset + found.length);
  }
  return null;
}

export function fontNames(bytes) {
  const table = nameTable(bytes);
  if (!table) return null;
  const count = table.readUInt16BE(2);
  const strings = table.readUInt16BE(4);
  const names = new Map();
  for (let i = 0; i < count; i++) {
    const at = 6 + 12 * i;
    const [platform, , language, id, length, offset] = [0, 2, 4, 6, 8, 10].map((k) => table.readUInt16BE(at + k));
    const raw = table.subarray(strings + offset, strings + offset + length);
    // Unicode and Windows strings are UTF-16 (big-endian); Macintosh ones Roman.
    const text = platform === 0 || platform === 3 ? Buffer.from(raw).swap16().toString("utf16le") : raw.toString("latin1");
    const english = (platform === 3 && language === 0x409) || (platform === 1 && language === 0);
    if (english || !names.has(id)) names.set(id, text);
  }
  return names;
}
