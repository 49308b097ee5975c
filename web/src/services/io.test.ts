import { describe, expect, it, vi } from "vitest";
import { buildLesson } from "../document/build";
import type { AssetRef } from "../document/types";
import type { AssetsPort, FilesPort } from "../ports/types";
import { fitImage, imagePixelSize } from "./imageSize";
import { createPictureImport, MAX_PASTED_IMAGE_BYTES, notPicturesText } from "./io";

const bytes = (...parts: (number[] | string)[]) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];

const png = (w: number, h: number) => bytes([137], "PNG\r\n", [26, 10], be32(13), "IHDR", be32(w), be32(h), [8, 6, 0, 0, 0]);
const gif = (w: number, h: number) => bytes("GIF89a", le16(w), le16(h), [0, 0, 0, 0]);
const webp = (tag: string, body: number[]) => {
  const out = bytes("RIFF", [0, 0, 0, 0], "WEBP", tag, new Array(30).fill(0));
  out.set(body, 16);
  return out;
};
// A JPEG with an EXIF orientation before its frame header.
const jpeg = (w: number, h: number, orientation: number | null) => {
  const exif =
    orientation === null
      ? []
      : (() => {
          const tiff = [..."II"].map((c) => c.charCodeAt(0)).concat([42, 0], [8, 0, 0, 0], le16(1), le16(274), le16(3), [1, 0, 0, 0], le16(orientation), [0, 0]);
          const seg = bytes("Exif", [0, 0], tiff);
          return [0xff, 0xe1, ...[(seg.length + 2) >> 8, (seg.length + 2) & 255], ...seg];
        })();
  return bytes([0xff, 0xd8], exif, [0xff, 0xc0, 0, 17, 8], [h >> 8, h & 255, w >> 8, w & 255], new Array(20).fill(0));
};

describe("picture sizes", () => {
  it.each([
    ["png", png(800, 600), { width: 800, height: 600 }],
    ["gif", gif(33, 7), { width: 33, height: 7 }],
    ["webp VP8", webp("VP8 ", [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ...le16(0xc000 | 640), ...le16(480)]), { width: 640, height: 480 }],
    ["webp VP8L", webp("VP8L", [0, 0, 0, 0, 0, ...le24((99) | (49 << 14)), (49 << 14) >>> 24]), { width: 100, height: 50 }],
    ["webp VP8X", webp("VP8X", [0, 0, 0, 0, 0, 0, 0, 0, ...le24(1919), ...le24(1079)]), { width: 1920, height: 1080 }],
    ["jpeg", jpeg(400, 300, null), { width: 400, height: 300 }],
    ["jpeg turned by EXIF", jpeg(400, 300, 6), { width: 300, height: 400 }],
    ["jpeg with EXIF orientation 1", jpeg(400, 300, 1), { width: 400, height: 300 }],
  ])("%s", (_name, data, size) => {
    expect(imagePixelSize(data)).toEqual(size);
  });

  it.each([
    ["too short", bytes([137], "PNG")],
    ["unknown", bytes("hello world, not a picture")],
    ["zero side", png(0, 10)],
  ])("%s gives no size", (_name, data) => {
    expect(imagePixelSize(data)).toBeNull();
  });

  it.each([
    [null, { width: 480, height: 360 }],
    [{ width: 100, height: 50 }, { width: 100, height: 50 }],
    [{ width: 1920, height: 1080 }, { width: 480, height: 270 }],
    [{ width: 10000, height: 1 }, { width: 480, height: 1 }],
  ])("fits %j as %j", (size, fitted) => {
    expect(fitImage(size)).toEqual(fitted);
  });
});

