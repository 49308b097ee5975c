// Page pictures painted off the page's thread. On WebKit's software canvas a
// page took a third of a second to draw and as long again to read back, and
// Chromium, which draws quickly, still took the page's pixels in one task of
// 150-300 ms before they could be encoded: either way the window stalled
// once a page. Here a few workers each paint a whole page on a canvas of
// their own, read it and encode it, several pages at once, with the very
// drawing code of the page's thread (pagePaint.ts), and with the encoder
// the page's thread would use: the browser's own where it writes RGB
// (Chromium), on a canvas the page lends the painter, since of a canvas the
// worker makes itself Chromium writes an alpha channel, other bytes; else
// the project's (opaquePng.ts).
// A page with a typeset formula or a handwriting font stays on the page's
// thread: the formula is an SVG picture, which only the page can draw, and
// the fonts are the page's own.
import { WorkerPool } from "../base/workerPool";
import type { Page } from "../document/types";
import type { PagePaintInput } from "./pagePaint";
import { packedBuffers, packStrokes, type PackedStrokes } from "./tileWire";

export interface PagePaintRequest {
  /** The page without its strokes, which go in `ink`. */
  page: Page;
  /** The page's strokes in order, packed as the board sends them to its tile workers. */
  ink: PackedStrokes;
  input: PagePaintInput;
  scale: number;
  /** Whose encoder writes the PNG: the browser's, on the canvas the page lent, or the project's. */
  encoder: "browser" | "project";
}

/** What a painter is sent once as it starts: the canvas the page lends it, for the browser's encoder. */
export interface PainterCanvas {
  canvas: OffscreenCanvas;
}

export interface PagePaintReply {
  id: number;
  /** Null when this page could not be painted here; `unsupported` when no page can. */
  png: ArrayBuffer | null;
  unsupported?: boolean;
}

// A painter that cannot start (or dies) answers nothing: the pages it holds
// and every later one are painted by the page (see base/workerPool.ts).
let painters: WorkerPool<PagePaintRequest, PagePaintReply> | null | undefined;
let paintersEncoder: PagePaintRequest["encoder"] = "project";

/** One painter a core, leaving one to the page, at most three: more only raise what the export holds at once. */
function painterCount(): number {
  const cores = typeof navigator !== "undefined" ? navigator.hardwareConcurrency || 2 : 2;
  return Math.max(1, Math.min(3, cores - 1));
}

/**
 * A painter, lent a canvas of the page where the browser's encoder writes
 * its pictures: a page's canvas handed over keeps the page's way of
 * encoding, without an alpha channel.
 */
function startPainter(browserEncodes: boolean): Worker {
  const worker = new Worker(new URL("./pagePaintWorker.ts", import.meta.url), { type: "module" });
  if (browserEncodes) {
    const canvas = document.createElement("canvas").transferControlToOffscreen();
    worker.postMessage({ canvas } satisfies PainterCanvas, [canvas]);
  }
  return worker;
}

/** The painters; the first call settles whose encoder they use. */
function pool(browserEncodes: boolean): WorkerPool<PagePaintRequest, PagePaintReply> | null {
  if (painters !== undefined) return painters?.open ? painters : null;
  painters = null;
  if (typeof OffscreenCanvas === "undefined" || typeof CompressionStream === "undefined") return null;
  if (browserEncodes && typeof HTMLCanvasElement.prototype.transferControlToOffscreen !== "function") return null;
  painters = WorkerPool.open(() => startPainter(browserEncodes), painterCount());
  paintersEncoder = browserEncodes ? "browser" : "project";
  return painters;
}

/**
 * How many pages are painted at once off the page's thread; none where no
 * painter works. `browserEncodes`: whether the browser's encoder writes
 * RGB here (see pngEncoder.ts toBlobSuitsOpaque).
 */
export function offThreadPainters(browserEncodes: boolean): number {
  return pool(browserEncodes)?.size ?? 0;
}

/** Whether a painter can paint this page as the page's thread does. */
export function paintableOffThread(page: Page): boolean {
  return page.beautifiedItems.length === 0;
}

/** The part of an export's pictures one page draws. */
export function pagePaintInput(
  page: Page,
  assets: ReadonlyMap<string, Uint8Array>,
  snapshots3D: ReadonlyMap<string, Uint8Array>,
  rest: Omit<PagePaintInput, "assets" | "snapshots3D">,
): PagePaintInput {
  const own = <T>(all: ReadonlyMap<string, T>, keys: string[]) =>
    new Map(keys.flatMap((k) => (all.has(k) ? [[k, all.get(k) as T] as const] : [])));
  const refs = [...(page.backgroundAsset ? [page.backgroundAsset] : []), ...page.images.map((i) => i.asset)].map((r) => r.assetHash);
  return { ...rest, assets: own(assets, refs), snapshots3D: own(snapshots3D, page.threeDItems.map((t) => t.id)) };
}

/**
 * The page's PNG, painted by a painter and encoded as RGB by the browser's
 * encoder where it writes RGB (`browserEncodes`), else by the project's
 * (see opaquePng.ts); null when no painter works here. The promise
 * answers null when this page could not be painted off the page's thread
 * after all.
 */
export function paintOffThread(page: Page, input: PagePaintInput, scale: number, browserEncodes: boolean): Promise<Uint8Array | null> | null {
  const all = pool(browserEncodes);
  if (!all) return null;
  // The ink goes in one moved buffer: its points cloned value by value held
  // the page's thread for milliseconds a page, and a whole board's for long.
  const ink = packStrokes(page.strokes, page.strokes.map((_, k) => k));
  // A page that cannot be sent over is painted by the page.
  return all.tryRequest({ page: { ...page, strokes: [] }, ink, input, scale, encoder: paintersEncoder }, packedBuffers(ink)).then((reply) => {
    // A worker without an offscreen 2-D canvas paints nothing: every page is painted by the page.
    if (reply?.unsupported) all.close();
    return reply?.png ? new Uint8Array(reply.png) : null;
  });
}
