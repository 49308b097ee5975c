import { beforeAll, describe, expect, it } from "vitest";
import type { Page, Stroke } from "../document/types";
import { buildLesson } from "../document/build";
import { OutlineCache } from "./draw";
import { stubPath2D } from "./path2dStub";
import { recordingContext, type RecordingContext } from "./recording";
import { cellBlocks, InkTiles, TILE, type TileFrame } from "./tiles";
import { OffThreadTiles, type TilePort } from "./offThreadTiles";
import { unpackStrokes, type TileWorkerReply, type TileWorkerRequest } from "./tileWire";

beforeAll(stubPath2D);

const W = 1280;
const H = 800;
/** Milliseconds a tile costs to draw on the test clock. */
const TILE_MS = 3;

function scribbles(width = 1260, height = 800): Stroke[] {
  const out: Stroke[] = [];
  for (let y = 20; y < height; y += 60) {
    for (let x = 20; x < width; x += 60) {
      const points = [x, y, 0.5, x + 20, y + 10, 0.5, x + 30, y + 25, 0.5];
      out.push({ id: `st_${x}_${y}`, tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox: [x, y, x + 30, y + 25], points });
    }
  }
  return out;
}

/** The first and last column and row of cells in view of a frame at offset (ox, oy). */
function cellsInView(ox: number, oy: number): string {
  const bx = Math.floor(ox);
  const by = Math.floor(oy);
  return [-bx, W - 1 - bx, -by, H - 1 - by].map((v) => Math.floor(v / TILE)).join();
}

/**
 * Stands in for the tile worker: it answers each wish list with pictures of
 * every tile asked, delivered between frames as a worker's messages are.
 * With a `lag`, a picture comes that many deliveries after its tile was
 * first asked (a worker busy with a dense page); with a `rate`, at most that
 * many come per delivery, in the order asked (workers drawing one tile after
 * another). A new wish list replaces the queue, as the worker's does. The
 * workers say they have made every outline of a page `warmAfter` deliveries
 * after they get it: at once by default, as for a page this small. Till
 * then they say they are busy with it every `progressEvery` deliveries, for
 * the first `progressFor` of them.
 */
function workerPort(lag = 0, rate = Infinity, warmAfter = 0, progressEvery = Infinity, progressFor = Infinity) {
  const sent: TileWorkerRequest[] = [];
  let replies: { reply: TileWorkerReply; asked: number }[] = [];
  let tick = 0;
  let overviewDue: TileWorkerReply | null = null;
  let warmDue: { gen: number; at: number } | null = null;
  const port: TilePort = {
    post(message) {
      sent.push(message);
      if (message.type === "page") warmDue = { gen: message.gen, at: tick + warmAfter };
      if (message.type === "overview") {
        // The overview comes with the next delivery, marked as one for the frames that blit it.
        overviewDue = { type: "overview", gen: message.gen, bitmap: { ...message.plan, overview: true, close() {} } as unknown as ImageBitmap };
        return;
      }
      if (message.type !== "want") return;
      const askedAt = new Map(replies.map((r) => [r.reply.type === "tile" ? `${r.reply.i},${r.reply.j}` : "", r.asked]));
      replies = message.cells.map(([i, j, scale, fx, fy]) => ({
        // The picture says which cell it shows, for tests that follow where it is copied.
        reply: { type: "tile", gen: message.gen, ...{ i, j, scale, fx, fy }, bitmap: { width: TILE, height: TILE, cell: `${i},${j}`, close() {} } as ImageBitmap },
        asked: askedAt.get(`${i},${j}`) ?? tick,
      }));
    },
    onReply: null,
    onFailure: null,
  };
  const deliver = () => {
    const due = replies.filter((r) => tick - r.asked >= lag).slice(0, rate);
    replies = replies.filter((r) => !due.includes(r));
    tick += 1;
    for (const r of due) port.onReply?.(r.reply);
    const ov = overviewDue;
    overviewDue = null;
    if (ov) port.onReply?.(ov);
    if (warmDue && tick > warmDue.at) {
      port.onReply?.({ type: "warm", gen: warmDue.gen });
      warmDue = null;
    }
    if (warmDue && tick % progressEvery === 0 && tick <= progressFor) port.onReply?.({ type: "progress", gen: warmDue.gen });
  };
  return { port, sent, deliver };
}

/** The first and last column and row of cells in view of a frame at offset (ox, oy), as numbers. */
function viewCells(ox: number, oy: number): number[] {
  return cellsInView(ox, oy).split(",").map(Number);
}

/** Whether a frame copied more tiles into the view's picture than a column and a row coming in: it laid the picture out again. */
function laidOut(copied: number, [i0, i1, j0, j1]: number[]): boolean {
  return copied > i1 - i0 + 1 + (j1 - j0 + 1);
}

