import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { png, pngOfSize } from "../../e2e/pictures.mjs";
import { makeAppError } from "../errors/appError";
import type { AssetsPort, FilesPort, PickedFile } from "../ports/types";
import { createIpcPorts } from "../ports/ipcPorts";
import { createHttpInvoker } from "../ports/transport";
import { createPictureImport, MAX_PASTED_IMAGE_BYTES } from "../services/io";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { picturesPlacing } from "../stores/placing";
import { installImagePasteDrop } from "./pasteDrop";

// A placed picture counts as placed once its import answers; where it lands is the engine's business.
vi.mock("./imports", () => ({
  applyImportResult: (engine: { doc: { id: string } }, producer: (id: string) => Promise<unknown>) => producer(engine.doc.id).then(Boolean),
}));

const picture = png(40, 30);
// A PNG's header and nothing after it: the page's look takes it for a picture, the core's full reading does not.
const headerOnly = picture.slice(0, 45);
const pdf = new TextEncoder().encode("%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n");

/** The core as the picture import meets it: it stores what reads as a whole picture and refuses the rest. */
function core(dropped: { files: PickedFile[]; refusedNames: string[] }, pickedRefusals: Record<string, "E_INPUT" | "E_TOO_LARGE">) {
  const ref = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: picture.length };
  const assets = {
    put: async (_lesson: string, body: Uint8Array | Blob) => {
      if ((body instanceof Blob ? body.size : body.length) !== picture.length) throw makeAppError("E_INPUT", "not a picture");
      return ref;
    },
    read: async () => picture,
    readHead: async () => picture,
  } as unknown as AssetsPort;
  const files = {
    takeDropped: async () => ({ ...dropped, refused: dropped.refusedNames.length }),
    importPickedAsset: async (_lesson: string, token: string) => {
      const refusal = pickedRefusals[token];
      if (refusal) throw makeAppError(refusal, refusal === "E_TOO_LARGE" ? "Ảnh lớn hơn 25 MB, hãy giảm kích thước trước khi chèn." : "not a picture");
      return ref;
    },
  } as unknown as FilesPort;
  let n = 0;
  return createPictureImport(files, assets, (prefix) => `${prefix}_${++n}`);
}

const picked = (name: string): PickedFile => ({ token: name, name, ext: "png", size: 1 });

/** The page's own picture import and ports over a core on `url`, which stores whatever it is sent; `sent` holds each body. */
function servicesOnRoad(url: string, bytes: number): { services: Services; sent: unknown[] } {
  const sent: unknown[] = [];
  const ref = { assetHash: "b".repeat(64), ext: "png", mime: "image/png", bytes };
  const invoker = createHttpInvoker({ url, key: "k" }, async (_input, init) => {
    sent.push(init.body);
    return new Response(JSON.stringify(ref), { headers: { "content-type": "application/json" } });
  });
  const ports = createIpcPorts(invoker, async () => []);
  const io = createPictureImport(ports.files, ports.assets, (prefix) => `${prefix}_1`);
  const services = { engine: { doc: { id: "les_1" }, camera: { toPage: (x: number, y: number) => ({ x, y }) } }, io } as unknown as Services;
  return { services, sent };
}

function drop(viewport: EventTarget, transfer: { files: File[]; types: string[] }) {
  const event = Object.assign(new Event("drop", { cancelable: true }), { dataTransfer: transfer, clientX: 300, clientY: 200 });
  viewport.dispatchEvent(event);
}

