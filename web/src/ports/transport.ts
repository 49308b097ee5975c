// The three call paths to the core. The host injects `window.__VELLORA_IPC__`
// before the page script runs; each command is a POST to url + command name
// carrying the per-run key. WebKit crashes reading Blob or FormData bodies,
// so raw bodies always travel as a Uint8Array.
import { parseJsonInSlices, SLICED_FROM } from "../base/jsonInSlices";
import { nextTask } from "../base/nextTask";
import { stringifyInSlices } from "../base/stringifyInSlices";
import type { TextPieces } from "../base/textPieces";
import { joinBytes, utf8InSlices, type ByteChunks } from "../base/utf8InSlices";
import { coreUnreachable, makeAppError, toAppError, type AppError } from "../errors/appError";
import {
  OFF_THREAD_BYTES,
  overHttp,
  parsedReply,
  postOffThread,
  readOffThread,
  sendsOffThread,
  startReplyWorker,
  streamsOffThread,
  worksOffThread,
  type InnerJson,
} from "./offThreadPost";
import { postInParts, sendsInParts } from "./partedPost";
import type { CallOptions } from "./types";

export interface IpcConfig {
  url: string;
  key: string;
}

declare global {
  interface Window {
    __VELLORA_IPC__?: IpcConfig;
  }
}

export type RawHeaders = Record<string, string>;

export interface Invoker {
  invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>, options?: CallOptions): Promise<T>;
  /**
   * A command whose body is these bytes. Byte chunks are the caller's to
   * give: their buffers may be moved away (offThreadPost.ts), one array is
   * left as it is. A file (a Blob) goes to a served core as it is, read by
   * the browser straight from the file; the window is given its bytes.
   */
  invokeRaw<T = unknown>(command: string, bytes: Uint8Array | ByteChunks | Blob, headers: RawHeaders): Promise<T>;
  invokeBytes(command: string, args?: Record<string, unknown>): Promise<Uint8Array>;
  /** Bytes of a part of a file, with the whole file's size when the core tells it. */
  invokePart(command: string, args: Record<string, unknown>): Promise<FilePart>;
  /** The most of a stored file one part asks for on this road, where it differs from the window's. */
  readPartBytes?: number;
}

/**
 * A stored file's part over HTTP. A browser takes a reply in as it comes,
 * so the window's reason for small parts does not hold there, while each
 * request costs the browser its own tens of milliseconds: a 72 MB picture
 * in parts of 1 MB came half as late again as in one reply, in parts of
 * 8 MB about as soon. Four in flight hold 32 MB besides the file.
 */
export const SERVED_READ_PART_BYTES = 8 << 20;

export interface FilePart {
  bytes: Uint8Array;
  /** The whole file's size; null from a core that answered without one (it read the file whole). */
  fileSize: number | null;
}

/** The whole file's size that a reply of one part names, or null when it names none. */
function fileSizeOf(res: Response): number | null {
  const text = res.headers.get("x-file-size");
  if (text === null || !/^\d+$/.test(text)) return null;
  const size = Number(text);
  return Number.isSafeInteger(size) ? size : null;
}

/** The host's bridge configuration, or null in a plain browser. */
export function hostIpcConfig(): IpcConfig | null {
  if (typeof window === "undefined") return null;
  const cfg = window.__VELLORA_IPC__;
  if (!cfg || typeof cfg.url !== "string" || typeof cfg.key !== "string") return null;
  return cfg;
}

export function isDesktop(): boolean {
  return hostIpcConfig() !== null;
}

/** A request's body: what fetch takes, or bytes in chunks (a large JSON body). */
type Body = BodyInit | ByteChunks;

type FetchFn = (
  input: string,
  init: { method: string; headers: Record<string, string>; body: Body; largeReply?: LargeReply },
) => Promise<Response>;

