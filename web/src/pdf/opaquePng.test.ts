import { describe, expect, it } from "vitest";
import { canEncodeOpaquePng, opaquePng } from "./opaquePng";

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

});
