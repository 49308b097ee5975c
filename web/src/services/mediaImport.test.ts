import { describe, expect, it, vi } from "vitest";
import { buildLesson } from "../document/build";
import type { AssetRef } from "../document/types";
import type { AssetsPort, FilesPort, NvidiaPort, PickedFile } from "../ports/types";
import { checkGltf, createMediaImport, GLTF_EXTERNAL_TEXT, GLTF_UNREADABLE_TEXT } from "./mediaImport";
import { embeddableAddress, HTTPS_ONLY_TEXT, INVALID_ADDRESS_TEXT, normaliseWebAddress } from "./webAddress";

const ref = (ext: string): AssetRef => ({ assetHash: "b".repeat(64), ext, mime: "application/octet-stream", bytes: 9 });
const doc = buildLesson("les_1", "T", "white", 0);
const ids = (prefix: string) => `${prefix}_1`;
const text = (s: string) => new TextEncoder().encode(s);

function ports(picked: PickedFile | null, stored: Uint8Array = new Uint8Array()) {
  const files = {
    pickOpen: vi.fn(async () => picked),
    importPickedAsset: vi.fn(async () => ref(picked?.ext ?? "bin")),
  } as unknown as FilesPort;
  const assets = { read: vi.fn(async () => stored) } as unknown as AssetsPort;
  const nvidia = {
    convertPicked: vi.fn(async () => ref("obj")),
    fetch: vi.fn(async () => ref("obj")),
  } as unknown as NvidiaPort;
  return { files, assets, nvidia, io: createMediaImport(files, assets, nvidia, ids) };
}

const pick = (name: string, ext: string): PickedFile => ({ token: "t".repeat(48), name, ext, size: 9 });

describe("web addresses", () => {
  it.each([
    ["example.org/bai-hoc", "https://example.org/bai-hoc"],
    ["  HTTPS://Example.org  ", "https://example.org/"],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"],
    ["https://m.YouTube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"],
    ["youtube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?v=abcde", "https://www.youtube.com/watch?v=abcde"],
    ["https://www.youtube.com/watch?v=ab%3Ccd", "https://www.youtube.com/watch?v=ab%3Ccd"],
    ["https://www.youtube.com/watchlater?v=dQw4w9WgXcQ", "https://www.youtube.com/watchlater?v=dQw4w9WgXcQ"],
  ])("%s embeds %s", (typed, embedded) => {
    expect(normaliseWebAddress(typed).href).toBe(embedded);
  });

  it.each([
    ["http://example.org", HTTPS_ONLY_TEXT],
    ["ftp://example.org", HTTPS_ONLY_TEXT],
    ["javascript:alert(1)", INVALID_ADDRESS_TEXT],
    ["https://", INVALID_ADDRESS_TEXT],
    ["exa mple.org", INVALID_ADDRESS_TEXT],
  ])("%s is refused", (typed, message) => {
    expect(() => normaliseWebAddress(typed)).toThrow(expect.objectContaining({ code: "E_INPUT", message }));
  });

  it.each([
    ["https://example.org/a", "https://example.org/a"],
    ["http://example.org/a", null],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["vellora://localhost/index.html", null],
    ["https://app.test/other", null],
    ["", null],
    ["not an address", null],
  ])("stored %j shows as %j", (src, shown) => {
    expect(embeddableAddress(src, "https://app.test")).toBe(shown);
  });
});

