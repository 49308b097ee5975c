// A drawn PDF page's PNG. Chromium encodes a canvas's toBlob on the page's
// own thread, in its idle time: for a 60-page PDF that is as much time again
// as the drawing, and none of it can run beside the drawing of the next
// page. A worker encodes the same pixels with the same encoder while the next
// page is drawn; where there is no worker able to, toBlob does it.

export interface PngRequest {
  id: number;
  bitmap: ImageBitmap;
}

export interface PngReply {
  id: number;
  png: ArrayBuffer | null;
}

let worker: Worker | null | undefined;
let lastId = 0;
const waiting = new Map<number, (png: ArrayBuffer | null) => void>();

function encoder(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined" || typeof createImageBitmap === "undefined") return null;
  try {
    worker = new Worker(new URL("./pngWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  worker.onmessage = ({ data }: MessageEvent<PngReply>) => {
    const done = waiting.get(data.id);
    waiting.delete(data.id);
    done?.(data.png);
  };
  // A worker that cannot start (or dies) answers nothing: what it holds and
  // everything after goes to toBlob.
  worker.onerror = () => {
    worker?.terminate();
    worker = null;
    for (const done of waiting.values()) done(null);
    waiting.clear();
  };
  return worker;
}

function toBlobPng(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  return new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png")).then(async (blob) =>
    blob ? new Uint8Array(await blob.arrayBuffer()) : null,
  );
}

/**
 * The canvas's picture as PNG bytes, or null when the browser cannot encode
 * it (too large). The canvas is to be left as it is until this settles.
 */
export async function canvasPng(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  const port = encoder();
  if (!port) return toBlobPng(canvas);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(canvas);
  } catch {
    return toBlobPng(canvas);
  }
  const id = ++lastId;
  const png = await new Promise<ArrayBuffer | null>((resolve) => {
    waiting.set(id, resolve);
    port.postMessage({ id, bitmap } satisfies PngRequest, [bitmap]);
  });
  return png ? new Uint8Array(png) : toBlobPng(canvas);
}