/**
 * A 120-frame diagonal pan from the view at rest by (dx, dy) device pixels,
 * by whole pixels unless the view lies `part` of a pixel off the grid, the
 * workers delivering after each frame; the frames that showed stand-ins.
 */
function diagonalPan(
  frame: (scale: number, ox: number, oy: number) => { stretched: number; overview: number },
  deliver: () => void,
  dx: number,
  dy: number,
  partX = 0,
  partY = 0,
): number[] {
  const standIns: number[] = [];
  for (let n = 1; n <= 120; n++) {
    const ox = (dx * n) / 120 + partX;
    const oy = (dy * n) / 120 + partY;
    const f = frame(2, partX === 0 ? Math.round(ox) : ox, partY === 0 ? Math.round(oy) : oy);
    if (f.stretched > 0 || f.overview > 0) standIns.push(n);
    deliver();
  }
  return standIns;
}

/**
 * `fillMs`: what each filled path drawn straight onto a frame costs on the
 * test clock; `outlineMs`: what making one stroke's outline costs; `sliceMs`,
 * when given, what packing one message of ink for the workers costs, read
 * off the same clock.
 */
function setup(
  port: TilePort | null = null,
  viewPicture = false,
  fillMs = 0,
  outlineMs = 0,
  strokes = scribbles(),
  sliceMs?: number,
  /** Where ink also goes over between frames: runs those tasks. */
  later: ((task: () => void) => void) | null = null,
) {
  let t = 0;
  if (port && sliceMs !== undefined) {
    const post = port.post.bind(port);
    port.post = (message) => {
      if (message.type === "strokes") t += sliceMs;
      post(message);
    };
  }
  let reads = 0;
  /** Time the clock jumps by after its next read. */
  let stall = 0;
  class ChargedOutlines extends OutlineCache {
    get(stroke: Stroke): Path2D | null {
      if (!this.has(stroke)) {
        t += outlineMs;
        outlinesHere += 1;
      }
      return super.get(stroke);
    }
  }
  let drawnHere = 0;
  let outlinesHere = 0;
  const overviews = new Set<object>();
  const views = new Set<object>();
  const viewPictures: RecordingContext[] = [];
  const tileSurfaces: { width: number; height: number }[] = [];
  const tiles = new InkTiles(
    (width, height, use) => {
      const r: RecordingContext = recordingContext({ width, height, text: false });
      const ctx = r.ctx;
      // Each tile costs TILE_MS on the clock, charged when it starts drawing.
      const setTransform = ctx.setTransform.bind(ctx);
      if (width === TILE && height === TILE) {
        drawnHere += 1;
        tileSurfaces.push(ctx.canvas);
        ctx.setTransform = ((...args: number[]) => {
          t += TILE_MS;
          return (setTransform as (...a: number[]) => void)(...args);
        }) as typeof ctx.setTransform;
      } else if (use === "view") {
        views.add(ctx.canvas);
        viewPictures.push(r);
      } else {
        overviews.add(ctx.canvas);
      }
      return { canvas: ctx.canvas, ctx };
    },
    new ChargedOutlines(),
    () => {
      reads += 1;
      const now = t;
      t += stall;
      stall = 0;
      return now;
    },
    8,
    // Ink goes over in frames alone here unless told, so each frame shows what it sent.
    port ? new OffThreadTiles(port, sliceMs === undefined ? undefined : () => t, later) : null,
    viewPicture,
    // Workers silent for a second are drawn for here.
    1000,
  );
  const base = buildLesson("les_t", "T", "white", 0);
  const page: Page = { ...base.pages[0], strokes };
  tiles.sync(page, { background: null, hidden: new Set(), locale: "vi" });
  /** Tiles copied into the picture of the view so far, in frames and between them. */
  const copies = () => viewPictures.reduce((n, r) => n + r.calls("drawImage").length, 0);
  /** The cells of the workers' pictures copied into the picture of the view so far, in order. */
  const copiedCells = () => viewPictures.flatMap((r) => r.calls("drawImage").map((a) => (a[0] as { cell?: string }).cell ?? ""));
  /**
   * Draws one frame, `gap` ms after the last one ended, which spent `spent`
   * ms before its tiles (the page's sync, the desk); what it blitted, sorted
   * into exact tiles, stretched tiles and overview.
   */
  const frame = (scale: number, ox: number, oy: number, gap = 16, spent = 0) => {
    t += gap;
    const began = t;
    t += spent;
    const dry = recordingContext({ width: W, height: H });
    const fill = dry.ctx.fill.bind(dry.ctx);
    dry.ctx.fill = ((...args: Parameters<typeof fill>) => {
      t += fillMs;
      return fill(...args);
    }) as typeof fill;
    const f: TileFrame = { scale, ox, oy, width: W, height: H };
    const before = t;
    const readsBefore = reads;
    const copiesBefore = copies();
    const complete = tiles.draw(dry.ctx, f, began);
    const blits = dry.calls("drawImage");
    const isOverview = (a: unknown[]) => overviews.has(a[0] as object) || (a[0] as { overview?: boolean }).overview === true;
    return {
      complete,
      /** Time the frame took on the test clock. */
      ms: t - before,
      exact: blits.filter((a) => a.length === 3 && !isOverview(a) && !views.has(a[0] as object)).length,
      view: blits.filter((a) => views.has(a[0] as object)).length,
      stretched: blits.filter((a) => a.length === 5).length,
      overview: blits.filter(isOverview).length,
      /** Rectangles the frame was clipped to, in device pixels. */
      clipRects: dry.calls("rect"),
      /** Whether the overview blitted was drawn by the tile worker. */
      workersOverview: blits.some((a) => (a[0] as { overview?: boolean }).overview === true),
      /** Tiles copied into the picture of the view. */
      copied: copies() - copiesBefore,
      fills: dry.calls("fill").length,
      /** Times the frame read the clock. */
      reads: reads - readsBefore,
    };
  };
  const settle = (scale: number, ox: number, oy: number) => {
    for (let n = 0; n < 200; n++) if (frame(scale, ox, oy).complete) return n;
    throw new Error("never settled");
  };
  /** Makes the next frame's budget run out right after it starts. */
  const stallNextFrame = () => {
    stall = 100;
  };
  return { frame, settle, tiles, page, drawnHere: () => drawnHere, outlinesHere: () => outlinesHere, stallNextFrame, copiedCells, viewPictures, tileSurfaces };
}

