// Large request bodies travel from a worker. Handing tens of megabytes to
// fetch on the page's own thread holds the window for seconds in Chromium
// (the 39 MB of a long PDF export: 7 s); from a worker the window never
// waits, and the bytes are moved there, not copied twice. Large replies (a
// lesson's text) are fetched there too: Chromium takes in a body of
// megabytes on the fetching thread in tasks of 50-90 ms and more; the
// worker moves the whole reply back as one buffer, not copied. A large
// reply asked for as JSON is read and parsed there as well: the page then
// gets the value (a lesson's text, one string) without decoding the bytes
// and unescaping that string in slices on its own thread. A JSON text inside
// the reply (a lesson's) is parsed there too, and the value comes back in
// parts, each rebuilt on the page in a task of its own.
import { nextTask } from "../base/nextTask";
import { cutIntoParts, ValueAssembler, type ValueRun } from "../base/valueInParts";
import { fillPackedPointsInTurns, readPackedFrame } from "../base/packedPoints";
import type { ByteChunks } from "../base/utf8InSlices";
import { WorkerPool } from "../base/workerPool";

/** Bodies from this size on are sent from the worker. */
export const OFF_THREAD_BYTES = 64 * 1024;

// Copying tens of megabytes into fresh memory in one go holds the window too
// (0.36 s for the 69 MB of a long export on a busy machine); a slice of this
// size is copied per turn of the window.
const COPY_SLICE_BYTES = 8 * 1024 * 1024;

// How many values (numbers, strings, containers) a part of a parsed reply
// holds: about 300 KB of a lesson's text, rebuilt in well under 50 ms.
const PART_VALUES = 32 * 1024;
// Deeper values go back as bytes, which the page reads its own way: no
// document nests anywhere near this, and a structured clone of a few
// thousand levels overflows the stack.
const PART_MAX_DEPTH = 256;

/** A JSON text in a reply's field `text`, parsed in the worker into its field `value`. */
export interface InnerJson {
  text: string;
  value: string;
  /** The reply may come as a packed frame (base/packedPoints.ts), bytes standing for the value. */
  packed?: boolean;
  /**
   * The reply may come in parts, each a u32 length and a packed frame: the
   * first is the reply, which names in `pagesToCome` the pages it holds as
   * shells; the one after it, those pages whole. The reply is answered as
   * soon as its first part is in, and the pages follow (laterValue).
   */
  parts?: boolean;
}

