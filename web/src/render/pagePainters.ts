// Page pictures painted off the page's thread. On WebKit's software canvas a
// page took a third of a second to draw and as long again to read back, all
// on the page's thread, so a long notebook's export took four times as long
// in the desktop window as in Chromium. Here a few workers each paint a
// whole page on a canvas of their own, read it and encode it, several pages
// at once, with the very drawing code of the page's thread (pagePaint.ts).
// A page with a typeset formula or a handwriting font stays on the page's
// thread: the formula is an SVG picture, which only the page can draw, and
// the fonts are the page's own.
import type { Page } from "../document/types";
import type { PagePaintInput } from "./pagePaint";

export interface PagePaintRequest {
  id: number;
  page: Page;
  input: PagePaintInput;
  scale: number;
}

export interface PagePaintReply {
  id: number;
  /** Null when this page could not be painted here; `unsupported` when no page can. */
  png: ArrayBuffer | null;
  unsupported?: boolean;
}

interface Painter {
  worker: Worker;
  busy: number;
}

let painters: Painter[] | null | undefined;
let lastId = 0;
const waiting = new Map<number, (png: ArrayBuffer | null) => void>();

function stop(): void {
  for (const p of painters ?? []) p.worker.terminate();
  painters = null;
  for (const done of waiting.values()) done(null);
  waiting.clear();
}

/** One painter a core, leaving one to the page, at most three: more only raise what the export holds at once. */
function painterCount(): number {
  const cores = typeof navigator !== "undefined" ? navigator.hardwareConcurrency || 2 : 2;
  return Math.max(1, Math.min(3, cores - 1));
}

function pool(): Painter[] | null {
  if (painters !== undefined) return painters;
  painters = null;
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined" || typeof CompressionStream === "undefined") return null;
  try {
    painters = Array.from({ length: painterCount() }, () => ({
      worker: new Worker(new URL("./pagePaintWorker.ts", import.meta.url), { type: "module" }),
      busy: 0,
    }));
  } catch {
    stop();
    return null;
  }
  for (const painter of painters) {
    painter.worker.onmessage = ({ data }: MessageEvent<PagePaintReply>) => {
      painter.busy--;
      const done = waiting.get(data.id);
      waiting.delete(data.id);
      done?.(data.png);
      // A worker without an offscreen 2-D canvas paints nothing: every page is painted by the page.
      if (data.unsupported) stop();
    };
    // A worker that cannot start (or dies) answers nothing: the pages it
    // holds and every later one are painted by the page.
    painter.worker.onerror = (event) => {
      event.preventDefault();
      stop();
    };
  }
  return painters;
}

/** How many pages are painted at once off the page's thread; none where no painter works. */
export function offThreadPainters(): number {
  return pool()?.length ?? 0;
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
 * The page's PNG, painted by a painter and encoded as RGB by the project's
 * encoder (see opaquePng.ts); null when no painter works here. The promise answers null when this page could not be painted
 * off the page's thread after all.
 */
export function paintOffThread(page: Page, input: PagePaintInput, scale: number): Promise<Uint8Array | null> | null {
  const all = pool();
  if (!all) return null;
  const painter = all.reduce((a, b) => (b.busy < a.busy ? b : a));
  const id = ++lastId;
  const request: PagePaintRequest = { id, page, input, scale };
  return new Promise<ArrayBuffer | null>((resolve) => {
    waiting.set(id, resolve);
    try {
      painter.worker.postMessage(request);
      painter.busy++;
    } catch {
      // A page that cannot be sent over is painted by the page.
      waiting.delete(id);
      resolve(null);
    }
  }).then((png) => (png ? new Uint8Array(png) : null));
}