describe("ink tiles while the view moves", () => {
  it("zooms from the tiles of the nearest cached scale, never from the overview, and is exact once the zoom holds", () => {
    const { frame, settle } = setup();
    settle(1, 0, 0);
    for (const z of [1.05, 1.2, 1.5, 2, 1.4, 0.8, 0.5, 0.75, 0.97]) {
      const f = frame(z, 640 - 640 * z, 400 - 400 * z);
      expect(f, `zoom ${z}`).toMatchObject({ complete: false, overview: 0 });
      expect(f.stretched, `zoom ${z}`).toBeGreaterThan(0);
    }
    const z = 0.97;
    frame(z, 640 - 640 * z, 400 - 400 * z);
    settle(z, 640 - 640 * z, 400 - 400 * z);
    const held = frame(z, 640 - 640 * z, 400 - 400 * z);
    expect(held).toMatchObject({ complete: true, stretched: 0, overview: 0 });
    expect(held.exact).toBeGreaterThan(0);
  });

  it("keeps no outline of the strokes of a view held still at a new scale while the workers draw, and ends exact", () => {
    const worker = workerPort();
    const { frame, outlinesHere, drawnHere, stallNextFrame } = setup(worker.port, true, 0, 0.05, scribbles(2 * W, 2 * H));
    const settle = (scale: number, ox: number, oy: number) => {
      for (let n = 0; n < 200; n++) {
        if (frame(scale, ox, oy).complete) return;
        worker.deliver();
      }
      throw new Error("never settled");
    };
    settle(1, 0, 0);
    const kept = outlinesHere();
    const drawn = drawnHere();
    // A zoom comes to rest over ink never drawn here, at a scale no tile is
    // cached at (its one moving frame out of time): this thread draws the
    // view while the workers draw the ring around it.
    const [z, ox, oy] = [1.25, -1500, -1000];
    stallNextFrame();
    frame(z, ox, oy);
    settle(z, ox, oy);
    expect(drawnHere()).toBeGreaterThan(drawn);
    expect(outlinesHere()).toBe(kept);
    const held = frame(z, ox, oy);
    expect(held).toMatchObject({ complete: true, overview: 0, stretched: 0 });
  });

  it("fills in cells no cached scale holds while the budget lasts", () => {
    const { frame, settle } = setup();
    settle(2, 0, 0);
    // Zoomed out, most of the page was never drawn at any scale.
    const f = frame(0.9, 0, 0);
    expect(f.overview).toBe(0);
    expect(f.complete).toBe(false);
  });

  it("shows a page just opened as paper at once and its ink over the next frames, never every tile in one frame", () => {
    // A stroke drawn straight onto the frame costs what a tile's do.
    const { frame, settle, drawnHere } = setup(null, false, TILE_MS / 15);
    const first = frame(1, 0, 0);
    // The budget allows about three tiles' ink; the rest of the view gets the page's paper.
    expect(first).toMatchObject({ complete: false, overview: 0, stretched: 0 });
    expect(first.fills).toBeLessThan(4 * 15);
    expect(drawnHere()).toBeLessThanOrEqual(3);
    settle(1, 0, 0);
    const held = frame(1, 0, 0);
    expect(held).toMatchObject({ complete: true, overview: 0, stretched: 0 });
    expect(held.exact).toBe(Math.ceil(W / TILE) * Math.ceil(H / TILE));
  });

  it.each([
    ["on the page's thread", false],
    ["with tile workers", true],
  ])("makes the outlines of a page just shown within the frame budget, %s", (_, withWorkers) => {
    // Making a stroke's outline costs more than filling it: a tile holds
    // about twenty strokes and the overview is built two hundred at a time.
    const OUTLINE_MS = 2;
    const worker = workerPort();
    const { frame } = setup(withWorkers ? worker.port : null, true, 0, OUTLINE_MS);
    const spent: number[] = [];
    let complete = false;
    for (let n = 0; n < 500 && !complete; n++) {
      const f = frame(1, 0, 0);
      spent.push(f.ms);
      complete = f.complete;
      worker.deliver();
    }
    expect(complete).toBe(true);
    // The budget, plus the outline or the tile that was under way when it ran out.
    expect(Math.max(...spent)).toBeLessThanOrEqual(8 + OUTLINE_MS + TILE_MS);
    const held = frame(1, 0, 0);
    expect(held).toMatchObject({ complete: true, overview: 0, stretched: 0 });
    expect(held.exact + held.view).toBeGreaterThan(0);
  });

  it("draws a page just shown in longer slices where frames come far apart, within a bound, and keeps the budget once shown", () => {
    // A frame of a software canvas: 100 ms between the end of one and the start of the next.
    const OUTLINE_MS = 2;
    const { frame } = setup(null, true, 0, OUTLINE_MS);
    const spent: number[] = [];
    let complete = false;
    for (let n = 0; n < 500 && !complete; n++) {
      const f = frame(1, 0, 0, 100);
      spent.push(f.ms);
      complete = f.complete;
    }
    expect(complete).toBe(true);
    expect(Math.max(...spent)).toBeGreaterThan(8 + OUTLINE_MS + TILE_MS);
    expect(Math.max(...spent)).toBeLessThanOrEqual(48 + OUTLINE_MS + TILE_MS);
    // The page once shown, a zoom's frames as far apart draw within the budget.
    for (const scale of [1.3, 1.6, 0.7]) expect(frame(scale, 0, 0, 100).ms).toBeLessThanOrEqual(8 + OUTLINE_MS + TILE_MS);
  });

  it("has the tile worker draw the overview of a page just shown, making here only the outlines of the ink in view", () => {
    const worker = workerPort();
    // Five views' height of ink, one in view.
    const strokes = scribbles(1260, 5 * H);
    const { frame, outlinesHere, stallNextFrame } = setup(worker.port, true, 0, 1, strokes);
    let complete = false;
    for (let n = 0; n < 500 && !complete; n++) {
      complete = frame(1, 0, 0).complete;
      worker.deliver();
    }
    expect(complete).toBe(true);
    // Strokes on the cells in view, drawn here before the workers first answer.
    const inView = strokes.filter((s) => s.bbox[1] < Math.ceil(H / TILE) * TILE).length;
    expect(outlinesHere()).toBeLessThanOrEqual(inView);
    // Zoomed out with no time left, the ink below comes from the worker's overview.
    stallNextFrame();
    const out = frame(0.25, 0, 0);
    expect(out).toMatchObject({ overview: 1, workersOverview: true });
  });

  it.each([
    ["at rest", 0, 0],
    ["on a diagonal pan begun at once", -2560, -1680],
  ])("leaves a page just shown to tile workers still making its outlines, %s, drawing no tile here, and ends exact from their pictures", (_, dx, dy) => {
    // Workers that hand a tile back three deliveries after it was asked and make every outline only after many.
    const worker = workerPort(3, 2, 400);
    // Strokes of many points: more ink than goes over at once.
    const dense = scribbles(2 * W, 2 * H).map((s) => ({ ...s, points: Array.from({ length: 20 }, () => s.points).flat() }));
    const { frame, drawnHere, outlinesHere } = setup(worker.port, true, 0, 1, dense);
    const spent: number[] = [];
    for (let n = 0; n <= 120; n++) {
      const f = frame(2, Math.round((dx * n) / 120), Math.round((dy * n) / 120));
      spent.push(f.ms);
      worker.deliver();
    }
    expect(drawnHere()).toBe(0);
    expect(outlinesHere()).toBe(0);
    expect(Math.max(...spent)).toBeLessThan(TILE_MS);
    let complete = false;
    for (let n = 0; n < 200 && !complete; n++) {
      complete = frame(2, dx, dy).complete;
      worker.deliver();
    }
    expect(complete).toBe(true);
    const held = frame(2, dx, dy);
    expect(held).toMatchObject({ complete: true, overview: 0, stretched: 0 });
    expect(held.exact + held.view).toBeGreaterThan(0);
    expect(drawnHere()).toBe(0);
  });

  it("gives the cells a dense page just shown still has to come its paper clipped to one rectangle per block of them, not to each", () => {
    const worker = workerPort(3, 2, 400);
    const dense = scribbles(2 * W, 2 * H).map((s) => ({ ...s, points: Array.from({ length: 20 }, () => s.points).flat() }));
    const { frame } = setup(worker.port, true, 0, 1, dense);
    // Nothing in view is drawn yet: the whole view is one block of cells.
    const f = frame(2, -38.5, -24.25);
    const [i0, i1, j0, j1] = viewCells(-38.5, -24.25);
    expect(f.clipRects).toEqual([[-39 + i0 * TILE, -25 + j0 * TILE, (i1 - i0 + 1) * TILE, (j1 - j0 + 1) * TILE]]);
  });

  it.each([
    ["say they are busy every few frames", 5, Infinity, false],
    ["stay silent", Infinity, Infinity, true],
    ["say they are busy for a while, then fall silent", 5, 20, true],
  ])("waits for tile workers slower than the wait for silent ones that %s, and draws here only once they are silent that long", (_, every, forDeliveries, drawsHere) => {
    // Workers whose first picture comes hundreds of frames after it was
    // asked, just before they have made every outline: several times the
    // second silent workers are waited for.
    const worker = workerPort(240, Infinity, 250, every, forDeliveries);
    const dense = scribbles(2 * W, 2 * H).map((s) => ({ ...s, points: Array.from({ length: 20 }, () => s.points).flat() }));
    const { frame, drawnHere } = setup(worker.port, true, 0, 1, dense);
    let complete = false;
    for (let n = 0; n < 600 && !complete; n++) {
      complete = frame(1, 0, 0).complete;
      worker.deliver();
    }
    expect(complete).toBe(true);
    expect(drawnHere() > 0).toBe(drawsHere);
  });

  it("leaves a dense page to the tile workers however long its ink takes to go over, spending each empty frame's slice on sending it", () => {
    // Workers that make the page's outlines a few deliveries after they get it.
    const worker = workerPort(0, Infinity, 5);
    // Fifty messages of ink, each costing 2 ms to pack, on frames 60 ms apart:
    // a few milliseconds of them a frame would take longer than the second
    // silent workers are waited for, though they cannot answer before they have it.
    const dense = scribbles(W, H).map((s) => ({ ...s, points: Array.from({ length: 600 }, () => s.points).flat() }));
    const { frame, drawnHere, outlinesHere } = setup(worker.port, true, 0, 1, dense, 2);
    let framesToSend = 0;
    let complete = false;
    for (let n = 0; n < 400 && !complete; n++) {
      complete = frame(1, 0, 0, 60).complete;
      if (!worker.sent.some((m) => m.type === "page")) framesToSend += 1;
      worker.deliver();
    }
    expect(complete).toBe(true);
    expect(drawnHere()).toBe(0);
    expect(outlinesHere()).toBe(0);
    // A 30 ms slice sends about fifteen messages where 3 ms sent two.
    expect(framesToSend).toBeLessThanOrEqual(8);
  });

  it.each([
    ["pans", true],
    ["holds still", false],
  ])("sends a dense page's ink from its frames, where it also goes over between them, only while the view holds still: here it %s", (_, pans) => {
    const worker = workerPort(0, Infinity, 1000);
    const dense = scribbles(W, H).map((s) => ({ ...s, points: Array.from({ length: 600 }, () => s.points).flat() }));
    const tasks: (() => void)[] = [];
    const { frame } = setup(worker.port, true, 0, 1, dense, 2, (task) => tasks.push(task));
    const inkSent = () => worker.sent.filter((m) => m.type === "strokes").length;
    let byFrames = 0;
    for (let n = 1; n <= 10; n++) {
      const before = inkSent();
      // The first frame finds no view before it: it counts as moving.
      frame(1, pans ? -10 * n : 0, 0);
      if (n > 1) byFrames += inkSent() - before;
    }
    expect(byFrames > 0).toBe(!pans);
    // The tasks between frames send the rest, then the page.
    for (let n = 0; n < 1000 && tasks.length > 0; n++) (tasks.shift() as () => void)();
    const types = worker.sent.map((m) => m.type);
    expect(types.at(-1)).toBe("page");
    expect(new Set(worker.sent.flatMap((m) => (m.type === "strokes" ? [...m.fresh.handles] : []))).size).toBe(dense.length);
  });

  it("leaves a dense page's ink to the tasks between frames once a frame has spent its slice before its tiles", () => {
    const worker = workerPort(0, Infinity, 1000);
    const dense = scribbles(W, H).map((s) => ({ ...s, points: Array.from({ length: 600 }, () => s.points).flat() }));
    const tasks: (() => void)[] = [];
    const { frame } = setup(worker.port, true, 0, 1, dense, 2, (task) => tasks.push(task));
    const inkSent = () => worker.sent.filter((m) => m.type === "strokes").length;
    const sentBy = (spent: number) => {
      const before = inkSent();
      frame(1, 0, 0, 16, spent);
      return inkSent() - before;
    };
    // The first frame finds no view before it: it counts as moving, and sends nothing.
    sentBy(0);
    // One that indexed the page and drew its shadow first sends a single message, as a frame always goes on by one.
    expect(sentBy(40)).toBe(1);
    expect(sentBy(0)).toBeGreaterThan(1);
    for (let n = 0; n < 1000 && tasks.length > 0; n++) (tasks.shift() as () => void)();
    expect(worker.sent.map((m) => m.type).at(-1)).toBe("page");
    expect(new Set(worker.sent.flatMap((m) => (m.type === "strokes" ? [...m.fresh.handles] : []))).size).toBe(dense.length);
  });

  it.each([
    ["", false, false],
    [", though the frames entering other cells have no time left to look ahead", false, true],
    [", asked of tile workers that do not answer", true, false],
  ])("has the tiles ready before a diagonal pan brings them in%s", (_, silentWorkers, stallOnEntering) => {
    const worker = workerPort();
    const { frame, settle, stallNextFrame } = setup(silentWorkers ? worker.port : null);
    settle(2, 0, 0);
    let last = cellsInView(0, 0);
    const standIns: number[] = [];
    for (let n = 1; n <= 120; n++) {
      const ox = Math.round((-1280 * n) / 120);
      const oy = Math.round((-840 * n) / 120);
      if (stallOnEntering && n > 1 && cellsInView(ox, oy) !== last) stallNextFrame();
      last = cellsInView(ox, oy);
      const f = frame(2, ox, oy);
      if (f.stretched > 0 || f.overview > 0) standIns.push(n);
    }
    // Only the first step, which finds the view at rest and nothing drawn ahead of it.
    expect(standIns).toEqual([1]);
  });

  it("leaves the tiles ahead of a diagonal pan to the tile worker, and sends it only the strokes it lacks", () => {
    const worker = workerPort();
    const { frame, settle, tiles, page, drawnHere } = setup(worker.port);
    settle(2, 0, 0);
    worker.deliver();
    const before = drawnHere();
    expect(diagonalPan(frame, worker.deliver, -1280, -840)).toEqual([]);
    expect(drawnHere()).toBe(before);

    const added: Stroke = { ...page.strokes[0], id: "st_new", points: [5, 5, 0.5, 9, 9, 0.5] };
    worker.sent.length = 0;
    tiles.sync({ ...page, strokes: [...page.strokes, added] }, { background: null, hidden: new Set(), locale: "vi" });
    const strokeMessages = worker.sent.filter((m) => m.type === "strokes");
    expect(strokeMessages.map((m) => [...unpackStrokes(m.fresh).values()].map((s) => s.id))).toEqual([["st_new"]]);
    expect(worker.sent.filter((m) => m.type === "page").map((m) => m.strokes.length)).toEqual([page.strokes.length + 1]);
  });

  it.each([
    ["draws no tile here", "after the frame they are first missed in", 0],
    ["draws the tiles in view here", "a frame later", 1],
  ])("%s on a diagonal pan begun at once, whose tiles the workers hand back %s, standing in for them one frame at most", (_, __, lag) => {
    const worker = workerPort(lag);
    const { frame, settle, drawnHere } = setup(worker.port, true);
    // The workers have drawn for this page before, elsewhere on it.
    settle(2, -1280, -840);
    for (let n = 0; n <= lag; n++) worker.deliver();
    // The pan starts on the very next frame after the view is drawn, before the ring around it is back.
    settle(2, 0, 0);
    const before = drawnHere();
    const standIns = diagonalPan(frame, worker.deliver, -2560, -1680);
    // Workers later than a frame leave the view to this thread: a longer
    // wait would show stand-ins on every column a dense page brings in.
    if (lag === 0) expect(drawnHere() - before).toBe(0);
    else expect(drawnHere() - before).toBeGreaterThan(0);
    // The first frame, while the ring asked at rest is on its way.
    expect(standIns).toEqual([1]);
  });

  it.each([
    ["by whole pixels", 0, 0, false],
    ["by parts of a pixel", 0.37, 0.61, false],
    ["from a corner of a page whose ink runs over its edges onto the desk", 0, 0, true],
  ])("has the tiles a diagonal pan begun at once brings in first back from the workers, asked while the view was still drawn, %s", (_, partX, partY, overEdges) => {
    // Workers drawing a tile per frame, as on a dense page.
    const worker = workerPort(0, 1);
    const strokes = scribbles();
    if (overEdges) {
      for (let k = 0; k < 20; k++) {
        const [x, y] = k % 2 === 0 ? [30 + k * 60, -20] : [-20, 30 + k * 35];
        strokes.push({ ...strokes[0], id: `st_edge_${k}`, bbox: [x, y, x + 30, y + 25], points: [x, y, 0.5, x + 20, y + 10, 0.5, x + 30, y + 25, 0.5] });
      }
    }
    const { frame, drawnHere } = setup(worker.port, true, 0, 0, strokes);
    let settling = 0;
    while (!frame(2, partX, partY).complete) {
      worker.deliver();
      settling += 1;
    }
    // The view took frames of its own to draw: the workers had them for the ring around it.
    expect(settling).toBeGreaterThan(3);
    const before = drawnHere();
    expect(diagonalPan(frame, worker.deliver, -2560, -1680, partX, partY)).toEqual([]);
    expect(drawnHere() - before).toBe(0);
  });

  it.each([
    ["on the page's thread", false, 0, 0],
    ["on the page's thread, by parts of a pixel", false, 0.37, 0.61],
    ["with tile workers", true, 0, 0],
    ["with tile workers, by parts of a pixel", true, 0.37, 0.61],
  ])("looks ahead of a diagonal pan again only after the view enters other cells or the tiles change, %s", (_, withWorkers, partX, partY) => {
    const worker = workerPort();
    const { frame, settle, tiles } = setup(withWorkers ? worker.port : null, true);
    settle(2, partX, partY);
    worker.deliver();
    let last = cellsInView(partX, partY);
    /** Whether the view entered other cells, or the cache took tiles, since the frame before. */
    let changed = true;
    const lookedAgain: number[] = [];
    let quiet = 0;
    for (let n = 1; n <= 120; n++) {
      const ox = -9 * n + partX;
      const oy = -6 * n + partY;
      const count = tiles.tileCount;
      const f = frame(2, ox, oy);
      const entered = cellsInView(ox, oy) !== last;
      last = cellsInView(ox, oy);
      // A frame that looks ahead reads the clock for each cell it looks at.
      if (f.reads > 1 && !changed && !entered) lookedAgain.push(n);
      if (f.reads === 1) quiet += 1;
      worker.deliver();
      changed = entered || tiles.tileCount !== count;
    }
    expect(lookedAgain).toEqual([]);
    expect(quiet).toBeGreaterThan(0);
  });

  it.each([
    ["by whole pixels", 0, 0],
    ["by parts of a pixel", 0.37, 0.61],
  ])("blits the view's picture alone on a diagonal pan %s, tiles coming in copied into it as they come, and lays it out again only every few cells crossed", (_, partX, partY) => {
    const worker = workerPort();
    // Ink over a page twice as wide and tall as the view at zoom 1, so a pan at zoom 2 crosses many cells.
    const { frame, settle } = setup(worker.port, true, 0, 0, scribbles(2 * W, 2 * H));
    settle(2, partX, partY);
    worker.deliver();
    const first = viewCells(partX, partY);
    /** Cells the view had crossed, right and down, at each frame that copied more tiles than a column and a row coming in. */
    const layouts: [number, number][] = [];
    let copied = 0;
    for (let n = 1; n <= 120; n++) {
      const ox = (-3 * W * n) / 120 + partX;
      const oy = (-3 * H * n) / 120 + partY;
      const f = frame(2, partX === 0 ? Math.round(ox) : ox, partY === 0 ? Math.round(oy) : oy);
      expect(f.stretched + f.overview + f.exact, `frame ${n}`).toBe(0);
      expect(f.view, `frame ${n}`).toBe(1);
      const view = viewCells(ox, oy);
      if (laidOut(f.copied, view)) layouts.push([view[0] - first[0], view[2] - first[2]]);
      copied += f.copied;
      worker.deliver();
    }
    expect(copied).toBeGreaterThan(0);
    // The picture is two cells wider and taller than the most a view shows.
    // Laid out with both spare cells ahead of the pan, the view crosses three
    // or more before it leaves the picture; with one on each side, two.
    expect(layouts.length).toBeGreaterThan(1);
    for (let k = 1; k < layouts.length; k++) {
      const [di, dj] = [layouts[k][0] - layouts[k - 1][0], layouts[k][1] - layouts[k - 1][1]];
      expect(Math.max(di, dj), `layouts at ${layouts.join(" ")}`).toBeGreaterThanOrEqual(3);
    }
  });

  it.each([
    ["at once", 0, Infinity],
    ["a few at a time, frames after they were asked", 2, 3],
  ])(
    "copies the workers' pictures of cells the pan is headed for into the view's picture as they come %s, so the frames bringing those cells in copy none of them",
    (_, lag, rate) => {
      const worker = workerPort(lag, rate);
      const { frame, settle, copiedCells } = setup(worker.port, true, 0, 0, scribbles(2 * W, 2 * H));
      settle(2, 0, 0);
      worker.deliver();
      /** Cells copied between frames since the picture was last laid out. */
      let ahead = new Set<string>();
      /** Cells that came into view already copied. */
      const cameInHeld = new Set<string>();
      for (let n = 1; n <= 120; n++) {
        const before = copiedCells().length;
        const ox = Math.round((-3 * W * n) / 120);
        const oy = Math.round((-3 * H * n) / 120);
        const [i0, i1, j0, j1] = viewCells(ox, oy);
        const f = frame(2, ox, oy);
        const inFrame = copiedCells().slice(before);
        if (laidOut(f.copied, [i0, i1, j0, j1])) ahead = new Set();
        else {
          for (const cell of inFrame) expect(ahead.has(cell), `frame ${n} copied ${cell} again`).toBe(false);
          for (const cell of ahead) {
            const [i, j] = cell.split(",").map(Number);
            if (i >= i0 && i <= i1 && j >= j0 && j <= j1) cameInHeld.add(cell);
          }
        }
        const between = copiedCells().length;
        worker.deliver();
        for (const cell of copiedCells().slice(between)) ahead.add(cell);
      }
      expect(cameInHeld.size).toBeGreaterThan(0);
    },
  );
});