// The body comes as buffers in order, joined here, off the page's thread.
const WORKER_SOURCE = `const cutIntoParts = ${cutIntoParts.toString()};
const readPackedFrame = ${readPackedFrame.toString()};
// The chunks the page posts (pumpToPort) as a stream, which fails where the page's did.
const fromPort = (port) =>
  new ReadableStream({
    start(controller) {
      port.onmessage = ({ data }) => {
        if (data.chunk) return controller.enqueue(new Uint8Array(data.chunk));
        port.close();
        if (data.done) controller.close();
        else controller.error(new TypeError(data.error));
      };
    },
  });
onmessage = async (event) => {
  const { id, url, headers, body, json, inner, answer } = event.data;
  try {
    let bytes = new Uint8Array(body[0] ?? 0);
    if (body.length > 1) {
      bytes = new Uint8Array(body.reduce((sum, b) => sum + b.byteLength, 0));
      let at = 0;
      for (const b of body) {
        bytes.set(new Uint8Array(b), at);
        at += b.byteLength;
      }
    }
    // A reply the page fetched itself comes whole, or as the page reads it
    // (a port giving its chunks as they arrive), to be read as a fetched one.
    const res = answer
      ? new Response(answer.body instanceof ArrayBuffer ? answer.body : fromPort(answer.body), { status: answer.status, headers: answer.headers })
      : await fetch(url, { method: "POST", headers, body: bytes });
    const type = res.headers.get("content-type") ?? "";
    const jsonHeaders = () => [...res.headers].filter(([name]) => name !== "content-type").concat([["content-type", "application/json"]]);
    // A packed frame's value: the text goes as parts like any value, and the
    // numbers follow the root as one moved buffer.
    // Whether the first part named pages to come that have not come yet.
    let awaited = false;
    const postFrame = (buffer, first) => {
      const frame = readPackedFrame(buffer);
      const value = JSON.parse(frame.text);
      const parts = cutIntoParts(value, ${PART_VALUES}, ${PART_MAX_DEPTH});
      if (!parts) throw new RangeError("packed reply nested too deep");
      const [root, ...runs] = parts;
      const packed = { values: frame.values, starts: frame.starts };
      const moved = [frame.values.buffer, frame.starts.buffer];
      if (first) {
        const more = value !== null && typeof value === "object" && Array.isArray(value.pagesToCome);
        awaited = more;
        postMessage({ id, status: res.status, headers: jsonHeaders(), parsed: { value: root }, parts: runs.length, packed, more }, moved);
      } else {
        awaited = false;
        postMessage({ id, later: { value: root }, parts: runs.length, packed }, moved);
      }
      for (const run of runs) postMessage({ id, run });
    };
    if (json && res.ok && inner && inner.parts && type.startsWith("application/octet-stream") && res.body) {
      // Each part is handed on as soon as it is in, while the next arrives.
      const reader = res.body.getReader();
      let held = new Uint8Array(Number(res.headers.get("content-length")) || 1 << 20);
      let filled = 0;
      let from = 0;
      let first = true;
      for (;;) {
        const { done, value } = await reader.read();
        if (value) {
          if (filled + value.length > held.length) {
            const grown = new Uint8Array(Math.max(held.length * 2, filled + value.length));
            grown.set(held.subarray(0, filled));
            held = grown;
          }
          held.set(value, filled);
          filled += value.length;
        }
        while (filled - from >= 4) {
          const size = new DataView(held.buffer, from, 4).getUint32(0, true);
          if (filled - from - 4 < size) break;
          postFrame(held.slice(from + 4, from + 4 + size).buffer, first);
          first = false;
          from += 4 + size;
        }
        if (done) break;
      }
      // Cut short, it fails as a dropped connection fails a fetch.
      if (from !== filled || first || awaited) throw new TypeError("reply in parts cut short");
      return;
    }
    const payload = await res.arrayBuffer();
    if (json && res.ok && inner && inner.packed && type.startsWith("application/octet-stream")) {
      postFrame(payload, true);
      return;
    }
    if (json && res.ok && !type.startsWith("application/octet-stream")) {
      // A text JSON.parse refuses goes back as bytes, for the page to fail on as it would.
      let parsed = null;
      try {
        const text = new TextDecoder().decode(payload);
        parsed = { value: text === "" ? undefined : JSON.parse(text) };
      } catch {}
      if (parsed) {
        const value = parsed.value;
        // A core that answered the value itself (asked by a header) left its text empty.
        if (inner && value && typeof value[inner.text] === "string" && !(inner.value in value)) {
          // A text JSON.parse refuses stays text, for the page to fail on as it would.
          try {
            value[inner.value] = JSON.parse(value[inner.text]);
            value[inner.text] = "";
          } catch {}
        }
        const parts = cutIntoParts(value, ${PART_VALUES}, ${PART_MAX_DEPTH});
        if (parts) {
          const [root, ...runs] = parts;
          postMessage({ id, status: res.status, headers: [...res.headers], parsed: { value: root }, parts: runs.length });
          for (const run of runs) postMessage({ id, run });
          return;
        }
      }
    }
    postMessage({ id, status: res.status, headers: [...res.headers], payload }, [payload]);
  } catch (error) {
    // A TypeError is the connection's (fetch's own, or a reply cut short).
    postMessage({ id, error: String(error), lost: error instanceof TypeError });
  }
};`;

interface Reply {
  id: number;
  status?: number;
  headers?: [string, string][];
  payload?: ArrayBuffer;
  parsed?: { value: unknown };
  // How many runs of the parsed value follow, each in a message of its own.
  parts?: number;
  run?: ValueRun;
  // The numbers of a packed reply, put back into the value once it is whole.
  packed?: { values: Float64Array; starts: Uint32Array };
  // A part of the reply follows the value (InnerJson.parts), starting with `later`.
  more?: boolean;
  later?: { value: unknown };
  error?: string;
  // The error is the connection's, not the reply's.
  lost?: boolean;
}

// Replies the worker has already parsed: their value, by the Response that stands for them.
const parsedReplies = new WeakMap<Response, { value: unknown }>();

/** The value of a reply the worker read as JSON (postOffThread with `json`), or undefined. */
export function parsedReply(res: Response): { value: unknown } | undefined {
  return parsedReplies.get(res);
}

// The later part of a reply in parts, by the reply's value.
const laterValues = new WeakMap<object, Promise<unknown>>();

// How long the later part waits at most for the frames that show the first:
// a page that draws none (hidden, or its frames held up) waits no longer.
const SHOWING_WAIT_MS = 300;
// How long the page takes held messages in one go before it gives a turn.
const HELD_SLICE_MS = 12;