describe("a drop of pictures", () => {
  let viewport: EventTarget & { getBoundingClientRect(): { left: number; top: number; width: number; height: number } };
  beforeEach(() => {
    vi.stubGlobal("window", new EventTarget());
    viewport = Object.assign(new EventTarget(), { getBoundingClientRect: () => ({ left: 0, top: 0, width: 800, height: 600 }) });
    useBoardStore.setState({ doc: { id: "les_1" } } as never);
    useAppStore.setState({ toasts: [] });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    {
      name: "from the browser: a picture, a text, a PDF named as a picture and a picture's header alone",
      files: [
        new File([picture as BlobPart], "hình.png", { type: "image/png" }),
        new File(["ghi chú"], "ghi chú.txt", { type: "text/plain" }),
        new File([pdf as BlobPart], "đề thi.png", { type: "image/png" }),
        new File([headerOnly as BlobPart], "đầu.png", { type: "image/png" }),
      ],
      dropped: { files: [], refusedNames: [] },
      toasts: ["Tệp “ghi chú.txt”, “đề thi.png”, “đầu.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được."],
      placed: 1,
    },
    {
      name: "from the browser: three files the core refuses",
      files: ["a.png", "b.png", "c.png"].map((name) => new File([headerOnly as BlobPart], name, { type: "image/png" })),
      dropped: { files: [], refusedNames: [] },
      toasts: ["Tệp “a.png”, “b.png”, “c.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được."],
      placed: 0,
    },
    {
      name: "from a file manager: a text the core turned away, a picture, one it cannot read and one too large",
      files: [],
      dropped: { files: [picked("hình.png"), picked("hỏng.png"), picked("lớn.png")], refusedNames: ["ghi chú.txt"] },
      toasts: [
        "Tệp “ghi chú.txt”, “hỏng.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được. Tệp “lớn.png”: Ảnh lớn hơn 25 MB, hãy giảm kích thước trước khi chèn.",
      ],
      placed: 1,
    },
    {
      name: "from the browser: twelve pictures, one too many and one its header alone",
      files: [
        ...Array.from({ length: 9 }, (_, k) => new File([picture as BlobPart], `ảnh ${k + 1}.png`, { type: "image/png" })),
        new File([headerOnly as BlobPart], "đầu.png", { type: "image/png" }),
        ...["ảnh 11.png", "ảnh 12.png"].map((name) => new File([picture as BlobPart], name, { type: "image/png" })),
      ],
      dropped: { files: [], refusedNames: [] },
      toasts: [
        "Tệp “đầu.png” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được. Mỗi lần thả chỉ đặt 10 ảnh đầu; chưa đặt “ảnh 11.png”, “ảnh 12.png”.",
      ],
      placed: 9,
    },
    {
      name: "from a file manager: fifteen pictures and a text",
      files: [],
      dropped: { files: Array.from({ length: 15 }, (_, k) => picked(`ảnh ${k + 1}.png`)), refusedNames: ["ghi chú.txt"] },
      toasts: [
        "Tệp “ghi chú.txt” không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được. Mỗi lần thả chỉ đặt 10 ảnh đầu; chưa đặt “ảnh 11.png”, “ảnh 12.png”, “ảnh 13.png” và 2 tệp khác.",
      ],
      placed: 10,
    },
    {
      name: "from a file manager: pictures only",
      files: [],
      dropped: { files: [picked("một.png"), picked("hai.png")], refusedNames: [] },
      toasts: [],
      placed: 2,
    },
  ])("names every file not placed in one toast, $name", async ({ files, dropped, toasts, placed }) => {
    const io = core(dropped, { "hỏng.png": "E_INPUT", "lớn.png": "E_TOO_LARGE" });
    let placedCount = 0;
    const counted = <A extends unknown[], R>(f: (...a: A) => Promise<R>) => (...a: A) => f(...a).then((r) => (placedCount++, r));
    const services = {
      engine: { doc: { id: "les_1" }, camera: { toPage: (x: number, y: number) => ({ x, y }) } },
      io: { ...io, importImageBytes: counted(io.importImageBytes), importPickedImage: counted(io.importPickedImage) },
    } as unknown as Services;
    const remove = installImagePasteDrop(viewport as unknown as HTMLElement, services);
    drop(viewport, { files, types: files.length > 0 ? ["Files"] : ["text/uri-list"] });
    expect(picturesPlacing()).toBeGreaterThan(0);
    await vi.waitFor(() => expect(picturesPlacing()).toBe(0));
    remove();
    expect(useAppStore.getState().toasts.map((t) => [t.kind, t.text])).toEqual(toasts.map((t) => ["error", t]));
    expect(placedCount).toBe(placed);
  });

  // What leaves the page for the core, by road: the served core is sent the
  // dropped file itself, read by the browser from the file, and the page
  // reads only its header; the window is given the file's bytes.
  // A JPEG's size stands behind its metadata, here past the part the page reads first.
  const lateJpeg = new Uint8Array([
    ...[0xff, 0xd8],
    ...Array.from({ length: 5 }, () => [0xff, 0xe2, 0xff, 0xff, ...new Array<number>(0xfffd).fill(0)]).flat(),
    ...[0xff, 0xc0, 0, 17, 8, 0, 30, 0, 40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1],
    ...[0xff, 0xd9],
  ]);
  it.each([
    { road: "served", name: "a PNG", url: "http://127.0.0.1:9/ipc/", bytes: new Uint8Array(pngOfSize(40, 30, 2 << 20)), readWhole: 0 },
    { road: "window", name: "a PNG", url: "ipc://localhost/", bytes: new Uint8Array(pngOfSize(40, 30, 2 << 20)), readWhole: 1 },
    { road: "served", name: "a JPEG whose size stands late", url: "http://127.0.0.1:9/ipc/", bytes: lateJpeg, readWhole: 1 },
  ])("hands the $road core $name dropped large", async ({ road, url, bytes, readWhole }) => {
    const sentAsFile = road === "served";
    const file = new File([bytes], "ảnh lớn", { type: bytes[0] === 0xff ? "image/jpeg" : "image/png" });
    const wholeReads = vi.spyOn(file, "arrayBuffer");
    const { services, sent } = servicesOnRoad(url, bytes.length);
    const remove = installImagePasteDrop(viewport as unknown as HTMLElement, services);
    drop(viewport, { files: [file], types: ["Files"] });
    await vi.waitFor(() => expect(picturesPlacing()).toBe(0));
    remove();
    expect(useAppStore.getState().toasts).toEqual([]);
    expect(sent).toHaveLength(1);
    if (sentAsFile) expect(sent[0]).toBe(file);
    else expect(Buffer.from(await new Response(sent[0] as BodyInit).arrayBuffer()).equals(bytes)).toBe(true);
    expect(wholeReads).toHaveBeenCalledTimes(readWhole);
  });

  // Past 25 MiB a picture is refused by its size: nothing of it is read
  // whole into the page (the window would otherwise carry the whole file
  // through the page to the core) and nothing is sent, whichever way it came
  // and wherever its header names its size.
  const TOO_LARGE = MAX_PASTED_IMAGE_BYTES + 1;
  const largePng = new Uint8Array(pngOfSize(40, 30, TOO_LARGE));
  const largeLateJpeg = new Uint8Array(TOO_LARGE);
  largeLateJpeg.set(lateJpeg.subarray(0, lateJpeg.length - 2));
  it.each([
    { how: "dropped", road: "window", url: "ipc://localhost/", name: "lớn.png", type: "image/png", bytes: largePng },
    { how: "dropped", road: "served", url: "http://127.0.0.1:9/ipc/", name: "lớn.png", type: "image/png", bytes: largePng },
    { how: "pasted", road: "window", url: "ipc://localhost/", name: "lớn.png", type: "image/png", bytes: largePng },
    { how: "dropped", road: "window", url: "ipc://localhost/", name: "lớn.jpg", type: "image/jpeg", bytes: largeLateJpeg },
    { how: "pasted", road: "served", url: "http://127.0.0.1:9/ipc/", name: "lớn.jpg", type: "image/jpeg", bytes: largeLateJpeg },
  ])("refuses $name of 25 MiB and a byte $how to the $road core unread", async ({ how, url, name, type, bytes }) => {
    const file = new File([bytes], name, { type });
    const wholeReads = vi.spyOn(file, "arrayBuffer");
    const { services, sent } = servicesOnRoad(url, file.size);
    const remove = installImagePasteDrop(viewport as unknown as HTMLElement, services);
    if (how === "dropped") drop(viewport, { files: [file], types: ["Files"] });
    else window.dispatchEvent(Object.assign(new Event("paste", { cancelable: true }), { clipboardData: { files: [file], types: ["Files"] } }));
    expect(picturesPlacing()).toBeGreaterThan(0);
    await vi.waitFor(() => expect(picturesPlacing()).toBe(0));
    remove();
    const reason = "Ảnh lớn hơn 25 MB, hãy giảm kích thước trước khi chèn.";
    expect(useAppStore.getState().toasts.map((t) => [t.kind, t.text])).toEqual([["error", how === "dropped" ? `Tệp “${name}”: ${reason}` : reason]]);
    expect(sent).toEqual([]);
    expect(wholeReads).not.toHaveBeenCalled();
  });
});
