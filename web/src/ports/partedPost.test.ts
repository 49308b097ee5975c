// Large bodies in parts, against a real server on 127.0.0.1 that joins them
// as the desktop host does.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PART_BYTES, postInParts, sendsInParts } from "./partedPost";

interface Part {
  command: string;
  headers: IncomingMessage["headers"];
  body: Buffer;
}

let server: Server;
let base: string;
let parts: Part[] = [];
// Which part of a body the server refuses, as the host refuses a wrong key.
let refuse = -1;

beforeAll(async () => {
  const joined = new Map<string, Buffer[]>();
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      parts.push({ command: req.url!.replace("/ipc/", ""), headers: req.headers, body });
      const [index, count] = String(req.headers["x-vellora-part"]).split("/").map(Number);
      if (index === refuse) {
        res.writeHead(403, { "content-type": "text/plain", "x-ipc-error": "text" }).end("Forbidden");
        return;
      }
      const upload = String(req.headers["x-vellora-upload"]);
      joined.set(upload, [...(joined.get(upload) ?? []), body]);
      if (index < count - 1) {
        res.writeHead(204).end();
        return;
      }
      const whole = Buffer.concat(joined.get(upload)!);
      joined.delete(upload);
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ bytes: whole.length, first: whole[0], last: whole[whole.length - 1] }));
    });
  });
  // Kept-alive connections stay open: a server that drops an idle one as
  // fetch sends its next POST on it fails that POST (fetch retries no POST),
  // and on a loaded machine the two sides' clocks can meet there.
  server.keepAliveTimeout = 0;
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/ipc/`;
});

afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

const send = (url: string, init: RequestInit) => fetch(url, init);

function bytes(length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (i * 31 + 7) & 0xff;
  return out;
}

describe("bodies in parts", () => {
  it.each([
    ["a body over one part to the desktop scheme", "ipc://localhost/asset_put", bytes(PART_BYTES + 1), true],
    ["a body of exactly one part", "ipc://localhost/asset_put", bytes(PART_BYTES), false],
    ["a large body to a served core (sent from the worker)", "http://127.0.0.1:9/ipc/asset_put", bytes(PART_BYTES + 1), false],
    ["a JSON body", "ipc://localhost/lesson_save", "x".repeat(PART_BYTES + 1), false],
  ] as const)("%s: in parts %s", (_what, url, body, expected) => {
    expect(sendsInParts(url, body)).toBe(expected);
  });

  it.each([
    ["two and a half parts", Math.floor(2.5 * PART_BYTES), [PART_BYTES, PART_BYTES, PART_BYTES / 2]],
    ["one byte over a part", PART_BYTES + 1, [PART_BYTES, 1]],
    ["whole parts only", 2 * PART_BYTES, [PART_BYTES, PART_BYTES]],
  ])("sends %s in order with the caller's headers and answers with the last reply", async (_what, size, sizes) => {
    parts = [];
    refuse = -1;
    const body = bytes(size);
    const headers = { "x-vellora-key": "k1", "x-lesson-id": "les_1", "x-ext": "pdf", "content-type": "application/octet-stream" };
    const res = await postInParts(send, base + "asset_put", headers, body);
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ bytes: size, first: body[0], last: body[size - 1] });
    expect(parts.map((p) => p.body.length)).toEqual(sizes);
    expect(Buffer.concat(parts.map((p) => p.body)).equals(Buffer.from(body))).toBe(true);
    expect(parts.map((p) => p.headers["x-vellora-part"])).toEqual(sizes.map((_s, i) => `${i}/${sizes.length}`));
    expect(new Set(parts.map((p) => p.headers["x-vellora-upload"])).size).toBe(1);
    for (const part of parts) expect(part.headers).toMatchObject({ ...headers, "x-vellora-key": "k1" });
    expect(parts.every((p) => p.command === "asset_put")).toBe(true);
  });

  // Chunks of a body as the encoder leaves them, in sizes that straddle the parts.
  const chunked = (body: Uint8Array, sizes: number[]) => {
    const chunks: Uint8Array<ArrayBuffer>[] = [];
    for (let at = 0, i = 0; at < body.length; i++) {
      const size = sizes[i % sizes.length];
      chunks.push(body.slice(at, at + size));
      at += size;
    }
    return chunks;
  };
  it.each([
    ["chunks smaller than a part", Math.floor(2.5 * PART_BYTES), [700_001, 3, 524_288]],
    ["chunks larger than a part", 3 * PART_BYTES + 5, [PART_BYTES + 17]],
    ["one chunk per part", 2 * PART_BYTES, [PART_BYTES]],
    ["a lone chunk (a file handed over whole)", 2 * PART_BYTES + 9, [2 * PART_BYTES + 9]],
  ])("sends a body of %s as the same parts as its bytes whole", async (_what, size, chunkSizes) => {
    refuse = -1;
    const body = bytes(size);
    const sent: Buffer[][] = [];
    for (const given of [body, chunked(body, chunkSizes)]) {
      parts = [];
      expect(sendsInParts(base.replace(/^http/, "ipc"), given)).toBe(true);
      const res = await postInParts(send, base + "asset_put", { "x-vellora-key": "k1" }, given);
      expect(await res.json()).toEqual({ bytes: size, first: body[0], last: body[size - 1] });
      sent.push(parts.map((p) => p.body));
    }
    expect(sent[1].map((b) => b.length)).toEqual(sent[0].map((b) => b.length));
    expect(Buffer.concat(sent[1]).equals(Buffer.from(body))).toBe(true);
  });

  it("gives each body its own name", async () => {
    parts = [];
    refuse = -1;
    await postInParts(send, base + "asset_put", {}, bytes(PART_BYTES + 1));
    await postInParts(send, base + "asset_put", {}, bytes(PART_BYTES + 1));
    expect(new Set(parts.map((p) => p.headers["x-vellora-upload"])).size).toBe(2);
  });

  it.each([
    ["the first part", 0, 1],
    ["a middle part", 1, 2],
  ])("stops at a refused part (%s) and answers with its refusal", async (_what, refused, sent) => {
    parts = [];
    refuse = refused;
    const res = await postInParts(send, base + "asset_put", { "x-vellora-key": "k1" }, bytes(3 * PART_BYTES));
    expect(res.status).toBe(403);
    expect(await res.text()).toBe("Forbidden");
    expect(parts.length).toBe(sent);
    refuse = -1;
  });
});