// Commands whose reply is a lesson's text, megabytes of it: fetched from the
// worker where there is one, so the page's thread never takes in the body:
// the worker parses it and hands over the value. lesson_open's reply holds
// the lesson as a JSON text in `json`: the worker reads that too, into
// `document` (LessonOpenResult), so the page never parses it. The worker
// asks the core for the lesson as that value (`headers`): the core then
// answers what the worker would have made of its usual reply, and the
// lesson's text is parsed once instead of as a string first and again.
// The worker asks for the lesson packed and in parts (`workerHeaders`): its
// points in binary, a third of the bytes, the numbers handed to the page as
// one moved buffer; the pages the board shows first come first, and the
// reply is answered with the others as shells while they are on their way
// (laterValue). The desktop window's road, where the page fetches, asks the
// same of the core and hands the reply to the worker to read.
interface LargeReply {
  inner?: InnerJson;
  headers?: Record<string, string>;
  workerHeaders?: Record<string, string>;
}
const LARGE_REPLY_COMMANDS = new Map<string, LargeReply>([
  [
    "lesson_open",
    {
      inner: { text: "json", value: "document", packed: true, parts: true },
      headers: { "x-lesson-form": "value" },
      workerHeaders: { "x-lesson-form": "parts" },
    },
  ],
  ["lesson_restore_prev", {}],
]);

const NOT_FOUND_REFUSAL = /^Command \S+ not found$/;

// WebKit decodes a reply's whole text in one task (a 10 MB lesson holds the
// window for over a second). Decoding it piece by piece as it arrives keeps
// every task short; a piece of megabytes (WebKit gathers what arrived while
// the page was busy) is decoded in slices, each in a task of its own. The
// text is the same as text() gives.
const DECODE_SLICE = 256 * 1024;

async function readText(res: Response): Promise<string> {
  if (!res.body) return res.text();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (let at = 0; at < value.length; at += DECODE_SLICE) {
      if (at > 0) await nextTask();
      pieces.push(decoder.decode(value.subarray(at, at + DECODE_SLICE), { stream: true }));
    }
  }
  pieces.push(decoder.decode());
  return pieces.join("");
}

async function readReply(res: Response): Promise<unknown> {
  // An error of the app comes with a failed status, or with 200 to a quiet call.
  if (res.headers.get("x-ipc-error") === "app") {
    // The error object, or its text: toAppError reads either, or falls back to E_IO.
    const parsed = parsedReply(res);
    throw toAppError(parsed ? parsed.value : await res.text());
  }
  if (res.ok) {
    const parsed = parsedReply(res);
    if (parsed) return parsed.value;
    const type = res.headers.get("content-type") ?? "";
    if (type.startsWith("application/octet-stream")) return res.arrayBuffer();
    const text = await readText(res);
    if (text === "") return undefined;
    return text.length >= SLICED_FROM ? parseJsonInSlices(text) : JSON.parse(text);
  }
  // Text refusals carry no error object. A command this core does not have
  // yet is a feature it lacks; bad arguments or a wrong key are I/O failures.
  if (NOT_FOUND_REFUSAL.test(await res.text())) throw makeAppError("E_UNSUPPORTED");
  throw makeAppError("E_IO");
}

/**
 * A call's failure as its caller gets it. The browser fails a request whose
 * connection drops, or whose reply is cut short, with a TypeError, and so
 * does the worker's road (offThreadPost.ts): that is the core out of reach,
 * not a file. Anything else is what toAppError makes of it.
 */
export function callFailure(error: unknown): AppError {
  return error instanceof TypeError ? coreUnreachable() : toAppError(error);
}

export function toBytes(value: unknown): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (value instanceof Uint8Array) return value;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw makeAppError("E_IO");
}

const defaultFetch: FetchFn = (input, init) => {
  const { method, headers, body, largeReply } = init;
  if (sendsOffThread(input, body)) return postOffThread(input, headers, body);
  if (largeReply?.inner && typeof body === "string" && streamsOffThread(input)) return fetchedForWorker(input, headers, body, largeReply);
  if (largeReply && typeof body === "string" && worksOffThread(input)) {
    return postOffThread(input, { ...headers, ...largeReply.headers, ...largeReply.workerHeaders }, body, true, largeReply.inner);
  }
  if (sendsInParts(input, body)) return postInParts((url, part) => fetch(url, part), input, headers, body);
  if (largeReply?.inner && typeof body === "string" && typeof Worker !== "undefined") return fetchedForWorker(input, headers, body, largeReply);
  // Read here, a lesson asked for as a value is parsed once too.
  const asked = largeReply?.headers ? { ...headers, ...largeReply.headers } : headers;
  // Chunks left to this road are few (at most one part to the desktop).
  return fetch(input, { method, headers: asked, body: Array.isArray(body) ? joinBytes(body as ByteChunks) : (body as BodyInit) });
};

