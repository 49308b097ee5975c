// Paints whole pages off the page's thread (see pagePainters.ts): each
// request's page is painted on this worker's canvas (the one the page lent
// it, where there is one), encoded, and its PNG goes back. The page's thread
// sends a painter its next page before the last is back, so that it never
// waits between two; the pages still take the one canvas in turn.
import type { Numbered } from "../base/workerPool";
import { opaquePng } from "../pdf/opaquePng";
import { paintPage } from "./pagePaint";
import type { PagePaintReply, PagePaintRequest, PainterCanvas } from "./pagePainters";
import { unpackStrokes } from "./tileWire";

const scope = self as unknown as {
  postMessage(message: PagePaintReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<Numbered<PagePaintRequest> | PainterCanvas>) => void) | null;
};

let lent: OffscreenCanvas | null = null;
let held: { canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D } | null = null;

/** The canvas at this size in the state of a new one: kept between pages, as the page's thread keeps its own. */
function surface(width: number, height: number): { canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D } | null {
  if (held && held.canvas.width === width && held.canvas.height === height && typeof held.ctx.reset === "function") {
    held.ctx.reset();
    return held;
  }
  if (lent) {
    // A new size leaves the canvas as a new one.
    lent.width = width;
    lent.height = height;
    held ??= ((ctx) => (ctx ? { canvas: lent as OffscreenCanvas, ctx } : null))(lent.getContext("2d", { alpha: false }));
    return held;
  }
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d", { alpha: false });
  held = ctx ? { canvas, ctx } : null;
  return held;
}

/**
 * The canvas's pixels as an RGB PNG, by the encoder asked for. The pixels
 * are taken before this returns (both encoders copy them at the call), so
 * the canvas is free for the next page while they are encoded.
 */
function encode(canvas: OffscreenCanvas, ctx: OffscreenCanvasRenderingContext2D, encoder: PagePaintRequest["encoder"]): Promise<ArrayBuffer> {
  if (encoder === "browser") return canvas.convertToBlob({ type: "image/png" }).then((blob) => blob.arrayBuffer());
  const { width, height } = canvas;
  return opaquePng(ctx.getImageData(0, 0, width, height).data, width, height).then((png) => png.buffer as ArrayBuffer);
}

/**
 * Paints the request's page and starts its encoding; settles once the canvas
 * is free again, with the PNG to come, or null where no canvas paints here.
 * The PNG is wrapped: a promise returned bare would be awaited with the
 * painting, and the canvas held through the encoding.
 */
async function paint({ input, scale, encoder, ...data }: PagePaintRequest): Promise<{ png: Promise<ArrayBuffer> } | null> {
  // Handles are the strokes' places on the page, in order.
  const page = { ...data.page, strokes: [...unpackStrokes(data.ink).values()] };
  const width = Math.max(1, Math.round(page.width * scale));
  const height = Math.max(1, Math.round(page.height * scale));
  let place: ReturnType<typeof surface>;
  try {
    place = surface(width, height);
  } catch {
    place = null;
  }
  if (!place) return null;
  await paintPage(place.ctx, page, input, scale, {
    formula: () => Promise.reject(new Error("a formula is drawn by the page")),
    inSlices: false,
  });
  return { png: encode(place.canvas, place.ctx, encoder) };
}

// The page whose turn it is holds the canvas until its pixels are taken. A
// page painted while another's painting waited (on a picture's decoding, a
// 3-D frame's picture) wiped that page's canvas, and that page was then
// encoded from the other's pixels. The next page is painted while this one
// is encoded, but not before the page ahead of this one is encoded: each
// encoding holds a copy of a page's pixels, so at most two are held at once.
let turn: Promise<unknown> = Promise.resolve();
let lastEncoded: Promise<unknown> = Promise.resolve();

scope.onmessage = ({ data }) => {
  if (!("id" in data)) {
    lent = data.canvas;
    return;
  }
  const { id } = data;
  const painted = turn.then(() => paint(data));
  const encoded = painted.then((started) => started?.png);
  turn = Promise.all([painted.catch(() => null), lastEncoded]);
  lastEncoded = encoded.catch(() => null);
  void (async () => {
    try {
      if (!(await painted)) {
        scope.postMessage({ id, png: null, unsupported: true });
        return;
      }
      const bytes = (await encoded) as ArrayBuffer;
      scope.postMessage({ id, png: bytes }, [bytes]);
    } catch {
      scope.postMessage({ id, png: null });
    }
  })();
};
