// A drawn PDF page's PNG. Chromium encodes a canvas's toBlob on the page's
// own thread, in its idle time: for a 60-page PDF that is as much time again
// as the drawing, and none of it can run beside the drawing of the next
// page. A worker encodes the same pixels while the next page is drawn, once
// a small probe picture has shown that its encoder gives toBlob's bytes in
// this browser; otherwise, or where there is no worker able to, toBlob does it.
import { WorkerPool } from "../base/workerPool";

export interface PngRequest {
  bitmap: ImageBitmap;
}

export interface PngReply {
  id: number;
  png: ArrayBuffer | null;
}

type Encoders<Request extends object> = WorkerPool<Request, PngReply>;

// A worker that cannot start (or dies) answers nothing: what it holds and
// everything after goes to toBlob (see base/workerPool.ts).
let encoderPool: Encoders<PngRequest> | null | undefined;
let trusted: Promise<boolean> | undefined;

function encoder(): Encoders<PngRequest> | null {
  if (encoderPool !== undefined) return encoderPool?.open ? encoderPool : null;
  encoderPool = null;
  if (typeof OffscreenCanvas === "undefined" || typeof createImageBitmap === "undefined") return null;
  encoderPool = WorkerPool.open(() => new Worker(new URL("./pngWorker.ts", import.meta.url), { type: "module" }));
  return encoderPool;
}

/** The PNG a pool's worker answered, or null where it answered none. */
const pngOf = (reply: PngReply | null): Uint8Array | null => (reply?.png ? new Uint8Array(reply.png) : null);

function toBlobPng(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  return new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png")).then(async (blob) =>
    blob ? new Uint8Array(await blob.arrayBuffer()) : null,
  );
}

/** The canvas's pixels taken now and sent to the worker; null when they cannot be taken. */
async function workerPngLater(pool: Encoders<PngRequest>, canvas: HTMLCanvasElement): Promise<{ png: Promise<Uint8Array | null> } | null> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(canvas);
  } catch {
    return null;
  }
  return { png: pool.tryRequest({ bitmap }, [bitmap]).then(pngOf) };
}

async function workerPng(pool: Encoders<PngRequest>, canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  return (await (await workerPngLater(pool, canvas))?.png) ?? null;
}

/** Whether the worker encodes a picture with flat colour, a gradient and see-through ink to toBlob's very bytes. */
function probe(pool: Encoders<PngRequest>): Promise<boolean> {
  trusted ??= (async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 67;
    canvas.height = 41;
    const context = canvas.getContext("2d");
    if (!context) return false;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, 67, 41);
    const gradient = context.createLinearGradient(0, 0, 67, 41);
    gradient.addColorStop(0, "#1d4ed8");
    gradient.addColorStop(1, "#f59e0b");
    context.fillStyle = gradient;
    context.fillRect(4, 4, 40, 30);
    context.fillStyle = "rgba(15, 23, 42, 0.5)";
    context.fillRect(30, 12, 33, 25);
    const [theirs, ours] = await Promise.all([workerPng(pool, canvas), toBlobPng(canvas)]);
    const same = !!theirs && !!ours && theirs.length === ours.length && theirs.every((b, i) => b === ours[i]);
    if (!same) pool.close();
    return same;
  })();
  return trusted;
}

/**
 * The canvas's picture as PNG bytes, or null when the browser cannot encode
 * it (too large). The canvas is to be left as it is until this settles.
 */
export async function canvasPng(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  const pool = encoder();
  const png = pool && (await probe(pool)) ? await workerPng(pool, canvas) : null;
  return png ?? toBlobPng(canvas);
}

/**
 * The canvas's PNG as toBlob writes it, by the worker, its pixels taken
 * before this settles: the canvas may be drawn on again from then. Null
 * where no worker gives toBlob's bytes; the inner promise answers null when
 * the worker could not encode. toBlob itself waits for the page's idle time,
 * which a page busy drawing has none of: when it is not in front nothing
 * else makes it wait, and each page waited a second or more.
 */
export async function canvasPngLater(canvas: HTMLCanvasElement): Promise<{ png: Promise<Uint8Array | null> } | null> {
  const pool = encoder();
  return pool && (await probe(pool)) ? workerPngLater(pool, canvas) : null;
}

export interface OpaquePngRequest {
  pixels: ArrayBuffer;
  width: number;
  height: number;
}

export type OpaquePngReply = PngReply;

// Two encoders: a page takes about as long to encode as to draw, so while
// one page is drawn the two before it are encoded. What a stopped encoder
// held, and every later picture, goes by toBlob.
const OPAQUE_ENCODERS = 2;

let opaqueEncoders: Encoders<OpaquePngRequest> | null | undefined;

function opaquePool(): Encoders<OpaquePngRequest> | null {
  if (opaqueEncoders !== undefined) return opaqueEncoders?.open ? opaqueEncoders : null;
  opaqueEncoders = null;
  if (typeof CompressionStream === "undefined") return null;
  opaqueEncoders = WorkerPool.open(
    () => new Worker(new URL("./opaquePngWorker.ts", import.meta.url), { type: "module" }),
    OPAQUE_ENCODERS,
  );
  return opaqueEncoders;
}

let rgbProbe: Promise<boolean> | undefined;

/**
 * Whether toBlob should encode an opaque canvas: where it writes RGB
 * (Chromium's native encoder, faster than any script). WebKit writes RGBA,
 * which a PDF cannot take as it is.
 */
export async function toBlobSuitsOpaque(): Promise<boolean> {
  rgbProbe ??= new Promise<boolean>((resolve) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 2;
    const context = canvas.getContext("2d", { alpha: false });
    if (!context) return resolve(false);
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, 2, 2);
    canvas.toBlob(async (blob) => resolve(!!blob && new Uint8Array(await blob.arrayBuffer())[25] === 2), "image/png");
  });
  return rgbProbe;
}

/**
 * The PNG of an opaque canvas, encoded by a worker as RGB, which a PDF takes
 * as it is in every browser (WebKit's toBlob writes RGBA, and on the page's
 * thread). The pixels are read at once: the canvas may be drawn on again as
 * soon as this returns. Null where there is no such worker; the promise
 * answers null when the worker could not encode.
 */
export function opaqueCanvasPng(context: CanvasRenderingContext2D): Promise<Uint8Array | null> | null {
  const pool = opaquePool();
  if (!pool) return null;
  const { width, height } = context.canvas;
  const pixels = context.getImageData(0, 0, width, height).data.buffer as ArrayBuffer;
  return pool.tryRequest({ pixels, width, height }, [pixels]).then(pngOf);
}
