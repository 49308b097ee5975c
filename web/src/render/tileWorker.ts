// Draws ink tiles off the page's thread. The page's ink is kept here in step
// with the board's: each sync names the elements in order, sending in full
// only those this worker has not seen. Tiles are drawn one per task, so a new
// wish list replaces the queue between two tiles.
import type { Locale } from "../base/uiSettings";
import type { Page, Shape, Stroke } from "../document/types";
import { PageIndex } from "./content";
import { OutlineCache } from "./draw";
import { paintTile, TILE } from "./tilePaint";
import type { TileCell, TileWorkerReply, TileWorkerRequest, WireElement } from "./tileWire";

const scope = self as unknown as {
  postMessage(message: TileWorkerReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<TileWorkerRequest>) => void) | null;
};

const outlines = new OutlineCache();
let shapes = new Map<number, Shape>();
let strokes = new Map<number, Stroke>();
let page: Page | null = null;
let index: PageIndex | null = null;
let hidden: ReadonlySet<string> = new Set();
let locale: Locale = "vi";
let gen = -1;
let queue: TileCell[] = [];
/** Tiles drawn for this page that the board still lists: their pictures are on the way. */
let drawn = new Set<string>();
let surface: OffscreenCanvas | null = null;
let ctx: OffscreenCanvasRenderingContext2D | null = null;
let stepping = false;
const tick = new MessageChannel();

function resolve<T>(list: WireElement<T>[], known: Map<number, T>): { items: T[]; map: Map<number, T> } {
  const map = new Map<number, T>();
  const items = list.map((el) => {
    const item = typeof el === "number" ? (known.get(el) as T) : el.item;
    map.set(typeof el === "number" ? el : el.handle, item);
    return item;
  });
  return { items, map };
}

function step(): void {
  stepping = false;
  const next = queue.shift();
  if (!next || !page || !index || !ctx || !surface) return;
  const [i, j, scale, fx, fy] = next;
  drawn.add(next.join());
  // Every tile starts from a fresh surface's state, as on the board's thread.
  ctx.reset();
  paintTile(ctx, page, index, { background: null, hidden, locale }, outlines, i, j, scale, fx, fy);
  const bitmap = surface.transferToImageBitmap();
  scope.postMessage({ type: "tile", gen, i, j, scale, fx, fy, bitmap }, [bitmap]);
  schedule();
}

function schedule(): void {
  if (stepping || queue.length === 0) return;
  stepping = true;
  tick.port2.postMessage(null);
}
tick.port1.onmessage = step;

scope.onmessage = (event) => {
  const msg = event.data;
  if (msg.type === "page") {
    if (!surface) {
      surface = new OffscreenCanvas(TILE, TILE);
      ctx = surface.getContext("2d");
      if (!ctx) {
        scope.postMessage({ type: "unsupported" });
        return;
      }
    }
    const s = resolve(msg.shapes, shapes);
    const k = resolve(msg.strokes, strokes);
    shapes = s.map;
    strokes = k.map;
    page = { ...(msg.page as Page), shapes: s.items, strokes: k.items };
    index = new PageIndex(page);
    hidden = new Set(msg.hidden);
    locale = msg.locale;
    gen = msg.gen;
    queue = [];
    drawn = new Set();
  } else if (msg.type === "want" && msg.gen === gen) {
    const listed = new Set(msg.cells.map((c) => c.join()));
    drawn = new Set([...drawn].filter((key) => listed.has(key)));
    queue = msg.cells.filter((c) => !drawn.has(c.join()));
    schedule();
  }
};
