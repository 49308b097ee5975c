// The HTTP bridge against a real server on 127.0.0.1 that answers the way
// the host does.
import { resolveObjectURL } from "node:buffer";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { Worker as ThreadWorker } from "node:worker_threads";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { packFrame } from "../base/fixtures/packedFrame";
import { TextPieces } from "../base/textPieces";
import { AppError, CORE_UNREACHABLE_MESSAGE, DEFAULT_MESSAGES } from "../errors/appError";
import { catalogFromListing, createCatalogLoader } from "./catalog";
import { createIpcPorts, READ_PART_BYTES } from "./ipcPorts";
import { laterValue, parsedReply, readOffThread } from "./offThreadPost";
import { createHttpInvoker, SERVED_READ_PART_BYTES, type IpcConfig } from "./transport";
import type { CorePorts as Ports } from "./types";

interface Seen {
  command: string;
  headers: IncomingMessage["headers"];
  body: Buffer;
}

const PIECES_REPLY = JSON.stringify({ title: "Bài 5: Phân số — ghi chú 📐", pages: ["Trang một", "Trang hai"] });

let server: Server;
let config: IpcConfig;
const seen: Seen[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const command = req.url!.replace("/ipc/", "");
      seen.push({ command, headers: req.headers, body: Buffer.concat(chunks) });
      if (req.headers["x-vellora-key"] !== "k1") {
        res.writeHead(403, { "content-type": "text/plain", "x-ipc-error": "text" }).end("forbidden");
        return;
      }
      switch (command) {
        case "asset_read":
          res.writeHead(200, { "content-type": "application/octet-stream" }).end(Buffer.from([1, 2, 3]));
          return;
        case "file_read_picked":
          res.writeHead(200, { "content-type": "application/octet-stream" }).end();
          return;
        case "lesson_open":
          res
            .writeHead(404, { "content-type": "application/json", "x-ipc-error": "app" })
            .end(JSON.stringify({ code: "E_CORRUPT", message: "Tệp sổ bị hỏng", retryable: false, detail: { hasPrev: true } }));
          return;
        case "lesson_pin":
          res.writeHead(400, { "content-type": "text/plain", "x-ipc-error": "text" }).end("invalid args missing pinned");
          return;
        case "import_presentation":
          res
            .writeHead(400, { "content-type": "text/plain", "x-ipc-error": "text" })
            .end("Command import_presentation not found");
          return;
        case "pieces": {
          // A reply whose pieces split characters of several bytes, after a byte-order mark.
          const whole = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(PIECES_REPLY)]);
          res.writeHead(200, { "content-type": "application/json" });
          const write = (at: number) => {
            if (at >= whole.length) return void res.end();
            res.write(whole.subarray(at, at + 7), () => setImmediate(() => write(at + 7)));
          };
          write(0);
          return;
        }
        case "folder_delete":
          res.writeHead(200, { "content-type": "application/json" }).end("null");
          return;
        case "update_check":
          // Offline: the core's network error, with 200 to a quiet call.
          res
            .writeHead(req.headers["x-ipc-quiet"] === "1" ? 200 : 400, { "content-type": "application/json", "x-ipc-error": "app" })
            .end(JSON.stringify({ code: "E_NETWORK", message: "Không kết nối được máy chủ cập nhật", retryable: true }));
          return;
        default:
          res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ echo: command }));
      }
    });
  });
  // Kept-alive connections stay open: a server that drops an idle one as
  // fetch sends its next POST on it fails that POST (fetch retries no POST),
  // and on a loaded machine the two sides' clocks can meet there.
  server.keepAliveTimeout = 0;
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  config = { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/ipc/`, key: "k1" };
});

afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

const last = () => seen[seen.length - 1];

describe("IPC ports over HTTP", () => {
  it("sends JSON arguments with camelCase keys, the key, and null feed addresses", async () => {
    const ports = createIpcPorts(createHttpInvoker(config));
    await ports.storage.save("les_1", "{}", null);
    expect(last().command).toBe("lesson_save");
    expect(last().headers["content-type"]).toBe("application/json");
    expect(last().headers["x-vellora-key"]).toBe("k1");
    expect(JSON.parse(last().body.toString())).toEqual({ id: "les_1", json: "{}", folderId: null });
    await ports.update.check().catch(() => undefined);
    expect(JSON.parse(last().body.toString())).toEqual({ feedUrl: null });
    await ports.telemetry.track("app_install");
    expect(JSON.parse(last().body.toString())).toEqual({ eventName: "app_install", payload: {} });
    expect(await ports.storage.deleteFolder("fld_1")).toBeNull();
  });

  it("sends arguments of megabytes, written in slices, as the very bytes JSON.stringify gives", async () => {
    const lesson = JSON.stringify({ title: "Bài \"một\" 😀", pages: Array.from({ length: 30_000 }, (_, i) => ({ id: `pg_${i}`, note: "ghi chú\n\\" })) });
    const ports = createIpcPorts(createHttpInvoker(config));
    await ports.storage.save("les_big", lesson, "fld_1");
    expect(last().headers["content-type"]).toBe("application/json");
    expect(last().body.length).toBeGreaterThan(1024 * 1024);
    expect(last().body.equals(Buffer.from(JSON.stringify({ id: "les_big", json: lesson, folderId: "fld_1" })))).toBe(true);
  });

  it("sends a lesson held in pieces, pairs and escapes parted between them, as the very bytes JSON.stringify gives", async () => {
    const lesson = JSON.stringify({ title: "Bài 😀 \"hai\"", pages: Array.from({ length: 20_000 }, (_, i) => ({ id: `pg_${i}`, note: "ghi chú 🧮\n\\" })) });
    // Cut every 9,973 units: through pairs, escapes and multi-byte characters alike.
    const pieces: string[] = [];
    for (let at = 0; at < lesson.length; at += 9973) pieces.push(lesson.slice(at, at + 9973));
    expect(pieces.some((p) => /[\ud800-\udbff]$/.test(p))).toBe(true);
    const ports = createIpcPorts(createHttpInvoker(config));
    await ports.storage.save("les_pieces", new TextPieces(pieces), null);
    expect(last().body.length).toBeGreaterThan(1024 * 1024);
    expect(last().body.equals(Buffer.from(JSON.stringify({ id: "les_pieces", json: lesson, folderId: null })))).toBe(true);
  });

  it("sends raw bodies as bytes with their x- headers", async () => {
    const ports = createIpcPorts(createHttpInvoker(config));
    await ports.assets.put("les_1", new Uint8Array([9, 8, 7]), "png");
    expect(last().headers).toMatchObject({
      "content-type": "application/octet-stream",
      "x-lesson-id": "les_1",
      "x-ext": "png",
    });
    expect([...last().body]).toEqual([9, 8, 7]);
    await ports.handwriting.recognize(new Uint8Array([1]), true);
    expect(last().headers["x-formula"]).toBe("1");
    await ports.files.writePicked("tok", new Uint8Array(0));
    expect(last().headers["x-token"]).toBe("tok");
  });

  it("gives byte results as byte arrays, an empty one included", async () => {
    const ports = createIpcPorts(createHttpInvoker(config));
    const bytes = await ports.assets.read("les_1", { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 3 });
    expect([...bytes]).toEqual([1, 2, 3]);
    // A stored file is read in parts: this one fits in the first.
    expect(JSON.parse(last().body.toString())).toEqual({ lessonId: "les_1", hash: "a".repeat(64), ext: "png", offset: 0, length: SERVED_READ_PART_BYTES });
    const empty = await ports.files.readPicked("tok");
    expect(empty).toBeInstanceOf(Uint8Array);
    expect(empty.length).toBe(0);
  });

  it.each([
    ["over HTTP (serve)", "http://127.0.0.1:9/ipc/", SERVED_READ_PART_BYTES],
    ["in the window", "ipc://localhost/", READ_PART_BYTES],
  ])("reads a stored file %s in parts of its road's size, and a picture's head in the window's", async (_road, url, partBytes) => {
    const size = 2 * SERVED_READ_PART_BYTES + 5;
    const file = Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 12)) & 0xff);
    const asked: number[] = [];
    const fake = async (_input: string, init: { body: unknown }) => {
      const { offset, length } = JSON.parse(String(init.body)) as { offset: number; length: number };
      asked.push(length);
      return new Response(file.slice(offset, offset + length), {
        headers: { "content-type": "application/octet-stream", "x-file-size": String(size) },
      });
    };
    const ports = createIpcPorts(createHttpInvoker({ url, key: "k1" }, fake));
    const ref = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: size };
    expect(Buffer.from(await ports.assets.read("les_1", ref)).equals(Buffer.from(file))).toBe(true);
    const parts = Array.from({ length: Math.ceil(size / partBytes) }, (_, k) => Math.min(partBytes, size - k * partBytes));
    expect([...asked].sort((a, b) => b - a)).toEqual(parts);
    asked.length = 0;
    expect((await ports.assets.readHead("les_1", ref)).length).toBe(READ_PART_BYTES);
    expect(asked).toEqual([READ_PART_BYTES]);
  });

  it.each([
    ["an app error keeps code and detail", (p: Ports) => p.storage.open("les_1"), "E_CORRUPT", { hasPrev: true }],
    ["a text refusal is an I/O failure", (p: Ports) => p.storage.pin("les_1", true), "E_IO", {}],
    [
      "a command this core lacks is unsupported, not a file failure",
      (p: Ports) => p.presentation.importPresentation("les_1", "tok"),
      "E_UNSUPPORTED",
      {},
    ],
  ] as const)("%s", async (_name, call, code, detail) => {
    const error = await call(createIpcPorts(createHttpInvoker(config))).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toMatchObject({ code, detail });
  });

  it("reads a reply that arrives in pieces as the same text, characters split across pieces", async () => {
    const reply = await createHttpInvoker(config).invokeCommand("pieces");
    expect(reply).toEqual(JSON.parse(PIECES_REPLY));
  });

  // A reply of 600 KiB: "ố" (3 bytes) straddles the 256 KiB slices of one large piece.
  const large = JSON.stringify({ text: "a".repeat(256 * 1024 - 10) + "ố".repeat(100_000) });
  const encoded = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(large)]);
  it.each([
    ["one piece of 600 KiB", [encoded]],
    ["pieces of one byte", [...encoded.subarray(0, 4096)].map((b) => new Uint8Array([b])).concat([encoded.subarray(4096)])],
    ["pieces split inside characters", [encoded.subarray(0, 300_001), encoded.subarray(300_001, 300_002), encoded.subarray(300_002)]],
  ])("reads %s as text() would", async (_what, pieces) => {
    const reply = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            for (const piece of pieces) controller.enqueue(piece);
            controller.close();
          },
        }),
        { headers: { "content-type": "application/json" } },
      );
    const got = await createHttpInvoker(config, async () => reply()).invokeCommand("lesson_open");
    expect(got).toEqual(JSON.parse(await reply().text()));
  });

  it("treats a wrong key and an unreachable host as I/O failures, the host as a core out of reach", async () => {
    const wrongKey = createIpcPorts(createHttpInvoker({ ...config, key: "nope" }));
    await expect(wrongKey.storage.newId()).rejects.toMatchObject({ code: "E_IO", message: DEFAULT_MESSAGES.E_IO });
    const nowhere = createIpcPorts(createHttpInvoker({ url: "http://127.0.0.1:1/ipc/", key: "k1" }));
    await expect(nowhere.storage.newId()).rejects.toMatchObject({ code: "E_IO", retryable: true, message: CORE_UNREACHABLE_MESSAGE });
  });

  it("asks quietly only when told, and fails a quiet call all the same", async () => {
    const { update } = createIpcPorts(createHttpInvoker(config));
    // The error of the app that came with 200 is still the error, never a result.
    const quiet = await update.check(null, { quiet: true }).catch((e: unknown) => e);
    expect(last().headers["x-ipc-quiet"]).toBe("1");
    expect(quiet).toBeInstanceOf(AppError);
    expect(quiet).toMatchObject({ code: "E_NETWORK", message: "Không kết nối được máy chủ cập nhật", retryable: true });
    await expect(update.check()).rejects.toMatchObject({ code: "E_NETWORK", message: "Không kết nối được máy chủ cập nhật" });
    expect(last().headers["x-ipc-quiet"]).toBeUndefined();
  });
});

describe("model catalogue", () => {
  it("keeps directories not starting with a dot, featured ones first", () => {
    expect(
      catalogFromListing([
        { type: "directory", path: ".cache" },
        { type: "file", path: "a" },
        { type: "directory", path: "m2" },
        { type: "directory", path: "book_open_a01" },
        { type: "directory", path: "bottle_laboratory_a01" },
      ]),
    ).toEqual(["bottle_laboratory_a01", "book_open_a01", "m2"]);
  });

  it("maps failures and caches only a success", async () => {
    let calls = 0;
    const answers: (() => Promise<Response>)[] = [
      () => Promise.reject(new TypeError("offline")),
      () => Promise.resolve(new Response("x", { status: 503 })),
      () => Promise.resolve(new Response("{}", { status: 200 })),
      () => Promise.resolve(Response.json([{ type: "directory", path: "m1" }])),
    ];
    const load = createCatalogLoader(() => answers[calls++]());
    await expect(load()).rejects.toMatchObject({
      code: "E_NETWORK",
      message: "Không tải được danh mục NVIDIA SimReady. Hãy kiểm tra mạng.",
    });
    await expect(load()).rejects.toMatchObject({ code: "E_PROVIDER", message: "Danh mục NVIDIA trả lỗi HTTP 503." });
    await expect(load()).rejects.toMatchObject({ code: "E_IO" });
    expect(await load()).toEqual(["m1"]);
    expect(await load()).toEqual(["m1"]);
    expect(calls).toBe(4);
  });
});

// The page's Worker as a thread of Node running the very script the page
// hands it (from its blob URL), with the page's globals onmessage and
// postMessage; it records each request it is given: the address it is to
// fetch, or that it was handed the body of a reply the page fetched.
const THREAD_BOOT = `const { parentPort } = require("node:worker_threads");
globalThis.postMessage = (message, transfer) => parentPort.postMessage(message, transfer);
parentPort.once("message", (source) => {
  (0, eval)(source);
  parentPort.on("message", (data) => globalThis.onmessage({ data }));
});`;
const workerRequests: string[] = [];
const STREAM_HANDED = "a reply's body as it arrives";
class PageWorker {
  /** Where set, a worker made now runs its script only once this settles: a worker still starting. */
  static startsAfter: Promise<void> | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  private thread = new ThreadWorker(THREAD_BOOT, { eval: true });
  private ready: Promise<void>;
  static made = 0;
  constructor(url: string) {
    PageWorker.made++;
    const script = resolveObjectURL(url)!;
    this.thread.unref();
    this.thread.on("message", (data: unknown) => this.onmessage?.({ data }));
    this.ready = Promise.all([script.text(), PageWorker.startsAfter]).then(([source]) => this.thread.postMessage(source));
  }
  postMessage(message: { url: string; answer?: { body?: unknown } }, transfer: ArrayBuffer[]) {
    const streamed = message.answer !== undefined && !(message.answer.body instanceof ArrayBuffer);
    workerRequests.push(streamed ? STREAM_HANDED : message.url);
    this.ready = this.ready.then(() => this.thread.postMessage(message, transfer));
  }
}

describe("replies of megabytes fetched off the page's thread", () => {
  // What the core answers for the lesson asked for: [status, headers, body], or null to drop the connection.
  const lessonText = JSON.stringify({ title: "Bài 5: Phân số \"ôn\" 📐", strokes: Array.from({ length: 40_000 }, (_, i) => [i, i / 7, "nét ố"]), pages: [{ strokes: Array.from({ length: 20_000 }, (_, i) => ({ id: `st_${i}`, points: [i / 100, i / 7, 0.5, -0, i * 1e-7, 1e300] })) }] });
  const answers: Record<string, [number, Record<string, string>, string] | null> = {
    large: [200, { "content-type": "application/json" }, JSON.stringify({ id: "large", json: lessonText, hasPrev: true })],
    small: [200, { "content-type": "application/json" }, JSON.stringify({ id: "small", json: "{}" })],
    unreadable: [200, { "content-type": "application/json" }, JSON.stringify({ id: "unreadable", json: "{\"pages\":[" })],
    empty: [200, { "content-type": "application/json" }, ""],
    corrupt: [404, { "content-type": "application/json", "x-ipc-error": "app" }, JSON.stringify({ code: "E_CORRUPT", message: "Tệp sổ bị hỏng", retryable: false, detail: { hasPrev: true } })],
    garbled: [500, { "content-type": "application/json", "x-ipc-error": "app" }, "{not an error"],
    unknown: [400, { "content-type": "text/plain", "x-ipc-error": "text" }, "Command lesson_restore_prev not found"],
    refused: [400, { "content-type": "text/plain", "x-ipc-error": "text" }, "invalid args missing id"],
    dropped: null,
    cut: [200, { "content-type": "application/json" }, JSON.stringify({ id: "cut", json: lessonText })],
    paged: [200, { "content-type": "application/json" }, JSON.stringify({ id: "paged", json: JSON.stringify({ title: "Sổ", pages: Array.from({ length: 12 }, (_, p) => ({ id: `pg_${p}`, name: `Trang ${p}`, strokes: Array.from({ length: 300 }, (_, i) => ({ id: `st_${i}`, points: [i / 100, p + i / 7, 0.5, -0] })), texts: [] })) }) })],
  };
  // The paged lesson again, its reply cut a little way past the first part.
  answers.cutLater = answers.paged;
  const asValue: string[] = [];
  const asParts: string[] = [];
  // Told when the core is asked for a lesson in parts.
  let partsAsked: (() => void) | null = null;
  // Each part: its length (u32, little-endian), then its packed frame.
  const inParts = (frames: Uint8Array[]) =>
    Buffer.concat(frames.flatMap((f) => [Buffer.from(new Uint32Array([f.length]).buffer), Buffer.from(f)]));
  // A paged lesson's value form cut as the core cuts it: pages from the
  // second on as shells, named in pagesToCome, and sent whole after.
  const pagedParts = (value: string) => {
    const reply = JSON.parse(value) as { document: { pages: Record<string, unknown>[] }; pagesToCome?: number[] };
    const later = reply.document.pages.slice(1);
    reply.pagesToCome = later.map((_, i) => i + 1);
    reply.document.pages = [reply.document.pages[0], ...later.map((p) => Object.fromEntries(Object.entries(p).map(([k, v]) => [k, Array.isArray(v) ? [] : v])))];
    return [JSON.stringify(reply), JSON.stringify(later)];
  };
  const valueForm = (body: string) => {
    try {
      const value = JSON.parse(body) as { json: string };
      return JSON.stringify({ ...value, json: "", document: JSON.parse(value.json) as unknown });
    } catch {
      return body;
    }
  };
  let core: Server;
  let ipc: IpcConfig;
  beforeAll(async () => {
    core = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on("data", (c: Buffer) => chunks.push(c));
      req.on("end", () => {
        const id = (JSON.parse(Buffer.concat(chunks).toString()) as { id: string }).id;
        const answer = answers[id];
        if (!answer) return void req.socket.destroy();
        // The core stops halfway through its reply: as much as was sent, then the connection drops.
        const cutHalfway = (type: string, body: Buffer) => {
          const upTo = id === "cutLater" ? 4 + body.readUInt32LE(0) + 1024 : body.length >> 1;
          res.writeHead(200, { "content-type": type, "content-length": String(body.length) });
          res.write(body.subarray(0, upTo), () => res.socket?.destroy());
        };
        // Asked for the lesson as a value, the core answers it in `document`, its text emptied.
        if (req.headers["x-lesson-form"] === "value") asValue.push(req.url ?? "");
        const reply = req.headers["x-lesson-form"] === "value" && answer[0] === 200 ? valueForm(answer[2]) : answer[2];
        // Asked for it in parts, the points go in binary, the lesson in one
        // part or, a paged one, its first pages first and the rest behind
        // them; a text that is no value goes as it is.
        if (req.headers["x-lesson-form"] === "parts") {
          asParts.push(req.url ?? "");
          partsAsked?.();
          const value = valueForm(answer[2]);
          if (answer[0] === 200 && value !== answer[2]) {
            const frames = id === "paged" || id === "cutLater" ? pagedParts(value) : [value];
            const body = inParts(frames.map(packFrame));
            if (id.startsWith("cut")) return cutHalfway("application/octet-stream", body);
            return void res.writeHead(200, { "content-type": "application/octet-stream" }).end(body);
          }
        }
        if (id.startsWith("cut")) return cutHalfway(answer[1]["content-type"], Buffer.from(reply));
        res.writeHead(answer[0], answer[1]).end(reply);
      });
    });
    // As the server above: kept-alive connections stay open.
    core.keepAliveTimeout = 0;
    await new Promise<void>((ok) => core.listen(0, "127.0.0.1", ok));
    ipc = { url: `http://127.0.0.1:${(core.address() as AddressInfo).port}/ipc/`, key: "k1" };
  });
  afterAll(() => new Promise<void>((ok) => core.close(() => ok())));

  const outcome = (call: Promise<unknown>) =>
    call.then(
      (value) => ({ value }),
      (e: AppError) => ({ error: { type: e.constructor.name, code: e.code, message: e.message, retryable: e.retryable, detail: e.detail } }),
    );

  // The worker reads the lesson's text inside lesson_open's reply too, into
  // `document`, exactly as JSON.parse reads it; a text it cannot read stays.
  const readByWorker = (command: string, outcome: object) => {
    const value = (outcome as { value?: { json?: unknown } }).value;
    if (command !== "lesson_open" || typeof value?.json !== "string") return outcome;
    try {
      return { value: { ...value, json: "", document: JSON.parse(value.json) as unknown } };
    } catch {
      return outcome;
    }
  };

  it.each([
    ["a lesson of megabytes", "lesson_open", "large"],
    ["a small lesson", "lesson_open", "small"],
    ["a lesson whose text is not JSON", "lesson_open", "unreadable"],
    ["the previous save", "lesson_restore_prev", "large"],
    ["an empty reply", "lesson_restore_prev", "empty"],
    ["an app error", "lesson_open", "corrupt"],
    ["an app error that is not an error object", "lesson_open", "garbled"],
    ["a refusal of an unknown command", "lesson_restore_prev", "unknown"],
    ["a refusal of bad arguments", "lesson_open", "refused"],
    ["a dropped connection", "lesson_open", "dropped"],
    ["a reply cut short", "lesson_open", "cut"],
    ["the previous save cut short", "lesson_restore_prev", "cut"],
  ])("answers %s from the worker as from the page", async (_what, command, id) => {
    const askedFromPage = asValue.length;
    const fromPage = await outcome(createHttpInvoker(ipc).invokeCommand(command, { id }));
    // The page's own road asks for the lesson as a value too.
    expect(asValue.slice(askedFromPage)).toEqual(command === "lesson_open" && answers[id] ? ["/ipc/lesson_open"] : []);
    vi.stubGlobal("Worker", PageWorker);
    const asked = workerRequests.length;
    const askedParts = asParts.length;
    try {
      const fromWorker = await outcome(createHttpInvoker(ipc).invokeCommand(command, { id }));
      // A lesson is fetched by the page, which hands its reply's body to the
      // worker as it arrives where the core answers it in parts; other
      // replies of megabytes the worker fetches itself.
      const inParts = command === "lesson_open" && answers[id]?.[0] === 200 && valueForm(answers[id][2]) !== answers[id][2];
      expect(workerRequests.slice(asked)).toEqual(inParts ? [STREAM_HANDED] : command === "lesson_open" ? [] : [ipc.url + command]);
      // The worker asks for it in parts.
      expect(asParts.slice(askedParts)).toEqual(command === "lesson_open" && answers[id] ? ["/ipc/lesson_open"] : []);
      expect(fromWorker).toEqual(readByWorker(command, fromPage));
      // Key order and all: the lesson comes back as its own text says.
      const document = (fromWorker as { value?: { document?: unknown } }).value?.document;
      if (document !== undefined) expect(JSON.stringify(document)).toBe((JSON.parse(answers[id]![2]) as { json: string }).json);
    } finally {
      vi.unstubAllGlobals();
    }
    const answer = answers[id];
    const replied = command === "lesson_open" && answer?.[0] === 200 ? valueForm(answer[2]) : answer?.[2];
    // The core out of reach, in its own words: no file is to blame.
    if (!answer || id.startsWith("cut")) expect(fromPage).toHaveProperty("error", expect.objectContaining({ code: "E_IO", message: CORE_UNREACHABLE_MESSAGE }));
    else if (answer[0] === 200) expect(fromPage).toEqual({ value: replied === "" ? undefined : JSON.parse(replied!) });
    else expect(fromPage).toHaveProperty("error.type", "AppError");
  });

  it("answers a paged lesson from the worker with its first page, the other pages following", async () => {
    const fromPage = (await createHttpInvoker(ipc).invokeCommand("lesson_open", { id: "paged" })) as { document: { pages: unknown[] } };
    vi.stubGlobal("Worker", PageWorker);
    try {
      const fromWorker = (await createHttpInvoker(ipc).invokeCommand("lesson_open", { id: "paged" })) as {
        document: { pages: { strokes: unknown[] }[] };
        pagesToCome?: number[];
      };
      expect(fromWorker.pagesToCome).toEqual(Array.from({ length: 11 }, (_, i) => i + 1));
      expect(fromWorker.document.pages[0]).toEqual(fromPage.document.pages[0]);
      expect(fromWorker.document.pages.slice(1).every((p) => p.strokes.length === 0)).toBe(true);
      const later = await laterValue(fromWorker);
      // Put back over their shells, key order and all, the pages give the page's own reply.
      const whole = { ...fromWorker, document: { ...fromWorker.document, pages: [fromWorker.document.pages[0], ...(later as unknown[])] } };
      delete whole.pagesToCome;
      expect(JSON.stringify(whole)).toBe(JSON.stringify(fromPage));
      expect(whole).toEqual(fromPage);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("answers a paged lesson cut short after its first part with its first page, the other pages failing as a core out of reach", async () => {
    vi.stubGlobal("Worker", PageWorker);
    try {
      const opened = await createIpcPorts(createHttpInvoker(ipc)).storage.open("cutLater");
      expect(opened.pagesToCome).toEqual(Array.from({ length: 11 }, (_, i) => i + 1));
      const later = await opened.pagesLater!.catch((e: unknown) => e);
      expect(later).toBeInstanceOf(AppError);
      expect(later).toMatchObject({ code: "E_IO", message: CORE_UNREACHABLE_MESSAGE });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["its later pages, sent once the first part has been read", "rest"],
    ["a connection dropped after the first part", "dropped"],
    ["a reply that ends after the first part", "ended"],
  ] as const)("reads a reply in parts that the page fetched as it arrives: the first part before the rest is sent, then %s", async (_what, end) => {
    // The window's road: the page fetches the reply, the worker reads it.
    // The core here sends the first part and holds the rest until told.
    const [first, rest] = pagedParts(valueForm(answers.paged![2]));
    const expected = JSON.parse(rest!) as unknown;
    let held: ServerResponse | null = null;
    const window = createServer((_req, res) => {
      res.writeHead(200, { "content-type": "application/octet-stream" }).write(inParts([packFrame(first!)]));
      held = res;
    });
    await new Promise<void>((ok) => window.listen(0, "127.0.0.1", ok));
    vi.stubGlobal("Worker", PageWorker);
    try {
      const res = await fetch(`http://127.0.0.1:${(window.address() as AddressInfo).port}/ipc/lesson_open`, { method: "POST" });
      const reply = await readOffThread(res, { text: "json", value: "document", packed: true, parts: true });
      const value = parsedReply(reply)?.value as { pagesToCome: number[]; document: { pages: { strokes: unknown[] }[] } };
      expect(value.pagesToCome).toHaveLength(11);
      expect(value.document.pages.slice(1).every((p) => p.strokes.length === 0)).toBe(true);
      const later = laterValue(value)!;
      if (end === "rest") held!.end(inParts([packFrame(rest!)]));
      else if (end === "ended") held!.end();
      else held!.socket!.destroy();
      // A reply cut short is refused, never taken as whole.
      if (end === "rest") expect(await later).toEqual(expected);
      else await expect(later).rejects.toThrow();
    } finally {
      vi.unstubAllGlobals();
      window.closeAllConnections();
      await new Promise<void>((ok) => window.close(() => ok()));
    }
  });

  it("asks the core for a lesson before the worker that reads it has started", async () => {
    const fromPage = await createHttpInvoker(ipc).invokeCommand("lesson_open", { id: "paged" });
    let release = () => {};
    PageWorker.startsAfter = new Promise<void>((ok) => (release = ok));
    const asked = new Promise<void>((ok) => (partsAsked = ok));
    // A page that has started no worker yet: the modules afresh.
    vi.resetModules();
    const fresh = await import("./transport");
    const { laterValue: freshLater } = await import("./offThreadPost");
    vi.stubGlobal("Worker", PageWorker);
    const made = PageWorker.made;
    try {
      const opening = fresh.createHttpInvoker(ipc).invokeCommand("lesson_open", { id: "paged" });
      await asked;
      // The core was asked while the one worker made for it is still starting.
      expect(PageWorker.made).toBe(made + 1);
      release();
      const fromWorker = (await opening) as { pagesToCome?: number[]; document: { pages: unknown[] } };
      expect(fromWorker.pagesToCome).toEqual(Array.from({ length: 11 }, (_, i) => i + 1));
      const later = (await freshLater(fromWorker)) as unknown[];
      const whole = { ...fromWorker, document: { ...fromWorker.document, pages: [fromWorker.document.pages[0], ...later] } };
      delete whole.pagesToCome;
      expect(JSON.stringify(whole)).toBe(JSON.stringify(fromPage));
    } finally {
      release();
      PageWorker.startsAfter = null;
      partsAsked = null;
      vi.unstubAllGlobals();
    }
  });

  it("hands a picked file of megabytes to the worker that sends it without a copy, every byte reaching the core", async () => {
    const file = Uint8Array.from({ length: 3 * 1024 * 1024 + 5 }, (_, i) => (i * 31 + 7) & 0xff);
    const expected = Buffer.from(file);
    vi.stubGlobal("Worker", PageWorker);
    const asked = workerRequests.length;
    try {
      await createIpcPorts(createHttpInvoker(config)).files.writePicked("tok", file);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(workerRequests.slice(asked)).toEqual([config.url + "file_write_picked"]);
    expect(last().headers["x-token"]).toBe("tok");
    expect(last().body.equals(expected)).toBe(true);
    // Its buffer went to the worker: the page copied none of it.
    expect(file.byteLength).toBe(0);
  });

  it("keeps other commands' replies on the page's thread", async () => {
    vi.stubGlobal("Worker", PageWorker);
    const asked = workerRequests.length;
    try {
      await expect(createHttpInvoker(ipc).invokeCommand("library_list", { id: "small" })).resolves.toEqual(JSON.parse(answers.small![2]));
      expect(workerRequests.length).toBe(asked);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