/** Resolves once the page has drawn twice (the frame that takes in a reply and the one that shows it). */
function afterShowing(): Promise<void> {
  return new Promise((done) => {
    if (typeof requestAnimationFrame === "undefined" || typeof document === "undefined" || document.hidden) return done();
    const timer = setTimeout(done, SHOWING_WAIT_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        done();
      }),
    );
  });
}

/** The value of the part that follows a reply read in parts (InnerJson.parts), or undefined where none follows. */
export function laterValue(value: unknown): Promise<unknown> | undefined {
  return value !== null && typeof value === "object" ? laterValues.get(value) : undefined;
}

interface Upload {
  url: string;
  headers: Record<string, string>;
  body: ArrayBuffer[];
  json: boolean;
  inner?: InnerJson;
  // A reply already fetched on the page, read in the worker in place of a
  // fetch: its bytes, or a port that gives them as they arrive.
  answer?: { status: number; headers: [string, string][]; body: ArrayBuffer | MessagePort };
}

// A worker that dies fails the requests it held, as a dropped connection
// fails a fetch (see base/workerPool.ts); the next request starts a new one.
let uploads: WorkerPool<Upload, Reply> | null = null;

function uploader(): WorkerPool<Upload, Reply> {
  if (uploads?.open) return uploads;
  const url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));
  try {
    uploads = WorkerPool.open<Upload, Reply>(() => new Worker(url));
  } finally {
    URL.revokeObjectURL(url);
  }
  if (!uploads) throw new TypeError("no worker to send the request from");
  return uploads;
}

/**
 * Whether a body goes by the worker: large enough, a browser with workers,
 * and an http(s) core (`vellora-cli serve`). The desktop's ipc: scheme gains
 * nothing from a worker (WebKit runs a worker's loads through the page's
 * thread); large bodies go there in parts instead (partedPost.ts).
 */
export function sendsOffThread(url: string, body: unknown): body is Uint8Array | ByteChunks {
  // Bytes that copyOut would copy in one task anyway (a pasted or dropped
  // picture) go from the page: a worker started for them costs the page no
  // less and the picture its start, up to seconds on a busy machine.
  if (body instanceof Uint8Array && body.byteLength <= COPY_SLICE_BYTES) return false;
  return bytesIn(body) >= OFF_THREAD_BYTES && worksOffThread(url);
}

/** Whether a request to `url` can go by the worker: a browser with workers and an http(s) core. */
export function worksOffThread(url: string): boolean {
  return typeof Worker !== "undefined" && overHttp(url);
}

/** Whether `url` goes over HTTP (`vellora-cli serve`), not to the desktop window's own scheme. */
export function overHttp(url: string): boolean {
  return /^https?:/i.test(absolute(url));
}

/** How many bytes a body of bytes or of byte chunks holds; -1 for any other body. */
export function bytesIn(body: unknown): number {
  if (body instanceof Uint8Array) return body.byteLength;
  if (!Array.isArray(body) || !body.every((chunk) => chunk instanceof Uint8Array)) return -1;
  return (body as ByteChunks).reduce((sum, chunk) => sum + chunk.byteLength, 0);
}

// The served page names its core relatively ("/ipc/"); the worker, born from a blob, has no such base.
const absolute = (url: string) => (typeof location === "undefined" ? url : new URL(url, location.href).href);

/** A copy of just these bytes, made a slice per task. */
async function copyOut(body: Uint8Array): Promise<ArrayBuffer> {
  const copy = new Uint8Array(body.byteLength);
  for (let at = 0; at < body.byteLength; at += COPY_SLICE_BYTES) {
    if (at > 0) await nextTask();
    copy.set(body.subarray(at, at + COPY_SLICE_BYTES), at);
  }
  return copy.buffer;
}

// Chunks are moved to the worker as they are (the encoder's chunks, an
// export's file: each its whole buffer); a chunk that views part of a
// buffer is copied out.
const movable = (chunk: Uint8Array<ArrayBuffer>): ArrayBuffer | Promise<ArrayBuffer> =>
  chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength ? chunk.buffer : copyOut(chunk);

async function movableBuffers(chunks: ByteChunks): Promise<ArrayBuffer[]> {
  const buffers: ArrayBuffer[] = [];
  for (const chunk of chunks) buffers.push(await movable(chunk));
  return buffers;
}