describe("videos, models and frames", () => {
  it("adds a picked video file as a video frame of its asset", async () => {
    const { io, files } = ports(pick("Bài giảng.mp4", "mp4"));
    const patch = await io.importVideo("les_1", { x: 120, y: 120 });
    expect(files.pickOpen).toHaveBeenCalledWith("video");
    expect(patch!.apply(doc).pages[0].webVideos).toEqual([
      { id: "wv_1", x: 120, y: 120, width: 480, height: 270, kind: "video", title: "Bài giảng.mp4", src: "", asset: ref("mp4"), drawThrough: false },
    ]);
  });

  it.each([
    ["glb", "custom-glb", "files"],
    ["gltf", "custom-glb", "files"],
    ["obj", "custom-obj", "files"],
    ["usdz", "custom-obj", "nvidia"],
    ["USD", "custom-obj", "nvidia"],
  ])("a .%s model becomes a %s frame, stored through %s", async (ext, preset, road) => {
    const { io, files, nvidia } = ports(pick(`Mô hình.${ext}`, ext), text('{"buffers":[{"uri":"data:application/octet-stream;base64,AA=="}]}'));
    const frame = (await io.import3D("les_1", { x: 120, y: 120 }))!.apply(doc).pages[0].threeDItems[0];
    expect(frame).toMatchObject({ id: "td_1", kind: "science-model", sciencePreset: preset, title: `Mô hình.${ext}`, width: 420, height: 320 });
    expect(frame.camera).toEqual({ position: [4, 3.2, 5], target: [0, 0, 0] });
    expect((road === "nvidia" ? nvidia.convertPicked : files.importPickedAsset) as unknown).toHaveBeenCalledTimes(1);
    expect((road === "nvidia" ? files.importPickedAsset : nvidia.convertPicked) as unknown).not.toHaveBeenCalled();
  });

  it.each([
    ["not json", "{buffers", "E_CORRUPT", GLTF_UNREADABLE_TEXT],
    ["an outside buffer", '{"buffers":[{"uri":"scene.bin"}]}', "E_UNSUPPORTED", GLTF_EXTERNAL_TEXT],
    ["an outside picture", '{"images":[{"uri":"data:image/png;base64,AA=="},{"uri":"tex.png"}]}', "E_UNSUPPORTED", GLTF_EXTERNAL_TEXT],
  ])("a glTF with %s is refused", async (_name, body, code, message) => {
    expect(() => checkGltf(text(body))).toThrow(expect.objectContaining({ code, message }));
    const { io } = ports(pick("a.gltf", "gltf"), text(body));
    await expect(io.import3D("les_1", { x: 0, y: 0 })).rejects.toMatchObject({ code, message });
  });

  it("a glTF of embedded data, or with buffers given by views only, passes", () => {
    expect(() => checkGltf(text('{"buffers":[{"byteLength":4}],"images":[{"bufferView":0}]}'))).not.toThrow();
  });

  it("cancelled dialogs insert nothing", async () => {
    const { io } = ports(null);
    expect(await io.importVideo("les_1", { x: 0, y: 0 })).toBeNull();
    expect(await io.import3D("les_1", { x: 0, y: 0 })).toBeNull();
  });

  it("a catalogue model is fetched by the core and titled with its name", async () => {
    const { io, nvidia } = ports(null);
    const frame = (await io.addNvidia("les_1", "book_open_a01", "Sách mở", { x: 10, y: 20 })).apply(doc).pages[0].threeDItems[0];
    expect(nvidia.fetch).toHaveBeenCalledWith("les_1", "book_open_a01");
    expect(frame).toMatchObject({ sciencePreset: "nvidia-simready", nvidiaAssetId: "book_open_a01", title: "NVIDIA · Sách mở", modelAsset: ref("obj") });
  });

  it("adds web pages titled by their host, and preset frames", () => {
    const { io } = ports(null);
    const web = io.addWeb(doc, "youtu.be/dQw4w9WgXcQ", { x: 400, y: 120 }).pages[0].webVideos[0];
    expect(web).toEqual({
      id: "wv_1",
      x: 400,
      y: 120,
      width: 560,
      height: 340,
      kind: "web",
      title: "www.youtube-nocookie.com",
      src: "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ",
      drawThrough: false,
    });
    const cube = io.addGeometry(doc, "cube", "Hình lập phương", { x: 1, y: 2 }).pages[0].threeDItems[0];
    expect(cube).toMatchObject({ kind: "geometry", geometryPreset: "cube", title: "Hình lập phương", x: 1, y: 2, showDashedHiddenEdges: true });
  });
});
