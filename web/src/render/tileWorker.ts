// Draws ink tiles off the page's thread. The page's ink is kept here in step
// with the board's: each sync names the elements in order, sending in full
// only those this worker has not seen. Tiles are drawn one per task, so a new
// wish list replaces the queue between two tiles; the page's overview, when
// asked, is drawn a slice per task while no tile is wanted.
import type { Locale } from "../base/uiSettings";
import type { Page, Shape, Stroke } from "../document/types";
import { PageIndex } from "./content";
import { takeInOrder, type TileChainMessage } from "./tileChain";
import { OutlineCache, OutlinesNotKept } from "./draw";
import { OverviewJoin, type OverviewShare } from "./overviewJoin";
import { beginOverview, cellId, paintOverviewSlice, paintTile, TILE, type OverviewPlan } from "./tilePaint";
import { overviewColumnRect, stripeSpan, unpackStrokes, type TileCell, type TileWorkerReply, type TileWorkerRequest, type WireElement } from "./tileWire";
import { WorkerStrokes } from "./workerStrokes";

const scope = self as unknown as {
  postMessage(message: TileWorkerReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<TileWorkerRequest | TileChainMessage>) => void) | null;
};

/**
 * Bytes of outlines a worker keeps. A stripe of a page of 50,000 short
 * strokes needs about 50 MB and keeps them all: a budget of 32 MB saved
 * 85 MB there, but a pan across the page settled showed the overview in
 * some frames while outlines put out were made again. Past it, on denser
 * pages, the outlines filled least recently go, and are made again when a
 * tile wants them, rather than the worker's memory growing with the page.
 */
const OUTLINE_BUDGET = 64 * 2 ** 20;
const outlines = new OutlineCache(OUTLINE_BUDGET);
/** The overview draws every stroke once: those outside this worker's stripe are not kept for it. */
const overviewOutlines = new OutlinesNotKept(outlines);
let shapes = new Map<number, Shape>();
const strokes = new WorkerStrokes();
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
/** Indices of the page's strokes this worker outlines ahead: those of its stripe. */
let toWarm: number[] = [];
/** Strokes of `toWarm` before this one have their outline made. */
let warmed = 0;
/** The page the board was last told this worker holds warm. */
let warmTold = -1;
const WARM_SLICE = 300;
/**
 * Milliseconds between two reports that this worker is still busy with a
 * page: the board waits a while for silent workers, then draws itself, and
 * a dense page on a busy machine takes longer than that.
 */
const PROGRESS_MS = 100;
/** When the board was last told this worker is busy with a page. */
let reportedAt = -Infinity;
/** Milliseconds of overview drawn per task: a tile wanted meanwhile waits at most this long. */
const OVERVIEW_SLICE_MS = 8;
/**
 * The overview being drawn for the page of `gen`: elements of `ink` before
 * `next` are on it. `ink` is the page with the strokes of this worker's
 * columns of it alone.
 */
let overview: { gen: number; ask: number; plan: OverviewPlan; ink: Page; canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D; next: number } | null = null;
/** This worker's place among the workers, whose shares of the overview the first one puts together. */
let stripeIndex = 0;
/** In the first worker: the workers' shares of the overview last asked, until all are in. */
const join = new OverviewJoin((forGen, ask, whole) =>
  // A worker that cannot make a surface leaves the drawing to the board.
  scope.postMessage(whole ? { type: "overview", gen: forGen, ask, bitmap: whole } : { type: "unsupported" }, whole ? [whole] : []),
);
const tick = new MessageChannel();

/** Tells the board this worker is busy with the page of `forGen`, at most every PROGRESS_MS unless `now`. */
function report(forGen: number, now = false): void {
  const at = performance.now();
  if (!now && at - reportedAt < PROGRESS_MS) return;
  reportedAt = at;
  scope.postMessage({ type: "progress", gen: forGen });
}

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
  if (!page || !index || !ctx || !surface) return;
  const next = queue.shift();
  if (!next && overview) {
    stepOverview(overview);
    schedule();
    return;
  }
  if (!next) {
    // Between wishes the outlines of the worker's stripe are made, so a
    // tile wanted later costs only its raster.
    // Once the budget is reached, making more would only put out those made before.
    const end = Math.min(toWarm.length, warmed + WARM_SLICE);
    for (; warmed < end; warmed++) {
      const stroke = page.strokes[toWarm[warmed]];
      if (outlines.full && !outlines.has(stroke)) {
        warmed = toWarm.length;
        break;
      }
      outlines.get(stroke);
    }
    report(gen);
    schedule();
    return;
  }
  const [i, j, scale, fx, fy] = next;
  drawn.add(cellKey(next));
  // Every tile starts from a fresh surface's state, as on the board's thread.
  ctx.save();
  paintTile(ctx, page, index, { background: null, hidden, locale }, outlines, i, j, scale, fx, fy);
  ctx.restore();
  // A copy of the picture goes over and the surface is wiped for the next
  // tile: handing over the surface's own pixels left the next tile waiting
  // for fresh ones, tens of milliseconds while the board's thread draws.
  const copy = createImageBitmap(surface);
  ctx.clearRect(0, 0, TILE, TILE);
  const drawnFor = gen;
  stepping = true;
  copy.then(
    (bitmap) => {
      scope.postMessage({ type: "tile", gen: drawnFor, i, j, scale, fx, fy, bitmap }, [bitmap]);
      stepping = false;
      schedule();
    },
    // A worker that cannot copy its pictures cannot hand any over: the board draws them.
    () => scope.postMessage({ type: "unsupported" }),
  );
}