// The reply's bytes as the one chunk of a stream, as they are: a Response
// made of the buffer itself copies it and reads it back in one task (100-150
// ms for a 10 MB lesson); the reader slices this chunk in tasks of its own.
const wholeBody = (payload: ArrayBuffer) =>
  new ReadableStream<Uint8Array>({
    start(controller) {
      if (payload.byteLength > 0) controller.enqueue(new Uint8Array(payload));
      controller.close();
    },
  });

/**
 * POSTs `body` from the worker; answers as fetch would. Of one byte array a
 * copy is moved to the worker and the caller's buffer stays as it is; byte
 * chunks are the caller's to give: their buffers are moved. A text body is
 * sent as its UTF-8 bytes. With `json`, a successful reply that is not bytes
 * is parsed in the worker and its value is had through parsedReply; with
 * `inner` too, the JSON text the value holds is parsed there as well.
 */
export async function postOffThread(
  url: string,
  headers: Record<string, string>,
  body: Uint8Array | ByteChunks | string,
  json = false,
  inner?: InnerJson,
): Promise<Response> {
  const buffers =
    typeof body === "string"
      ? [new TextEncoder().encode(body).buffer]
      : body instanceof Uint8Array
        ? [await copyOut(body)]
        : await movableBuffers(body);
  return throughWorker({ url: absolute(url), headers, body: buffers, json, inner }, [...new Set(buffers)]);
}

/**
 * A reply fetched on the page, read in the worker as postOffThread reads
 * the one it fetches there (`json` and `inner`): where the worker cannot
 * reach the core (the desktop's ipc: scheme, whose loads WebKit runs on the
 * page's thread from a worker too), or where the request should leave at
 * once rather than after the worker has started (tens of milliseconds, and
 * more on a busy machine), decoding and parsing still leave the page's
 * thread. With `streamed` (always for a reply in parts) its bytes go to the
 * worker as they arrive, so the first part is read there while the core
 * still makes the rest; otherwise they are read on the page and moved.
 * Either way they are moved, not copied: a stream moved whole is copied
 * across piece by piece, in tasks of the page's that add up to a hundred
 * milliseconds for a 4 MB lesson.
 */
export async function readOffThread(res: Response, inner: InnerJson, streamed = false): Promise<Response> {
  const headers = [...res.headers];
  if ((streamed || inner.parts === true) && res.body && typeof MessageChannel !== "undefined") {
    const { port1, port2 } = new MessageChannel();
    let shown = () => {};
    const firstShown = new Promise<void>((done) => (shown = done));
    void pumpToPort(res.body.getReader(), port1, inner.parts === true ? firstShown : null);
    const answer = { status: res.status, headers, body: port2 };
    const read = throughWorker({ url: "", headers: {}, body: [], json: true, inner, answer }, [port2], shown);
    read.catch(shown);
    return read;
  }
  const body = await res.arrayBuffer();
  return throughWorker({ url: "", headers: {}, body: [], json: true, inner, answer: { status: res.status, headers, body } }, [body]);
}

/**
 * Posts each piece of the body as it arrives, moved, then its end, or how it
 * failed: a reply cut short stays cut short on the worker's side. Reading
 * megabytes of a body holds the page's thread (the browser takes them in on
 * the reading thread), so a reply in parts is read past its first part only
 * once that part has been shown (`firstShown`): its later pages wait for
 * that anyway.
 */
async function pumpToPort(reader: ReadableStreamDefaultReader<Uint8Array>, port: MessagePort, firstShown: Promise<void> | null): Promise<void> {
  try {
    let sent = 0;
    let head = new Uint8Array(0);
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (firstShown && head.length < 4) head = Uint8Array.from([...head, ...value.subarray(0, 4 - head.length)]);
      const chunk = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength ? value.buffer : value.slice().buffer;
      port.postMessage({ chunk }, [chunk as ArrayBuffer]);
      sent += chunk.byteLength;
      if (firstShown && head.length === 4 && sent >= 4 + new DataView(head.buffer).getUint32(0, true)) {
        await firstShown;
        firstShown = null;
      }
    }
    port.postMessage({ done: true });
  } catch (error) {
    port.postMessage({ error: String(error) });
  }
  // The worker closes the pair once it has the last message: closed here,
  // messages still on their way could be lost.
}

/** Whether replies can be fetched on the page and read in the worker as they arrive (readOffThread). */
export function streamsOffThread(url: string): boolean {
  return worksOffThread(url) && typeof MessageChannel !== "undefined";
}

/** Starts the worker that reads large replies, so that it is ready when one comes. */
export function startReplyWorker(): void {
  uploader();
}

