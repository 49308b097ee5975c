import { describe, expect, it } from "vitest";
import { canEncodeOpaquePng, deflate, filteredRows, opaquePng } from "./opaquePng";

/** The RGB pixels of an 8-bit RGB PNG, its rows unfiltered by the PNG rules. */
async function decodeRgb(png: Uint8Array): Promise<{ width: number; height: number; rgb: Uint8Array; filters: Set<number> }> {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  expect([...png.subarray(24, 29)]).toEqual([8, 2, 0, 0, 0]);
  const parts: Uint8Array[] = [];
  for (let at = 8; at < png.length; at += 12 + view.getUint32(at)) {
    if (String.fromCharCode(...png.subarray(at + 4, at + 8)) === "IDAT") parts.push(png.subarray(at + 8, at + 8 + view.getUint32(at)));
  }
  const stream = new Blob(parts as BlobPart[]).stream().pipeThrough(new DecompressionStream("deflate"));
  const raw = new Uint8Array(await new Response(stream).arrayBuffer());
  const stride = width * 3;
  expect(raw.length).toBe(height * (stride + 1));
  const rgb = new Uint8Array(height * stride);
  const filters = new Set<number>();
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    filters.add(filter);
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= 3 ? rgb[y * stride + i - 3] : 0;
      const b = y > 0 ? rgb[(y - 1) * stride + i] : 0;
      const c = i >= 3 && y > 0 ? rgb[(y - 1) * stride + i - 3] : 0;
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      rgb[y * stride + i] = (x + predicted) & 0xff;
    }
  }
  return { width, height, rgb, filters };
}

/** CRC-32 of a chunk's type and data, as the PNG rules compute it. */
function crcOk(png: Uint8Array): boolean {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  for (let at = 8; at < png.length; at += 12 + view.getUint32(at)) {
    let c = ~0;
    for (const byte of png.subarray(at + 4, at + 8 + view.getUint32(at))) {
      c ^= byte;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    if ((~c >>> 0) !== view.getUint32(at + 8 + view.getUint32(at))) return false;
  }
  return true;
}

const picture = (width: number, height: number, at: (x: number, y: number) => [number, number, number]) => {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rgba.set([...at(x, y), 255], (y * width + x) * 4);
  }
  return rgba;
};

/**
 * The rows as the rule states them, byte by byte: each row's RGB bytes, then
 * the Sub or the Up filter, whichever leaves the smaller sum of signed bytes
 * (Up on a tie).
 */
function rowsByTheRule(rgba: Uint8ClampedArray | Uint8Array, width: number, height: number): Uint8Array {
  const stride = width * 3;
  const out = new Uint8Array(height * (stride + 1));
  let prev = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const row = new Uint8Array(stride);
    for (let x = 0; x < width; x++) row.set(rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 3), x * 3);
    const signed = (d: number) => ((d & 0xff) < 128 ? d & 0xff : 256 - (d & 0xff));
    const left = (i: number) => (i >= 3 ? row[i - 3] : 0);
    let sub = 0;
    let up = 0;
    for (let i = 0; i < stride; i++) {
      sub += signed(row[i] - left(i));
      up += signed(row[i] - prev[i]);
    }
    const byUp = up <= sub;
    out[y * (stride + 1)] = byUp ? 2 : 1;
    for (let i = 0; i < stride; i++) out[y * (stride + 1) + 1 + i] = row[i] - (byUp ? prev[i] : left(i));
    prev = row;
  }
  return out;
}

describe("opaquePng", () => {
  it.each([
    ["flat paper", 9, 7, () => [255, 255, 255] as [number, number, number]],
    ["ruled lines and a stroke", 40, 30, (x: number, y: number) => (y % 6 === 0 ? [190, 200, 230] : x === y ? [15, 23, 42] : [255, 255, 255]) as [number, number, number]],
    ["a gradient in every channel", 33, 17, (x: number, y: number) => [x * 7, y * 13, (x * y) % 256] as [number, number, number]],
    ["noise", 23, 19, (x: number, y: number) => [(x * 92821 + y * 68917) % 251, (x * 7919 + y * 104729) % 241, (x * y * 31) % 239] as [number, number, number]],
    ["one pixel", 1, 1, () => [1, 2, 3] as [number, number, number]],
  ])("keeps every pixel of %s, alpha dropped, in a PNG with sound chunks", async (_name, width, height, at) => {
    expect(canEncodeOpaquePng()).toBe(true);
    const rgba = picture(width, height, at);
    const png = await opaquePng(rgba, width, height);
    expect(crcOk(png)).toBe(true);
    const decoded = await decodeRgb(png);
    expect([decoded.width, decoded.height]).toEqual([width, height]);
    const expected = new Uint8Array(width * height * 3);
    for (let i = 0; i < width * height; i++) expected.set(rgba.subarray(i * 4, i * 4 + 3), i * 3);
    expect(decoded.rgb).toEqual(expected);
  });

  it("filters every row as the rule says, whatever the alpha bytes hold and wherever the pixels lie in their buffer", () => {
    const seeded = (seed: number) => () => (seed = (seed * 16807) % 2147483647) % 256;
    const rnd = seeded(11);
    const cases: [string, number, number, (x: number, y: number) => [number, number, number]][] = [
      ["paper with ruled lines and a stroke", 64, 48, (x, y) => (y % 8 === 0 ? [190, 200, 230] : Math.abs(x - y) < 2 ? [15, 23, 42] : [255, 255, 255])],
      ["columns: the same as above, not as the left", 37, 21, (x) => [x * 5, 255 - x * 3, x % 7]],
      ["rows: the same as the left, not as above", 29, 33, (_x, y) => [y * 7, 3, 255 - y]],
      ["noise", 31, 17, () => [rnd(), rnd(), rnd()]],
      ["near ties between the filters", 12, 12, (x, y) => [(x + y) % 2 ? 129 : 127, 128, (x * y) % 3]],
      ["one pixel", 1, 1, () => [1, 2, 3]],
      ["one column", 1, 9, (_x, y) => [y * 20, 255 - y, y]],
    ];
    for (const [name, width, height, at] of cases) {
      const opaque = picture(width, height, at);
      // Alpha bytes that differ from pixel to pixel must change nothing.
      const mottled = opaque.map((v, i) => (i % 4 === 3 ? rnd() : v));
      const expected = rowsByTheRule(opaque, width, height);
      for (const [alpha, rgba] of [["opaque", opaque], ["mottled alpha", mottled]] as const) {
        expect(filteredRows(rgba, width, height), `${name}, ${alpha}`).toEqual(expected);
        // The same pixels one byte into a larger buffer.
        const shifted = new Uint8Array(rgba.length + 1);
        shifted.set(rgba, 1);
        expect(filteredRows(shifted.subarray(1), width, height), `${name}, ${alpha}, shifted`).toEqual(expected);
      }
    }
  });

  it("compresses to the zlib stream the browser's compressor writes, for a page's worth of rows", async () => {
    const plainDeflate = async (bytes: Uint8Array) =>
      new Uint8Array(await new Response(new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
    const rnd = ((seed: number) => () => (seed = (seed * 16807) % 2147483647) % 256)(5);
    const page = new Uint8Array(3 * 1024 * 1024);
    for (let i = 0; i < page.length; i += 997) page.fill(rnd(), i, i + (rnd() % 40));
    for (const bytes of [new Uint8Array(0), new Uint8Array([7]), page]) {
      expect(await deflate(bytes)).toEqual(await plainDeflate(bytes));
    }
  });
});