/** Draws the overview on for a slice of time, and hands it over once the whole page is on it. */
function stepOverview(ov: NonNullable<typeof overview>): void {
  const pg = ov.ink;
  const total = pg.shapes.length + pg.strokes.length;
  const start = performance.now();
  while (ov.next < total && performance.now() - start < OVERVIEW_SLICE_MS) {
    const end = Math.min(total, ov.next + 200);
    paintOverviewSlice(ov.ctx, pg, hidden, overviewOutlines, ov.plan, ov.next, end);
    ov.next = end;
  }
  if (ov.next < total) return;
  overview = null;
  let bitmap: ImageBitmap;
  try {
    bitmap = ov.canvas.transferToImageBitmap();
  } catch {
    // A worker that cannot hand over its pictures leaves the drawing to the board.
    scope.postMessage({ type: "unsupported" });
    return;
  }
  const share: OverviewShare = { type: "share", gen: ov.gen, ask: ov.ask, k: stripeIndex, bitmap };
  if (!chain.passBack(share)) join.take(share);
}

/**
 * The strokes, in page order, that can touch the overview's columns asked of
 * this worker: the whole canvas is drawn on as before, so each pixel of those
 * columns gets the same fills in the same order.
 */
function overviewStrokes(pg: Page, idx: PageIndex, plan: OverviewPlan, columns: [number, number] | undefined): Stroke[] {
  if (!columns) return pg.strokes;
  if (columns[0] >= columns[1] || pg.strokes.length === 0) return [];
  const [x0, , x1] = overviewColumnRect(plan, columns);
  const ext = idx.extent;
  return idx.query([Math.max(x0, ext[0]), ext[1], Math.min(x1, ext[2]), ext[3]]).strokes.map((k) => pg.strokes[k]);
}

function cellKey([i, j, scale]: TileCell): string {
  return cellId(scale, i, j);
}

function schedule(): void {
  if (stepping) return;
  if (queue.length === 0 && overview === null && warmed >= toWarm.length) {
    if (page && warmTold !== gen) {
      warmTold = gen;
      scope.postMessage({ type: "warm", gen });
    }
    return;
  }
  stepping = true;
  tick.port2.postMessage(null);
}
tick.port1.onmessage = step;

const chain = takeInOrder(scope, (msg) => {
  if (msg.type === "page") {
    if (!surface) {
      surface = new OffscreenCanvas(TILE, TILE);
      ctx = surface.getContext("2d");
      if (!ctx) {
        scope.postMessage({ type: "unsupported" });
        return;
      }
      // The first call on a new surface readies its pixels, which takes tens
      // of milliseconds: done now, so the first tile wanted does not wait.
      ctx.clearRect(0, 0, TILE, TILE);
    }
    const s = resolve(msg.shapes, shapes);
    const items = strokes.takePage(msg.gen, msg.strokes);
    shapes = s.map;
    page = { ...(msg.page as Page), shapes: s.items, strokes: items };
    // Kept outlines hold their strokes, and those their page's points: only
    // the page's own stay, and one left behind gives its room to the next.
    // Beside indexing the page anew, this costs little.
    outlines.retain(new Set(items));
    index = new PageIndex(page);
    hidden = new Set(msg.hidden);
    locale = msg.locale;
    gen = msg.gen;
    queue = [];
    drawn = new Set();
    const [x0, x1] = msg.stripe ? stripeSpan(msg.stripe[0], msg.stripe[1], page.width) : [-Infinity, Infinity];
    const ext = index.extent;
    toWarm = page.strokes.length === 0 ? [] : index.query([Math.max(x0, ext[0]), ext[1], Math.min(x1, ext[2]), ext[3]]).strokes;
    warmed = 0;
    overview = null;
    stripeIndex = msg.stripe?.[0] ?? 0;
    join.drop();
    report(gen, true);
    schedule();
  } else if (msg.type === "strokes") {
    strokes.add(msg.gen, unpackStrokes(msg.fresh));
    report(msg.gen);
  } else if (msg.type === "want" && msg.gen === gen) {
    // A tile drawn on another pixel grid is still on its way: it serves until the view holds still.
    const listed = new Set(msg.cells.map(cellKey));
    drawn = new Set([...drawn].filter((key) => listed.has(key)));
    queue = msg.cells.filter((c) => !drawn.has(cellKey(c)));
    schedule();
  } else if (msg.type === "overview" && msg.gen === gen && page) {
    const canvas = new OffscreenCanvas(msg.plan.width, msg.plan.height);
    const octx = canvas.getContext("2d");
    if (!octx) {
      scope.postMessage({ type: "unsupported" });
      return;
    }
    beginOverview(octx, page, { background: null, hidden, locale }, msg.plan);
    // Asked of one worker alone, its overview is the whole.
    const ask = msg.ask ?? 0;
    join.request(gen, ask, msg.plan, msg.join ?? [[0, msg.plan.width]]);
    overview = { gen, ask, plan: msg.plan, ink: { ...page, strokes: overviewStrokes(page, index as PageIndex, msg.plan, msg.columns) }, canvas, ctx: octx, next: 0 };
    schedule();
  }
}, (share) => join.take(share));