// The page fetches the reply in the worker's form (packed, in parts) and the
// worker reads it, so the page neither decodes nor parses megabytes and the
// board has the first pages while the worker reads the rest: the desktop
// window's own road, where the worker cannot reach the core, and the served
// page's too, whose body goes to the worker as it arrives: its request then
// leaves before the worker has started. A reply in another form (the value
// form of a document the packed frame cannot carry, a refusal) is read here
// as any other.
async function fetchedForWorker(input: string, headers: Record<string, string>, body: string, largeReply: LargeReply): Promise<Response> {
  const asked = fetch(input, { method: "POST", headers: { ...headers, ...largeReply.headers, ...largeReply.workerHeaders }, body });
  // The worker starts (a hundred milliseconds and more on a busy machine) while the core answers.
  startReplyWorker();
  const res = await asked;
  const type = res.headers.get("content-type") ?? "";
  if (!res.ok || !largeReply.inner || !type.startsWith("application/octet-stream")) return res;
  return readOffThread(res, largeReply.inner, streamsOffThread(input));
}

/**
 * The failure of reading a file that is gone or changed since it was taken
 * (a dropped picture deleted before its upload), as the page's own reading
 * of it fails; null while it can still be read. The browser fails the
 * upload of such a file as it fails a request to a core out of reach.
 */
async function unreadableFile(file: Blob): Promise<AppError | null> {
  try {
    await file.slice(0, 1).arrayBuffer();
    return null;
  } catch (error) {
    return toAppError(error);
  }
}

export function createHttpInvoker(config: IpcConfig, fetchFn: FetchFn = defaultFetch): Invoker {
  async function send<T = unknown>(
    command: string,
    body: Body,
    headers: RawHeaders,
    read: (res: Response) => Promise<T> = readReply as (res: Response) => Promise<T>,
  ): Promise<T> {
    try {
      const res = await fetchFn(config.url + command, {
        method: "POST",
        headers: { ...headers, "x-vellora-key": config.key },
        body,
        largeReply: LARGE_REPLY_COMMANDS.get(command),
      });
      return await read(res);
    } catch (error) {
      throw callFailure(error);
    }
  }
  // A served core (vellora-cli serve), not the desktop window's own scheme.
  const served = overHttp(config.url);
  const asBytes = (result: unknown): Uint8Array => {
    try {
      return toBytes(result);
    } catch (error) {
      throw toAppError(error);
    }
  };
  // Arguments of megabytes (a lesson's text) are written and encoded in
  // slices and sent as bytes, which leave the page's thread: from a worker,
  // or in parts to the desktop. Handing fetch a 10 MB string holds the window
  // for a second; so does any step that copies the whole text at once, so it
  // stays in pieces all the way.
  const json = async (args: Record<string, unknown> | undefined): Promise<Body> => {
    const text = (await stringifyInSlices(args ?? {})) as TextPieces;
    return text.length >= OFF_THREAD_BYTES ? utf8InSlices(text) : text.toString();
  };
  return {
    invokeCommand: <T>(command: string, args?: Record<string, unknown>, options?: CallOptions) =>
      json(args).then((body) =>
        send(command, body, { "content-type": "application/json", ...(options?.quiet ? { "x-ipc-quiet": "1" } : {}) }),
      ) as Promise<T>,
    invokeRaw: async <T>(command: string, given: Uint8Array | ByteChunks | Blob, headers: RawHeaders) => {
      // The window's scheme takes bytes, in parts where large (partedPost.ts).
      const bytes = given instanceof Blob && !served ? new Uint8Array(await given.arrayBuffer()) : given;
      try {
        return (await send(command, bytes instanceof Uint8Array || bytes instanceof Blob ? (bytes as unknown as BodyInit) : bytes, {
          ...headers,
          "content-type": "application/octet-stream",
        })) as T;
      } catch (error) {
        throw bytes instanceof Blob ? ((await unreadableFile(bytes)) ?? error) : error;
      }
    },
    invokeBytes: async (command: string, args?: Record<string, unknown>) =>
      asBytes(await send(command, await json(args), { "content-type": "application/json" })),
    readPartBytes: served ? SERVED_READ_PART_BYTES : undefined,
    invokePart: async (command: string, args: Record<string, unknown>) =>
      send(command, await json(args), { "content-type": "application/json" }, async (res) => ({
        bytes: asBytes(await readReply(res)),
        fileSize: fileSizeOf(res),
      })),
  };
}