/** `shown`: told once a reply in parts has had its first part shown, or where none follows it. */
function throughWorker(upload: Upload, moved: Transferable[], shown: () => void = () => {}): Promise<Response> {
  return new Promise((resolve, reject) => {
    // The value being rebuilt: the reply's, then the later part's.
    let assembling: { value: ValueAssembler; left: number; packed: Reply["packed"]; done: (value: unknown) => void } | null = null;
    let later: { resolve: (value: unknown) => void; reject: (error: unknown) => void } | null = null;
    let answered = false;
    // Whether the messages still to come are the reply's own (not the later part's).
    let inFirst = true;
    const receivedFirst = () => {
      inFirst = false;
      if (later) held = [];
    };
    const fail = (error: unknown) => {
      if (answered) later?.reject(error);
      else reject(error);
    };
    const filled = (value: unknown, packed: Reply["packed"]) =>
      packed ? fillPackedPointsInTurns(value, packed.values, packed.starts, nextTask) : Promise.resolve(value);
    // A value arrived whole: its numbers put back, then handed on.
    const whole = (value: unknown, packed: Reply["packed"], done: (value: unknown) => void) =>
      filled(value, packed).then(done, (error) => fail(new Error(String(error))));
    const start = (root: unknown, parts: number | undefined, packed: Reply["packed"], done: (value: unknown) => void) => {
      if (parts) assembling = { value: new ValueAssembler(root), left: parts, packed, done };
      else void whole(root, packed, done);
    };
    const take = (reply: Reply) => {
      if (assembling && reply.run) {
        const a = assembling;
        a.value.add(reply.run);
        if (--a.left === 0) {
          assembling = null;
          if (inFirst) receivedFirst();
          void whole(a.value.value, a.packed, a.done);
        }
      } else if (reply.later) {
        start(reply.later.value, reply.parts, reply.packed, (value) => {
          later?.resolve(value);
        });
      } else if (reply.error !== undefined || reply.status === undefined) {
        // Only the connection's failure stays a TypeError, as fetch gives it (transport.ts).
        fail(reply.lost ? new TypeError(reply.error) : new Error(reply.error ?? "upload failed"));
      } else {
        const res = new Response(reply.payload ? wholeBody(reply.payload) : null, { status: reply.status, headers: reply.headers });
        if (!reply.parsed) {
          resolve(res);
          return;
        }
        // The later part's promise exists from here, whichever part is rebuilt first.
        let laterPart: Promise<unknown> | null = null;
        if (reply.more === true) {
          laterPart = new Promise((ok, no) => (later = { resolve: ok, reject: no }));
          laterPart.catch(() => undefined);
        }
        start(reply.parsed.value, reply.parts, reply.packed, (value) => {
          if (laterPart && value !== null && typeof value === "object") {
            laterValues.set(value, laterPart);
            void release();
          } else shown();
          parsedReplies.set(res, { value });
          answered = true;
          resolve(res);
        });
        if (!reply.parts) receivedFirst();
      }
    };
    // The later part waits until the first has been shown: its messages are
    // held from the end of the first part's, then taken a task each once the
    // board has had its frames, so that they never stand before the first
    // page's drawing on the page's thread.
    let held: Reply[] | null = null;
    const release = async () => {
      await afterShowing();
      shown();
      let turn = performance.now();
      while (held && held.length > 0) {
        take(held.shift()!);
        // Messages are taken together up to a slice of a task: a turn given
        // after each one costs more than the message on a busy machine.
        if (held.length > 0 && performance.now() - turn >= HELD_SLICE_MS) {
          await nextTask();
          turn = performance.now();
        }
      }
      held = null;
    };
    // Whether a message is the request's last, known as it arrives (it may
    // be held and taken later): the pool lets the request go on it.
    let runsLeft = 0;
    let laterToCome = false;
    const isLast = (reply: Reply): boolean => {
      if (reply.run) return --runsLeft <= 0 && !laterToCome;
      if (reply.later) {
        laterToCome = false;
        runsLeft = reply.parts ?? 0;
        return runsLeft === 0;
      }
      if (reply.error !== undefined || reply.status === undefined || !reply.parsed) return true;
      runsLeft = reply.parts ?? 0;
      laterToCome = reply.more === true;
      return runsLeft === 0 && !laterToCome;
    };
    uploader().send(upload, moved, {
      reply: (reply) => {
        const last = isLast(reply);
        if (held) held.push(reply);
        else take(reply);
        return last;
      },
      lost: (error) => fail(new TypeError(error.message)),
    });
  });
}