describe("the tile cache's size", () => {
  it("gives back the pixels of a page's tiles and picture of the view when another page is shown, and makes a picture afresh for it", () => {
    const { frame, settle, tiles, page, viewPictures, tileSurfaces } = setup(null, true);
    settle(1, -10, -10);
    frame(1, -20, -20);
    expect(tiles.tileCount).toBeGreaterThan(0);
    const drawn = [...tileSurfaces];
    expect(viewPictures.length).toBe(1);
    const left = viewPictures[0].ctx.canvas;
    expect(left.width).toBeGreaterThan(0);
    tiles.sync({ ...page, id: "pg_next", strokes: scribbles(640, 400) }, { background: null, hidden: new Set(), locale: "vi" });
    expect(tiles.tileCount).toBe(0);
    expect([left.width, left.height]).toEqual([0, 0]);
    expect(drawn.filter((c) => c.width !== 0 || c.height !== 0)).toEqual([]);
    settle(1, -10, -10);
    frame(1, -20, -20);
    expect(viewPictures.length).toBe(2);
    expect(viewPictures[1].ctx.canvas.width).toBeGreaterThan(0);
  });
});

describe("cellBlocks", () => {
  it.each<[string, [number, number][], [number, number, number, number][]]>([
    ["one cell", [[2, 3]], [[2, 3, 2, 3]]],
    [
      "a full view, in any order",
      [
        [1, 1],
        [0, 0],
        [1, 0],
        [0, 1],
      ],
      [[0, 0, 1, 1]],
    ],
    [
      "a pan's column and row",
      [
        [0, 0],
        [1, 0],
        [2, 0],
        [0, 1],
        [0, 2],
      ],
      [
        [0, 0, 2, 0],
        [0, 1, 0, 2],
      ],
    ],
    [
      "cells apart in a row",
      [
        [-2, 0],
        [1, 0],
      ],
      [
        [-2, 0, -2, 0],
        [1, 0, 1, 0],
      ],
    ],
    [
      "rows apart",
      [
        [0, 0],
        [0, 2],
      ],
      [
        [0, 0, 0, 0],
        [0, 2, 0, 2],
      ],
    ],
  ])("covers exactly the cells of %s", (_, cells, blocks) => {
    expect(cellBlocks(cells)).toEqual(blocks);
  });
});