describe("picture import", () => {
  const ref: AssetRef = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 30 };
  const doc = buildLesson("les_1", "T", "white", 0);
  const ids = () => "im_1";

  it("copies a picked picture through the core and places it at the position with its file name", async () => {
    const files = {
      pickOpen: vi.fn(async () => ({ token: "t".repeat(48), name: "Ảnh lớp.PNG", ext: "png", size: 30 })),
      importPickedAsset: vi.fn(async () => ref),
    } as unknown as FilesPort;
    const assets = { readHead: vi.fn(async () => png(960, 480)), read: vi.fn() } as unknown as AssetsPort;
    const patch = await createPictureImport(files, assets, ids).importImage("les_1", { x: 120, y: 120 });
    expect(files.pickOpen).toHaveBeenCalledWith("image");
    expect(files.importPickedAsset).toHaveBeenCalledWith("les_1", "t".repeat(48));
    expect(patch!.apply(doc).pages[0].images).toEqual([
      { id: "im_1", x: 120, y: 120, width: 480, height: 240, asset: ref, label: "Ảnh lớp.PNG" },
    ]);
  });

  it("asks the core for the pictures of a drop and centres each on its point", async () => {
    const picked = { token: "d".repeat(48), name: "bảng.png", ext: "png", size: 30 };
    const files = {
      takeDropped: vi.fn(async () => ({ files: [picked], refused: 1, refusedNames: ["ghi chú.txt"] })),
      importPickedAsset: vi.fn(async () => ref),
    } as unknown as FilesPort;
    const assets = { readHead: vi.fn(async () => png(200, 100)), read: vi.fn() } as unknown as AssetsPort;
    const io = createPictureImport(files, assets, ids);
    expect(await io.droppedPictures()).toEqual({ files: [picked], refused: 1, refusedNames: ["ghi chú.txt"] });
    expect(files.takeDropped).toHaveBeenCalledWith("image");
    const patch = await io.importPickedImage("les_1", picked, { x: 300, y: 300 });
    expect(files.importPickedAsset).toHaveBeenCalledWith("les_1", "d".repeat(48));
    expect(patch.apply(doc).pages[0].images).toEqual([
      { id: "im_1", x: 200, y: 250, width: 200, height: 100, asset: ref, label: "bảng.png" },
    ]);
  });

  it.each([
    ["its header is in the first part", png(960, 480), 0],
    ["the first part is the whole file, and no picture", new Uint8Array(30), 0],
    ["its header ends past the first part", new Uint8Array(1 << 20), 1],
  ])("reads a large picked picture for its size only when %s", async (_n, head, wholeReads) => {
    // The board reads the picture to show it; the import needs only its size.
    const large = { ...ref, bytes: head.length === 30 ? 30 : 72 << 20 };
    const files = {
      pickOpen: vi.fn(async () => ({ token: "t".repeat(48), name: "ảnh.png", ext: "png", size: large.bytes })),
      importPickedAsset: vi.fn(async () => large),
    } as unknown as FilesPort;
    const assets = { readHead: vi.fn(async () => head), read: vi.fn(async () => png(200, 100)) };
    const patch = await createPictureImport(files, assets as unknown as AssetsPort, ids).importImage("les_1", { x: 0, y: 0 });
    expect(assets.readHead).toHaveBeenCalledWith("les_1", large);
    expect(assets.read).toHaveBeenCalledTimes(wholeReads);
    expect(patch!.apply(doc).pages[0].images[0].width).toBe(wholeReads ? 200 : 480);
  });

  it("does nothing when the dialog is cancelled", async () => {
    const files = { pickOpen: async () => null, importPickedAsset: vi.fn() } as unknown as FilesPort;
    expect(await createPictureImport(files, {} as AssetsPort, ids).importImage("les_1", { x: 0, y: 0 })).toBeNull();
    expect(files.importPickedAsset).not.toHaveBeenCalled();
  });

  it("stores pasted bytes and centres them on the point", async () => {
    const put = vi.fn(async () => ref);
    const io = createPictureImport({} as FilesPort, { put } as unknown as AssetsPort, ids);
    const patch = await io.importImageBytes("les_1", gif(200, 100), "IMAGE/GIF", "Ảnh dán", { x: 300, y: 300 });
    expect(put).toHaveBeenCalledWith("les_1", expect.any(Uint8Array), "gif");
    expect(patch.apply(doc).pages[0].images[0]).toMatchObject({ x: 200, y: 250, width: 200, height: 100 });
  });

  it("stores a pasted picture of exactly 25 MiB", async () => {
    const put = vi.fn(async () => ref);
    const io = createPictureImport({} as FilesPort, { put } as unknown as AssetsPort, ids);
    const bytes = new Uint8Array(MAX_PASTED_IMAGE_BYTES);
    bytes.set(gif(200, 100));
    const patch = await io.importImageBytes("les_1", bytes, "image/gif", "Ảnh dán", { x: 300, y: 300 });
    expect(MAX_PASTED_IMAGE_BYTES).toBe(26_214_400);
    // The bytes themselves, not a copy: matchers would walk all 26 million of them.
    const [lessonId, stored, ext] = put.mock.calls[0] as unknown as [string, Uint8Array, string];
    expect([lessonId, stored === bytes, stored.length, ext]).toEqual(["les_1", true, 26_214_400, "gif"]);
    expect(patch.apply(doc).pages[0].images[0]).toMatchObject({ width: 200, height: 100 });
  });

  it.each([
    ["image/bmp", 10, "E_INPUT", "Chỉ dán được ảnh PNG, JPEG, GIF hoặc WebP."],
    ["image/png", MAX_PASTED_IMAGE_BYTES + 1, "E_TOO_LARGE", "Ảnh lớn hơn 25 MB, hãy giảm kích thước trước khi chèn."],
  ])("refuses %s of %i bytes before storing anything", async (mime, size, code, message) => {
    const put = vi.fn();
    const io = createPictureImport({} as FilesPort, { put } as unknown as AssetsPort, ids);
    await expect(io.importImageBytes("les_1", new Uint8Array(size), mime, "x", { x: 0, y: 0 })).rejects.toMatchObject({
      code,
      message,
    });
    expect(put).not.toHaveBeenCalled();
  });

  it.each([
    ["a text file", "image/png", bytes("not a picture, just some text\n")],
    ["a password file", "image/jpeg", bytes("root:x:0:0:root:/root:/bin/bash\n")],
    ["a picture's signature alone", "image/png", bytes([137], "PNG\r\n", [26, 10])],
    ["a GIF of no size", "image/gif", gif(0, 0)],
    ["an empty file", "image/webp", new Uint8Array(0)],
  ])("refuses %s named like a picture, naming it, before storing anything", async (_what, mime, data) => {
    const put = vi.fn();
    const io = createPictureImport({} as FilesPort, { put } as unknown as AssetsPort, ids);
    await expect(io.importImageBytes("les_1", data, mime, "fake.png", { x: 0, y: 0 })).rejects.toMatchObject({
      code: "E_INPUT",
      message: "Tệp “fake.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.",
    });
    expect(put).not.toHaveBeenCalled();
  });

  it("names a pasted file whose bytes the core refuses as no picture it can draw, and passes other failures on", async () => {
    const refusal = { code: "E_INPUT", message: "Nội dung này không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được." };
    const put = vi.fn(async () => Promise.reject(refusal));
    const io = createPictureImport({} as FilesPort, { put } as unknown as AssetsPort, ids);
    // A header that decodes, over no picture.
    const header = png(100_000, 100_000);
    await expect(io.importImageBytes("les_1", header, "image/png", "trăm nghìn.png", { x: 0, y: 0 })).rejects.toMatchObject({
      code: "E_INPUT",
      message: "Tệp “trăm nghìn.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.",
    });
    put.mockImplementation(async () => Promise.reject({ code: "E_BUSY", message: "Thư viện đang bận, hãy thử lại" }));
    await expect(io.importImageBytes("les_1", header, "image/png", "trăm nghìn.png", { x: 0, y: 0 })).rejects.toMatchObject({
      code: "E_BUSY",
      message: "Thư viện đang bận, hãy thử lại",
    });
  });

  it("names at most three refused files and counts the rest", () => {
    expect(notPicturesText(["a.txt", "b.png"])).toBe("Tệp “a.txt”, “b.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.");
    expect(notPicturesText(["a", "b", "c", "d", "e"])).toBe(
      "Tệp “a”, “b”, “c” và 2 tệp khác không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.",
    );
  });
});
