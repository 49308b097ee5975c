// Finished ink is kept as bitmap tiles in device pixels, so panning and
// zooming blit pictures instead of filling thousands of outlines. A tile is
// drawn with exactly the transform the dry canvas would use (up to a whole
// pixel shift), so a complete frame shows what a full redraw would.
// A pan by part of a pixel (trackpads, smooth wheels) moves every tile off
// its pixel grid: while the view keeps moving, the sharp tiles are blitted
// to the nearest whole pixel (at most half a pixel off, and as cheap as any
// blit, where resampling them would cost several milliseconds a frame), and
// they are drawn again on the new grid once the view holds still. While the zoom moves, or when a frame's time budget runs out, tiles
// not drawn yet are covered by a low-resolution overview of the page and
// filled in on the next frames. Where tile workers draw, one of them, which
// holds the page already, draws the overview too, so this thread never makes
// the outlines of a whole dense page just opened. Nor does it draw the tiles
// of a page just shown while the workers are still making its outlines: the
// cells show stand-ins till the workers' pictures come, as one tile of a
// dense page drawn here held a pan's frame for hundreds of milliseconds.
// Where the browser has workers that draw, the tiles a pan will bring in are
// drawn ahead by tile workers and handed over as pictures, so this thread
// mostly blits. The tiles in view are also copied into one picture of the
// view, as they come in or, where the pan is headed, as the workers hand
// them back, so a pan frame blits that picture once instead of every tile.
import type { Page, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { changedRegions, drawContentIn, drawInk, drawPageGround, intersects, PageIndex, type ContentOptions, type Rect } from "./content";
import { drawStroke, OutlineCache, strokeExtent } from "./draw";
import type { DrawnTile, OffThreadTiles } from "./offThreadTiles";
import {
  beginOverview,
  cellId,
  paintOverviewSlice,
  paintTile,
  planOverview,
  setOverviewTransform,
  TILE,
  tileRect,
  type OverviewPlan,
} from "./tilePaint";
import type { TileCell } from "./tileWire";
import { ViewMosaic } from "./viewMosaic";

export { TILE };
const MAX_TILES = 160;
const PHASE_STEPS = 8;
/** Frames a cell in view waits for the workers' picture before it is drawn here. */
const WAIT_FRAMES = 1;
/** Columns and rows ahead of a pan the workers are asked for: on a dense page a tile takes them a few frames. */
const AHEAD = 3;
/** The most a frame of a page just shown spends drawing, however far apart its frames come. */
const OPENING_SLICE_MAX_MS = 48;
/** Frames closer than this, two display frames at 60 a second, keep the fixed budget. */
const SLOW_FRAME_MS = 34;
/** Frames further apart than this are not one run of frames. */
const RUN_GAP_MS = 1000;
/**
 * How long tile workers that have never answered are waited for before this
 * thread draws instead, counted from their last word: starting up and taking
 * a dense page takes them seconds on a busy machine, and they say they are
 * busy every so often meanwhile.
 */
const FIRST_ANSWER_MS = 5000;
/** Milliseconds each task between frames spends building a dense page's index. */
const INDEX_SLICE_MS = 4;

export interface Surface {
  canvas: { width: number; height: number };
  ctx: Ctx2D;
}

/** What a surface is made for: one tile, the low-resolution overview, the picture of the view, or of the desk under the page. */
export type SurfaceUse = "tile" | "overview" | "view" | "desk";

export type CreateSurface = (width: number, height: number, use?: SurfaceUse) => Surface;

interface Tile {
  /** A surface drawn here, or a picture from the tile worker (no context until something is painted on top). */
  canvas: { width: number; height: number };
  ctx: Ctx2D | null;
  key: string;
  i: number;
  j: number;
  scale: number;
  fx: number;
  fy: number;
}

interface Overview {
  /** A surface drawn here, or the tile worker's picture (no context until something is painted on it). */
  canvas: { width: number; height: number };
  ctx: Ctx2D | null;
  scale: number;
  rect: Rect;
  /** Next element to draw: shapes first, then strokes; complete when past both. */
  next: number;
  complete: boolean;
}

export interface TileFrame {
  /** Device-pixel scale (dpr × zoom) and offsets (dpr × pan). */
  scale: number;
  ox: number;
  oy: number;
  width: number;
  height: number;
}

export class InkTiles {
  private page: Page | null = null;
  private index: PageIndex | null = null;
  private options: ContentOptions | null = null;
  private tiles = new Map<string, Tile>();
  private overview: Overview | null = null;
  /** Strokes drawn on top by `paintOnTop` since the last sync, in order. */
  private painted: Stroke[] = [];
  private lastScale = NaN;
  private lastFx = NaN;
  private lastFy = NaN;
  /** The pixel grid tiles drawn for this frame are drawn on. */
  private gridFx = 0;
  private gridFy = 0;
  private lastOx = NaN;
  private lastOy = NaN;
  /** Cached tiles drawn off the whole-pixel grid. */
  private offGridTiles = 0;
  /**
   * The view and motion the tile worker was last asked about: scale, cells
   * i0, i1, j0, j1 and the side new tiles come in on; NaN, which matches
   * nothing, once the queue must be made again. Numbers rather than a key
   * string, as it is looked at on every frame of a pan.
   */
  private readonly wantView = new Float64Array(7).fill(NaN);
  /** Counts the wish lists made; `asked` holds the one each tile was first wished in. */
  private wishes = 0;
  private asked = new Map<string, number>();
  /** Counts the tiles taken into the cache or dropped from it, and the syncs. */
  private changes = 0;
  /** What the last prefetch that ran to its end looked at: the same again would find nothing to draw. */
  private aheadSeen: number[] = [];
  private readonly mosaic: ViewMosaic | null;
  /** Counts the frames drawn; `waitingSince` holds the frame each cell in view was first found still on its way. */
  private frameCount = 0;
  private waitingSince = new Map<string, number>();
  /** Whether the tile workers have handed back a picture: they are drawing, not stuck or failing. */
  private workersAnswer = false;
  /** When the workers were first waited for, before they ever answered. */
  private waitedSince = NaN;
  /** When a worker last said it was busy with the page shown. */
  private heardAt = -Infinity;
  /**
   * Whether the workers are still getting to know the dense page just
   * shown: until they have made the outline of every stroke (or the
   * overview made here has), every tile is theirs to draw, as one drawn here
   * would make the outlines of hundreds of strokes and hold the frame. A page
   * whose ink goes over at once is light enough to draw here.
   */
  private workersCatchingUp = false;
  /** What this frame may spend drawing: the budget, or more while a page just shown is drawn. */
  private sliceMs: number;
  /** Whether the view has not yet been complete since the page was shown. */
  private opening = true;
  private lastDrawAt = NaN;
  /** The overview the tile worker was asked for, for the page of the latest sync. */
  private overviewAsked: OverviewPlan | null = null;
  /** Cells in view the last frame left for their outlines alone, with that frame; null when it left none. */
  private outlineWait: { cells: [number, number][]; frame: TileFrame } | null = null;
  /** When `makeOutlines` began the frame that `draw` goes on with. */
  private madeOutlinesAt = NaN;

  constructor(
    private readonly createSurface: CreateSurface,
    private readonly outlines: OutlineCache,
    private readonly now: () => number,
    private readonly budgetMs: number,
    private readonly offThread: OffThreadTiles | null = null,
    /** Whether pan frames blit one picture of the view rather than each tile. */
    viewPicture = false,
    private readonly firstAnswerMs = FIRST_ANSWER_MS,
  ) {
    this.sliceMs = budgetMs;
    if (offThread) {
      offThread.onTile = (drawn) => this.receive(drawn);
      offThread.onOverview = (bitmap) => this.receiveOverview(bitmap);
      offThread.onWarm = () => {
        this.workersAnswer = true;
        this.workersCatchingUp = false;
      };
      offThread.onProgress = () => {
        this.heardAt = this.now();
      };
    }
    this.mosaic = viewPicture ? new ViewMosaic((w, h) => createSurface(w, h, "view")) : null;
  }

  /** Builds the page's index a slice at a time in tasks between frames until it is complete. */
  private buildIndexLater(): void {
    const index = this.index;
    if (!index || index.complete) return;
    this.offThread?.runLater(() => {
      if (this.index === index && !index.build(this.now() + INDEX_SLICE_MS, this.now)) this.buildIndexLater();
    });
  }

  /** Brings the cache in step with the page and its drawing options. */
  sync(page: Page, options: ContentOptions): void {
    const old = this.page;
    const prev = this.options;
    const sameOptions =
      prev !== null && prev.background === options.background && prev.hidden === options.hidden && prev.locale === options.locale;
    if (old === page && sameOptions && this.painted.length === 0) return;
    this.outlineWait = null;
    const regions =
      !old || !prev || prev.hidden !== options.hidden || prev.locale !== options.locale
        ? "all"
        : changedRegions(old, page, this.painted, prev.background, options.background);
    this.page = page;
    this.options = options;
    this.painted = [];
    this.wantView.fill(NaN);
    this.asked.clear();
    this.waitingSince.clear();
    this.changes += 1;
    // An overview on its way shows the page as it was.
    this.overviewAsked = null;
    // A page with a background picture is drawn here: the picture stays on this thread.
    let dense = false;
    if (this.offThread?.usable && options.background === null) dense = this.offThread.sync(page, options);
    else this.offThread?.drop();
    // A dense page's index is built in tasks between frames, as the first
    // frame of one of 50,000 strokes spent tens of milliseconds on it; its
    // tiles are the workers' meanwhile, so frames seldom ask it anything.
    this.index = new PageIndex(page, dense && this.offThread?.sendsBetweenFrames === true);
    this.buildIndexLater();
    if (regions === "all") {
      this.opening = true;
      this.workersCatchingUp = dense;
      for (const key of [...this.tiles.keys()]) this.forget(key);
      this.dropOverview();
      this.mosaic?.reset();
      return;
    }
    for (const r of regions) this.mosaic?.drop(r);
    for (const [k, tile] of this.tiles) {
      if (regions.some((r) => intersects(r, this.tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy)))) this.forget(k);
    }
    const ov = this.overview;
    if (ov && (!ov.complete || !regions.every((r) => containsRect(ov.rect, r)))) this.dropOverview();
    else if (ov) for (const r of regions) this.redrawOverview(ov, r);
  }

  /**
   * Paints the tiles of the frame onto ctx (identity transform). Returns
   * false when some are still missing. `began` is when the frame began, if
   * before: what it spent on the page's sync and the desk counts against
   * what it may spend sending the page to the workers.
   */
  draw(ctx: Ctx2D, frame: TileFrame, began = NaN): boolean {
    const page = this.page;
    const index = this.index;
    if (!page || !index) return true;
    // A frame begun by `makeOutlines` keeps its start and the last frame's slice.
    const resumed = !Number.isNaN(this.madeOutlinesAt);
    const start = resumed ? this.madeOutlinesAt : this.now();
    this.madeOutlinesAt = NaN;
    this.outlineWait = null;
    this.frameCount += 1;
    if (!resumed) this.sliceMs = this.frameSlice(start);
    const { bx, by, rx, ry, fx, fy, i0, i1, j0, j1 } = frameGrid(frame);
    const exactOnly = !Number.isFinite(this.budgetMs);
    const zooming = !exactOnly && frame.scale !== this.lastScale;
    // Tiles off the grid are drawn again only once the view holds its grid,
    // not on every frame of a sub-pixel pan.
    const steady = exactOnly || (frame.scale === this.lastScale && fx === this.lastFx && fy === this.lastFy);
    const moveX = zooming ? 0 : frame.ox - this.lastOx;
    const moveY = zooming ? 0 : frame.oy - this.lastOy;
    this.lastOx = frame.ox;
    this.lastOy = frame.oy;
    this.lastScale = frame.scale;
    this.lastFx = fx;
    this.lastFy = fy;
    const missing: [number, number][] = [];
    const awaited = new Set<string>();
    const leaveToWorkers = !exactOnly && this.workersCatchingUp && this.workersExpected(start);
    let offGrid = 0;
    // While the zoom moves no cell is held at the frame's scale.
    const mosaic = exactOnly || zooming ? null : this.mosaic;
    let entered = false;
    let msx = 0;
    let msy = 0;
    /** Tiles to blit after the view's picture: tile, x, y, i, j. */
    const blits: [Tile, number, number, number, number][] = [];
    let mixed = false;
    if (mosaic) {
      // A moving view keeps the picture's grid (its tiles are blitted a
      // whole pixel off, as below); one held still gets its own.
      const keep = mosaic.scale === frame.scale && !steady;
      entered = mosaic.begin(frame.scale, keep ? mosaic.fx : fx, keep ? mosaic.fy : fy, i0, i1, j0, j1, frame.width, frame.height);
      if (mosaic.fx !== fx || mosaic.fy !== fy) {
        msx = Math.round(rx - mosaic.fx);
        msy = Math.round(ry - mosaic.fy);
      }
    }
    // While the view moves by parts of a pixel, tiles coming in are drawn on
    // the picture's grid, so the frame stays one blit with every tile the
    // same whole pixel off; once the view holds still all are drawn on its own.
    this.gridFx = mosaic ? mosaic.fx : fx;
    this.gridFy = mosaic ? mosaic.fy : fy;
    for (let j = j0; j <= j1; j++) {
      for (let i = i0; i <= i1; i++) {
        if (mosaic?.knows(i, j)) {
          if (!mosaic.holds(i, j)) continue;
          if (mosaic.fx !== fx || mosaic.fy !== fy) offGrid += 1;
          // Tiles in view stay the most recently used.
          if (entered) this.touchAt(cellId(frame.scale, i, j));
          continue;
        }
        if (!this.wanted(this.tileRect(i, j, frame.scale, fx, fy))) {
          mosaic?.markBlank(i, j);
          continue;
        }
        const id = cellId(frame.scale, i, j);
        let tile = this.tiles.get(id);
        // It is drawn again on the new grid once its outlines are made; till then it shows shifted.
        if (tile && (tile.fx !== fx || tile.fy !== fy) && steady && this.outlinesWithin(this.tileRect(i, j, frame.scale, fx, fy), start)) {
          tile = undefined;
        }
        if (!tile) {
          // While the workers get to know a page just shown, its tiles are
          // theirs, at any scale: the cell shows a stand-in until their
          // picture comes.
          if (leaveToWorkers) {
            missing.push([i, j]);
            awaited.add(id);
            continue;
          }
          // A tile drawn here costs a dense page tens of milliseconds (most
          // of it in raster when it is first blitted): while the view moves
          // one on its way from the workers is stood in for a frame (a longer
          // wait shows stand-ins on every column a dense page brings in).
          if (!exactOnly && !zooming && (moveX !== 0 || moveY !== 0) && this.awaitsWorker(id)) {
            missing.push([i, j]);
            awaited.add(id);
            continue;
          }
          // While the zoom moves every frame has a scale of its own, so a
          // tile drawn now would never be used again.
          if (!exactOnly && (zooming || !this.outlinesWithin(this.tileRect(i, j, frame.scale, this.gridFx, this.gridFy), start))) {
            missing.push([i, j]);
            continue;
          }
          tile = this.renderTile(id, i, j, frame.scale, this.gridFx, this.gridFy);
        } else {
          this.touch(tile);
        }
        if (tile.fx !== fx || tile.fy !== fy) offGrid += 1;
        if (mosaic && tile.fx === mosaic.fx && tile.fy === mosaic.fy) {
          mosaic.put(i, j, tile.canvas as CanvasImageSource);
          continue;
        }
        const sx = tile.fx === fx && tile.fy === fy ? 0 : Math.round(rx - tile.fx);
        const sy = tile.fx === fx && tile.fy === fy ? 0 : Math.round(ry - tile.fy);
        if (!mosaic) {
          ctx.drawImage(tile.canvas as CanvasImageSource, bx + i * TILE + sx, by + j * TILE + sy);
          continue;
        }
        blits.push([tile, bx + i * TILE + sx, by + j * TILE + sy, i, j]);
        // Tiles blitted a pixel off their neighbours overlap them, and the
        // one blitted later shows there: only tile by tile keeps that order.
        if (sx !== msx || sy !== msy) mixed = true;
      }
    }
    if (mosaic && !mixed) {
      mosaic.blit(ctx, bx, by, msx, msy);
      for (const [tile, x, y] of blits) ctx.drawImage(tile.canvas as CanvasImageSource, x, y);
    } else if (mosaic) {
      this.blitInOrder(ctx, mosaic, blits, { i0, i1, j0, j1 }, bx + msx, by + msy, frame.scale);
    }
    if (missing.length > 0) this.coverMissing(ctx, frame, missing, start, zooming, awaited);
    const still = moveX === 0 && moveY === 0;
    // Only cells in view still on their way from the workers are missing (and go first in their queue).
    const onlyAwaited = missing.length === 0 || awaited.size === missing.length;
    if (!exactOnly && !zooming) {
      // A view held still asks for the ring around it while this thread is
      // still drawing the view itself: a pan begun as soon as the view is
      // drawn then finds the first tiles it brings in ready.
      if (this.drawsOffThread() && (onlyAwaited || still)) this.wantAround(frame, { i0, i1, j0, j1 }, moveX, moveY, onlyAwaited ? missing : []);
      // Where the workers have not drawn yet and are no longer waited for,
      // tiles one step ahead that they were asked for a view step ago are
      // drawn here while the budget lasts.
      if (onlyAwaited && !still && !leaveToWorkers) this.prefetch(frame, { i0, i1, j0, j1 }, moveX, moveY, start);
    }
    this.advanceOverview(start);
    // A page still going over to the tile worker asks for more frames, as
    // does an overview unfinished here: it is built from the time left over,
    // so it is ready before the next zoom needs it. One the workers draw
    // comes between frames.
    // A frame that leaves every cell to the workers has drawn nothing: the
    // rest of its slice sends them the page, which on a software canvas,
    // whose frames come tens of milliseconds apart, a few milliseconds a
    // frame made take seconds.
    // A moving view's frames send nothing where the ink goes over between
    // frames too: sending held each frame of a pan begun on a dense page
    // just shown for several times its blit.
    // The first frames of a dense page, which index it and draw the
    // page's shadow, leave the rest to the tasks between frames: sending
    // on after them held those frames, and the window, for a stall.
    const sendMs = leaveToWorkers ? Math.max(0, this.sliceMs - (this.now() - (began < start ? began : start))) : undefined;
    const moving = zooming || !still;
    const ot = this.offThread;
    const sent = ot === null || !ot.usable || (moving && ot.sendsBetweenFrames ? ot.ready : ot.send(sendMs));
    // A view held still lends what is left of its slice to the index, where no task between frames builds it.
    if (!index.complete && !moving) index.build(start + this.sliceMs, this.now);
    const overviewDone = (this.overview?.complete ?? exactOnly) || this.overviewOffThread();
    const complete = missing.length === 0 && offGrid === 0 && overviewDone && sent && index.complete;
    if (complete) this.opening = false;
    else if (this.opening && still && !zooming && awaited.size === 0 && missing.length > 0) this.outlineWait = { cells: missing, frame: { ...frame } };
    return complete;
  }

  /**
   * Begins a frame of a page just shown, its view held still since the last
   * frame, which left cells in view waiting for their outlines: makes them
   * within the frame's slice. Returns true when the slice ran out before the
   * first of those cells had all of its outlines, so no cell can be painted
   * in this frame and drawing it would show the last frame's picture again,
   * which a software canvas pays for in full; the caller then leaves the
   * canvas as it is and asks for another frame. Otherwise `draw` goes on
   * with the frame.
   */
  makeOutlines(frame: TileFrame): boolean {
    const wait = this.outlineWait;
    const last = wait?.frame;
    if (!wait || !last || last.scale !== frame.scale || last.ox !== frame.ox || last.oy !== frame.oy || last.width !== frame.width || last.height !== frame.height) {
      return false;
    }
    // The frame keeps the last one's slice: one that leaves the canvas alone
    // comes soon after the last, which would shrink the slice to the budget
    // on a canvas that pays most for the frames that paint.
    const start = this.now();
    this.lastDrawAt = start;
    const [i, j] = wait.cells[0];
    if (this.outlinesWithin(this.tileRect(i, j, frame.scale, this.gridFx, this.gridFy), start)) {
      this.madeOutlinesAt = start;
      return false;
    }
    // The page goes on over to the tile workers meanwhile.
    if (this.offThread?.usable) this.offThread.send();
    return true;
  }

  /**
   * The time this frame may spend drawing. A page just shown is drawn over
   * many frames; where frames come more than two display frames apart (a
   * software canvas whose every frame costs tens of milliseconds, a slower
   * script engine), a fixed slice would leave most of the time between them
   * unused and the page would take several times as many frames. There the
   * slice grows to half the time between frames, so drawing takes about as
   * long as the rest of the frame, as the budget does at 60 frames a second.
   */
  private frameSlice(start: number): number {
    const gap = start - this.lastDrawAt;
    this.lastDrawAt = start;
    if (!this.opening || !Number.isFinite(this.budgetMs) || !(gap > SLOW_FRAME_MS && gap < RUN_GAP_MS)) return this.budgetMs;
    return Math.min(OPENING_SLICE_MAX_MS, Math.max(this.budgetMs, gap / 2));
  }

  /**
   * Covers the cells that have no tile at the frame's scale: from the tiles
   * of the nearest cached scale, scaled; where no scale has them all, by
   * drawing the cell's ink straight onto the frame while the budget lasts;
   * past it, from the overview.
   */
  private coverMissing(ctx: Ctx2D, frame: TileFrame, missing: [number, number][], start: number, zooming: boolean, awaited: Set<string>): void {
    const scales = [...new Set([...this.tiles.values()].map((t) => t.scale))]
      .filter((s) => s !== frame.scale)
      .sort((a, b) => Math.abs(Math.log(a / frame.scale)) - Math.abs(Math.log(b / frame.scale)) || b - a);
    const groups = new Map<number, { cells: [number, number][]; tiles: Set<Tile> }>();
    const uncovered: [number, number][] = [];
    for (const cell of missing) {
      const rect = this.cellRect(frame, cell[0], cell[1]);
      let covered = false;
      for (const s of scales) {
        const sources = this.sourceTiles(rect, s);
        if (!sources) continue;
        let group = groups.get(s);
        if (!group) groups.set(s, (group = { cells: [], tiles: new Set() }));
        group.cells.push(cell);
        for (const t of sources) group.tiles.add(t);
        covered = true;
        break;
      }
      if (!covered) uncovered.push(cell);
    }
    for (const group of groups.values()) this.drawScaled(ctx, frame, group.cells, group.tiles);
    const fromOverview: [number, number][] = [];
    const groundOnly: [number, number][] = [];
    for (const cell of uncovered) {
      const overviewReady = this.overview?.complete === true;
      const left = awaited.has(cellId(frame.scale, cell[0], cell[1])) && (overviewReady || this.workersCatchingUp);
      const spent = left || !this.outlinesWithin(this.cellRect(frame, cell[0], cell[1]), start);
      if (overviewReady && spent) {
        fromOverview.push(cell);
      } else if (spent) {
        // A page just shown has no overview yet: its paper comes now and its
        // ink over the next frames, as on a pan, rather than one frame
        // drawing all the ink of a dense page while the window waits.
        groundOnly.push(cell);
      } else if (zooming) {
        this.refill(ctx, frame, cell);
      } else {
        const [i, j] = cell;
        // Drawn on the frame's own grid: it is blitted unshifted.
        const fx = this.lastFx;
        const fy = this.lastFy;
        const tile = this.renderTile(cellId(frame.scale, i, j), i, j, frame.scale, fx, fy);
        ctx.drawImage(tile.canvas as CanvasImageSource, Math.floor(frame.ox) + i * TILE, Math.floor(frame.oy) + j * TILE);
      }
    }
    if (fromOverview.length > 0) this.drawOverview(ctx, frame, fromOverview);
    if (groundOnly.length > 0) this.drawGround(ctx, frame, groundOnly);
  }

  /**
   * The page's paper alone under cells whose ink is still to come, drawn
   * once per rectangle the cells make: clipped to all of them at once, the
   * frame's clip took a mask the size of their reach (a pan's column and
   * row of cells reach across the view), which cost more than the paper.
   */
  private drawGround(ctx: Ctx2D, frame: TileFrame, cells: [number, number][]): void {
    for (const [i0, j0, i1, j1] of cellBlocks(cells)) {
      clipToCells(ctx, frame, [[i0, j0]], i1 - i0 + 1, j1 - j0 + 1);
      ctx.setTransform(frame.scale, 0, 0, frame.scale, frame.ox, frame.oy);
      drawPageGround(ctx, this.page as Page, this.options as ContentOptions);
      ctx.restore();
    }
  }

  /** Blits the cells in view one by one, in the order of the grid: held cells from their tiles, or the picture where a tile has gone. */
  private blitInOrder(
    ctx: Ctx2D,
    mosaic: ViewMosaic,
    blits: [Tile, number, number, number, number][],
    view: { i0: number; i1: number; j0: number; j1: number },
    ox: number,
    oy: number,
    scale: number,
  ): void {
    let next = 0;
    for (let j = view.j0; j <= view.j1; j++) {
      for (let i = view.i0; i <= view.i1; i++) {
        const b = blits[next];
        if (b && b[3] === i && b[4] === j) {
          ctx.drawImage(b[0].canvas as CanvasImageSource, b[1], b[2]);
          next += 1;
        } else if (mosaic.holds(i, j)) {
          const tile = this.tiles.get(cellId(scale, i, j));
          const x = ox + i * TILE;
          const y = oy + j * TILE;
          if (tile && tile.fx === mosaic.fx && tile.fy === mosaic.fy) ctx.drawImage(tile.canvas as CanvasImageSource, x, y);
          else mosaic.blitCell(ctx, i, j, x, y);
        }
      }
    }
  }

  /** Whether a missing tile in view is left to the workers, who were asked for it, on this frame. */
  private awaitsWorker(id: string): boolean {
    if (!this.workersAnswer || !this.drawsOffThread() || !this.asked.has(id)) return false;
    if (this.waitingSince.size > MAX_TILES * 4) this.waitingSince.clear();
    const since = this.waitingSince.get(id) ?? this.frameCount;
    this.waitingSince.set(id, since);
    return this.frameCount - since < WAIT_FRAMES;
  }

  /** Whether the tile worker can draw what the page shows now. */
  private drawsOffThread(): boolean {
    return this.offThread !== null && this.offThread.ready && this.options?.background === null && this.painted.length === 0;
  }

  /**
   * Asks the tile worker for the cells in view still on their way, then the
   * tiles a pan will bring in next: AHEAD columns and rows on the side the
   * view moves towards, or, at rest, the ring around the view.
   */
  private wantAround(frame: TileFrame, view: { i0: number; i1: number; j0: number; j1: number }, moveX: number, moveY: number, awaited: [number, number][]): void {
    const { i0, i1, j0, j1 } = view;
    // Asked again only when the view enters other tiles or turns: the
    // worker's queue still holds what it was asked.
    const w = this.wantView;
    // The side new tiles come in on: the page moves right, they come in on the left, and so on.
    const sx = Math.sign(-moveX);
    const sy = Math.sign(-moveY);
    if (w[0] === frame.scale && w[1] === i0 && w[2] === i1 && w[3] === j0 && w[4] === j1 && w[5] === sx && w[6] === sy) return;
    w[0] = frame.scale;
    w[1] = i0;
    w[2] = i1;
    w[3] = j0;
    w[4] = j1;
    w[5] = sx;
    w[6] = sy;
    this.wishes += 1;
    if (this.asked.size > MAX_TILES * 4) this.asked.clear();
    const cells: [number, number][] = [...awaited];
    if (moveX === 0 && moveY === 0) {
      for (let i = i0 - 1; i <= i1 + 1; i++) cells.push([i, j0 - 1], [i, j1 + 1]);
      for (let j = j0; j <= j1; j++) cells.push([i0 - 1, j], [i1 + 1, j]);
      // Nearest the view's edges first (nothing in view is awaited at rest):
      // a pan begun at once, whichever way it goes, brings those in first;
      // of those as near, the page's own before the desk around it.
      const { bx, by } = frameGrid(frame);
      const page = this.page as Page;
      const gap = ([i, j]: [number, number]) => Math.max(axisGap(bx + i * TILE, frame.width), axisGap(by + j * TILE, frame.height));
      const offPage = ([i, j]: [number, number]) => +!intersects(this.tileRect(i, j, frame.scale, this.gridFx, this.gridFy), [0, 0, page.width, page.height]);
      cells.sort((a, b) => gap(a) - gap(b) || offPage(a) - offPage(b));
    } else {
      for (let d = 1; d <= AHEAD; d++) {
        const col = sx < 0 ? i0 - d : sx > 0 ? i1 + d : null;
        const row = sy < 0 ? j0 - d : sy > 0 ? j1 + d : null;
        if (col !== null) for (let j = j0 - (sy < 0 ? d : 0); j <= j1 + (sy > 0 ? d : 0); j++) cells.push([col, j]);
        if (row !== null) for (let i = i0 - (sx < 0 ? d - 1 : 0); i <= i1 + (sx > 0 ? d - 1 : 0); i++) cells.push([i, row]);
      }
    }
    // Room is left in the cache for the view itself.
    const room = MAX_TILES / 2 - (i1 - i0 + 1) * (j1 - j0 + 1);
    const want: TileCell[] = [];
    for (const [i, j] of cells) {
      if (want.length >= room) break;
      if (this.tiles.has(cellId(frame.scale, i, j))) continue;
      if (!this.wanted(this.tileRect(i, j, frame.scale, this.gridFx, this.gridFy))) continue;
      want.push([i, j, frame.scale, this.gridFx, this.gridFy]);
      const id = cellId(frame.scale, i, j);
      if (!this.asked.has(id)) this.asked.set(id, this.wishes);
    }
    this.offThread?.want(want);
  }

  /** Takes a picture the tile worker drew, unless one of the same place and grid is here already. */
  private receive(drawn: DrawnTile): void {
    const id = cellId(drawn.scale, drawn.i, drawn.j);
    const old = this.tiles.get(id);
    // A picture already drawn here still shows the workers draw.
    this.workersAnswer = true;
    if (!this.page || (old && old.fx === drawn.fx && old.fy === drawn.fy)) {
      drawn.bitmap.close();
      return;
    }
    if (old) this.forget(id);
    this.store({ canvas: drawn.bitmap, ctx: null, key: id, i: drawn.i, j: drawn.j, scale: drawn.scale, fx: drawn.fx, fy: drawn.fy });
    // Copied into the view's picture now, between frames, where the pan is
    // headed: the frame that brings the cell into view then only blits.
    if (this.mosaic?.awaits(drawn.scale, drawn.fx, drawn.fy, drawn.i, drawn.j)) this.mosaic.put(drawn.i, drawn.j, drawn.bitmap);
  }

  /** Caches a tile as the most recently used one, dropping the least recently used past the limit. */
  private store(tile: Tile): void {
    const prev = this.tiles.get(tile.key);
    if (prev && offGrid(prev)) this.offGridTiles -= 1;
    if (offGrid(tile)) this.offGridTiles += 1;
    this.changes += 1;
    // Should it go missing again later, a cell waits afresh.
    this.waitingSince.delete(tile.key);
    this.tiles.delete(tile.key);
    this.tiles.set(tile.key, tile);
    while (this.tiles.size > MAX_TILES) this.forget(this.tiles.keys().next().value as string);
  }

  private forget(key: string): void {
    const tile = this.tiles.get(key);
    if (!tile) return;
    this.tiles.delete(key);
    this.changes += 1;
    if (offGrid(tile)) this.offGridTiles -= 1;
    if (tile.ctx === null) (tile.canvas as ImageBitmap).close();
  }

  /**
   * Draws, while the budget lasts, the tiles just outside the view on the
   * side it moves towards, so a pan finds them ready when they come in.
   */
  private prefetch(frame: TileFrame, view: { i0: number; i1: number; j0: number; j1: number }, moveX: number, moveY: number, start: number): void {
    // A pan stays within the same cells for many frames: each would look up
    // the same tiles ahead as the last and find them in hand or on their way.
    const offThread = this.drawsOffThread();
    if (offThread && this.workersAnswer) return;
    const seen = [frame.scale, view.i0, view.i1, view.j0, view.j1, Math.sign(moveX), Math.sign(moveY), this.gridFx, this.gridFy, +offThread, this.wishes, this.changes];
    if (seen.every((v, k) => v === this.aheadSeen[k])) return;
    // The page moves right: new tiles come in on the left, and so on.
    const col = moveX > 0 ? view.i0 - 1 : moveX < 0 ? view.i1 + 1 : null;
    const row = moveY > 0 ? view.j0 - 1 : moveY < 0 ? view.j1 + 1 : null;
    const cells: [number, number][] = [];
    if (col !== null) for (let j = view.j0; j <= view.j1; j++) cells.push([col, j]);
    if (row !== null) for (let i = view.i0; i <= view.i1; i++) cells.push([i, row]);
    if (col !== null && row !== null) cells.push([col, row]);
    for (const [i, j] of cells) {
      if (this.now() - start >= this.sliceMs) return;
      const id = cellId(frame.scale, i, j);
      // The workers have had no view step yet to hand this one back.
      if (offThread && (this.asked.get(id) ?? -1) >= this.wishes) continue;
      const tile = this.tiles.get(id);
      if (tile && tile.fx === this.gridFx && tile.fy === this.gridFy) continue;
      const rect = this.tileRect(i, j, frame.scale, this.gridFx, this.gridFy);
      if (tile || !this.wanted(rect)) continue;
      if (!this.outlinesWithin(rect, start)) return;
      this.renderTile(id, i, j, frame.scale, this.gridFx, this.gridFy);
    }
    // Tiles it drew are in hand now: the same view finds nothing more to do.
    seen[seen.length - 1] = this.changes;
    this.aheadSeen = seen;
  }

  /**
   * Makes the outlines of the strokes in a page rectangle while the frame's
   * budget lasts, and says whether they are all made and budget is left. The
   * outline of a stroke costs far more than its fill, so a tile whose ink
   * is new to this thread (a page just shown, or drawn so far only by the
   * tile workers) is drawn over as many frames as its outlines take, never
   * all of them in one frame.
   */
  private outlinesWithin(rect: Rect, start: number): boolean {
    if (this.now() - start >= this.sliceMs) return false;
    const page = this.page as Page;
    const hidden = (this.options as ContentOptions).hidden;
    for (const k of (this.index as PageIndex).query(rect).strokes) {
      const stroke = page.strokes[k];
      if (hidden.has(stroke.id) || this.outlines.has(stroke)) continue;
      if (this.now() - start >= this.sliceMs) return false;
      this.outlines.get(stroke);
    }
    return this.now() - start < this.sliceMs;
  }

  /** Page rectangle under a cell of the frame's device-pixel grid. */
  private cellRect(frame: TileFrame, i: number, j: number): Rect {
    const x = Math.floor(frame.ox) + i * TILE - frame.ox;
    const y = Math.floor(frame.oy) + j * TILE - frame.oy;
    return [x / frame.scale, y / frame.scale, (x + TILE) / frame.scale, (y + TILE) / frame.scale];
  }

  /**
   * Whether a rectangle of the page has anything to draw. Off the page,
   * while the index is still being built, it may: its tile is asked for
   * rather than the index finished within the frame.
   */
  private wanted(rect: Rect): boolean {
    const page = this.page as Page;
    const index = this.index as PageIndex;
    if (intersects(rect, [0, 0, page.width, page.height])) return true;
    if (!index.complete) return true;
    if (!intersects(rect, index.extent)) return false;
    const hit = index.query(rect);
    return hit.shapes.length > 0 || hit.strokes.length > 0;
  }

  /** The cached tiles of `scale` that cover a page rectangle, or null when one of them is missing. */
  private sourceTiles(rect: Rect, scale: number): Tile[] | null {
    const out: Tile[] = [];
    const i0 = Math.floor((rect[0] * scale) / TILE);
    const i1 = Math.ceil((rect[2] * scale) / TILE) - 1;
    const j0 = Math.floor((rect[1] * scale) / TILE);
    const j1 = Math.ceil((rect[3] * scale) / TILE) - 1;
    for (let j = j0; j <= j1; j++) {
      for (let i = i0; i <= i1; i++) {
        const tile = this.tiles.get(cellId(scale, i, j));
        if (tile) out.push(tile);
        else if (this.wanted(this.tileRect(i, j, scale, 0, 0))) return null;
      }
    }
    return out;
  }

  /**
   * Tiles of another scale, stretched onto the cells. Their corners are
   * rounded to whole pixels so neighbours meet without a seam.
   */
  private drawScaled(ctx: Ctx2D, frame: TileFrame, cells: [number, number][], tiles: Iterable<Tile>): void {
    clipToCells(ctx, frame, cells);
    for (const tile of tiles) {
      this.touch(tile);
      const r = this.tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy);
      const x0 = Math.round(frame.ox + r[0] * frame.scale);
      const y0 = Math.round(frame.oy + r[1] * frame.scale);
      const x1 = Math.round(frame.ox + r[2] * frame.scale);
      const y1 = Math.round(frame.oy + r[3] * frame.scale);
      ctx.drawImage(tile.canvas as CanvasImageSource, x0, y0, x1 - x0, y1 - y0);
    }
    ctx.restore();
  }

  /** Draws a cell's ink straight onto the frame, as its tile would hold it. */
  private refill(ctx: Ctx2D, frame: TileFrame, [i, j]: [number, number]): void {
    clipToCells(ctx, frame, [[i, j]]);
    ctx.setTransform(frame.scale, 0, 0, frame.scale, frame.ox, frame.oy);
    drawContentIn(ctx, this.page as Page, this.index as PageIndex, this.cellRect(frame, i, j), this.options as ContentOptions, this.outlines);
    ctx.restore();
  }

  private touchAt(key: string): void {
    const tile = this.tiles.get(key);
    if (tile) this.touch(tile);
  }

  /** Most recently used last. */
  private touch(tile: Tile): void {
    this.tiles.delete(tile.key);
    this.tiles.set(tile.key, tile);
  }

  /**
   * Whether the frame will cover every pixel inside the page with opaque
   * paper: the page fills the frame, and every cached tile lies on the whole
   * pixel grid, so no tile is blitted shifted off its neighbours.
   */
  coversFrame(frame: TileFrame, page: Page): boolean {
    if (this.page !== page) return false;
    if (this.zoomFrameCovers(frame, page)) return true;
    // Off the whole-pixel grid a tile's page edge may lie up to half a pixel
    // from the page's: a pixel of margin keeps the frame inside the paper.
    const whole = frame.ox === Math.floor(frame.ox) && frame.oy === Math.floor(frame.oy);
    if (!pageReachesPast(frame, page, whole ? 0 : 1)) return false;
    if (whole && this.offGridTiles === 0) return true;
    return this.viewPictureCovers(frame);
  }

  /**
   * Whether a frame of a moving zoom that the page fills paints every pixel
   * in view opaque: no tile is held at its scale, so each cell is a stretched
   * tile of another scale (on whole-pixel corners, meeting its neighbours),
   * the overview, or the cell's paper and ink drawn straight. On a software
   * canvas the desk, the sheet and its shadow under them cost a few
   * milliseconds of every such frame, all painted over. The page reaches past
   * the frame by the widest a stretched picture's smoothing spreads its edge,
   * and a pixel for the rounding of its corners.
   */
  private zoomFrameCovers(frame: TileFrame, page: Page): boolean {
    if (!Number.isFinite(this.budgetMs) || frame.scale === this.lastScale) return false;
    let stretch = this.overview ? frame.scale / this.overview.scale : 1;
    for (const tile of this.tiles.values()) {
      if (tile.scale === frame.scale) return false;
      stretch = Math.max(stretch, frame.scale / tile.scale);
    }
    return pageReachesPast(frame, page, 2 + stretch);
  }

  /**
   * Whether the frame will be the picture of the view alone, every cell in
   * view held, blitted whole: then no tile is blitted shifted off its
   * neighbours, whatever other grids cached tiles have.
   */
  private viewPictureCovers(frame: TileFrame): boolean {
    const mosaic = this.mosaic;
    if (!mosaic || !Number.isFinite(this.budgetMs) || frame.scale !== this.lastScale) return false;
    const { bx, by, rx, ry, fx, fy, i0, i1, j0, j1 } = frameGrid(frame);
    let sx = 0;
    let sy = 0;
    if (mosaic.fx !== fx || mosaic.fy !== fy) {
      // A view held still on another grid has its tiles drawn again.
      if (fx === this.lastFx && fy === this.lastFy) return false;
      sx = Math.round(rx - mosaic.fx);
      sy = Math.round(ry - mosaic.fy);
    }
    if (bx + i0 * TILE + sx > 0 || by + j0 * TILE + sy > 0) return false;
    if (bx + (i1 + 1) * TILE + sx < frame.width || by + (j1 + 1) * TILE + sy < frame.height) return false;
    return mosaic.knowsAll(frame.scale, i0, i1, j0, j1, frame.width, frame.height);
  }

  /** Paints a stroke that was just added on top into every cached picture it touches. */
  paintOnTop(stroke: Stroke): void {
    if (!this.page) return;
    this.painted.push(stroke);
    // Pictures the worker is drawing lack the stroke; it draws again after the next sync.
    this.offThread?.drop();
    this.overviewAsked = null;
    const ext = strokeExtent(stroke);
    // Held cells are copied again from their tiles, which now have the stroke.
    this.mosaic?.drop(ext);
    for (const tile of this.tiles.values()) {
      if (!intersects(ext, this.tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy))) continue;
      if (!tile.ctx) {
        // A worker's picture becomes a surface of its own to be painted on.
        const bitmap = tile.canvas as ImageBitmap;
        const surface = this.createSurface(TILE, TILE, "tile");
        surface.ctx.drawImage(bitmap as CanvasImageSource, 0, 0);
        bitmap.close();
        tile.canvas = surface.canvas;
        tile.ctx = surface.ctx;
      }
      tile.ctx.setTransform(tile.scale, 0, 0, tile.scale, tile.fx - tile.i * TILE, tile.fy - tile.j * TILE);
      drawStroke(tile.ctx, stroke, this.outlines);
    }
    const ov = this.overview;
    if (ov && !containsRect(ov.rect, ext)) this.dropOverview();
    else if (ov?.complete) {
      const octx = this.paintableOverview(ov);
      setOverviewTransform(octx, ov);
      drawStroke(octx, stroke, this.outlines);
    }
  }

  get tileCount(): number {
    return this.tiles.size;
  }

  private tileRect(i: number, j: number, scale: number, fx: number, fy: number): Rect {
    return tileRect(i, j, scale, fx, fy);
  }

  private renderTile(id: string, i: number, j: number, scale: number, fx: number, fy: number): Tile {
    // A tile drawn again on a new pixel grid keeps its surface.
    const old = this.tiles.get(id);
    let surface: Surface;
    if (old?.ctx) {
      old.ctx.setTransform(1, 0, 0, 1, 0, 0);
      old.ctx.clearRect(0, 0, TILE, TILE);
      surface = { canvas: old.canvas, ctx: old.ctx };
    } else {
      if (old) this.forget(id);
      surface = this.createSurface(TILE, TILE, "tile");
    }
    paintTile(surface.ctx, this.page as Page, this.index as PageIndex, this.options as ContentOptions, this.outlines, i, j, scale, fx, fy);
    const tile: Tile = { ...surface, key: id, i, j, scale, fx, fy };
    this.store(tile);
    // The tile workers' queues are made again without it.
    this.wantView.fill(NaN);
    return tile;
  }

  private dropOverview(): void {
    const ov = this.overview;
    if (ov && ov.ctx === null) (ov.canvas as ImageBitmap).close();
    this.overview = null;
  }

  /** The overview's context; the worker's picture becomes a surface of its own to be painted on. */
  private paintableOverview(ov: Overview): Ctx2D {
    if (ov.ctx) return ov.ctx;
    const bitmap = ov.canvas as ImageBitmap;
    const surface = this.createSurface(bitmap.width, bitmap.height, "overview");
    surface.ctx.drawImage(bitmap as CanvasImageSource, 0, 0);
    bitmap.close();
    ov.canvas = surface.canvas;
    ov.ctx = surface.ctx;
    return surface.ctx;
  }

  /** Whether the tile workers, drawing already, draw the overview too. */
  private overviewOffThread(): boolean {
    return this.workersAnswer && this.offThread !== null && this.offThread.usable && this.options?.background === null;
  }

  /**
   * Whether the tile workers will draw what the page shows now: they answer,
   * or, never having answered yet, were first waited for a short while ago
   * (they may still be starting) or said since that they are busy with the
   * page; workers silent for longer leave the drawing to this thread.
   */
  private workersExpected(now: number): boolean {
    if (!this.offThread?.usable || this.options?.background !== null || this.painted.length > 0) return false;
    if (this.workersAnswer) return true;
    // Workers cannot answer before they hold the page: the wait counts from then.
    if (!this.offThread.ready) return true;
    if (Number.isNaN(this.waitedSince)) this.waitedSince = now;
    return now - Math.max(this.waitedSince, this.heardAt) < this.firstAnswerMs;
  }

  /** Takes the overview the tile worker drew for the page of the latest sync. */
  private receiveOverview(bitmap: ImageBitmap): void {
    const plan = this.overviewAsked;
    const page = this.page;
    if (!plan || !page || this.overview?.complete) {
      bitmap.close();
      return;
    }
    this.dropOverview();
    this.overview = { canvas: bitmap, ctx: null, scale: plan.scale, rect: plan.rect, next: page.shapes.length + page.strokes.length, complete: true };
  }

  private drawOverview(ctx: Ctx2D, frame: TileFrame, missing: [number, number][]): void {
    const ov = this.overview as Overview;
    clipToCells(ctx, frame, missing);
    const k = frame.scale / ov.scale;
    ctx.setTransform(k, 0, 0, k, frame.ox + ov.rect[0] * frame.scale, frame.oy + ov.rect[1] * frame.scale);
    ctx.drawImage(ov.canvas as CanvasImageSource, 0, 0);
    ctx.restore();
  }

  /**
   * Builds the overview a slice at a time with what is left of the frame's
   * budget, or has a tile worker build it: making the outline of every
   * stroke of a dense page here held the first seconds of a pan.
   */
  private advanceOverview(start: number): void {
    if (!Number.isFinite(this.budgetMs)) return;
    const page = this.page as Page;
    let ov = this.overview;
    if (ov?.complete) return;
    // Workers getting to know a page just shown draw it too, once their tiles are drawn.
    if (this.overviewOffThread() || (this.workersCatchingUp && this.workersExpected(start))) {
      // One begun here before the workers answered is left for theirs.
      if (ov) this.dropOverview();
      // The worker gets the page first; strokes painted on top go over at the next sync.
      if (this.overviewAsked === null && this.drawsOffThread() && (this.index as PageIndex).complete) {
        this.overviewAsked = planOverview((this.index as PageIndex).extent);
        this.offThread?.overview(this.overviewAsked);
      }
      return;
    }
    // Its surface is as large as the page: making it costs a frame of its own.
    if (this.now() - start >= this.sliceMs) return;
    if (!ov) {
      const plan = planOverview((this.index as PageIndex).extent);
      const surface = this.createSurface(plan.width, plan.height, "overview");
      ov = this.overview = { ...surface, scale: plan.scale, rect: plan.rect, next: 0, complete: false };
      beginOverview(surface.ctx, page, this.options as ContentOptions, plan);
    }
    const octx = ov.ctx as Ctx2D;
    const total = page.shapes.length + page.strokes.length;
    const hidden = (this.options as ContentOptions).hidden;
    const first = page.shapes.length;
    while (ov.next < total && this.now() - start < this.sliceMs) {
      let end = Math.min(total, ov.next + 200);
      // The slice ends at the first stroke whose outline the budget leaves unmade.
      for (let k = Math.max(ov.next, first); k < end; k++) {
        const stroke = page.strokes[k - first];
        if (hidden.has(stroke.id) || this.outlines.has(stroke)) continue;
        if (this.now() - start >= this.sliceMs) {
          end = k;
          break;
        }
        this.outlines.get(stroke);
      }
      paintOverviewSlice(octx, page, hidden, this.outlines, ov, ov.next, end);
      ov.next = end;
    }
    ov.complete = ov.next >= total;
    if (ov.complete) this.workersCatchingUp = false;
    // Strokes painted on top while the overview was unfinished are not in the page it was built from.
    if (ov.complete) {
      setOverviewTransform(octx, ov);
      drawInk(octx, [], this.painted, hidden, this.outlines);
    }
  }

  private redrawOverview(ov: Overview, r: Rect): void {
    const octx = this.paintableOverview(ov);
    setOverviewTransform(octx, ov);
    octx.save();
    octx.beginPath();
    octx.rect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
    octx.clip();
    octx.clearRect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
    drawContentIn(octx, this.page as Page, this.index as PageIndex, r, this.options as ContentOptions, this.outlines);
    octx.restore();
  }
}

/** Whether the page reaches at least `margin` device pixels past every edge of the frame. */
export function pageReachesPast(frame: TileFrame, page: Page, margin: number): boolean {
  return (
    frame.ox <= -margin &&
    frame.oy <= -margin &&
    frame.ox + page.width * frame.scale >= frame.width + margin &&
    frame.oy + page.height * frame.scale >= frame.height + margin
  );
}

/**
 * Where a frame falls on the tile grid: its whole-pixel origin, the part of a
 * pixel left over and the phase tiles are drawn at for it, and the cells in view.
 */
function frameGrid(frame: TileFrame) {
  const bx = Math.floor(frame.ox);
  const by = Math.floor(frame.oy);
  const rx = frame.ox - bx;
  const ry = frame.oy - by;
  return {
    bx,
    by,
    rx,
    ry,
    fx: Math.round(rx * PHASE_STEPS) / PHASE_STEPS,
    fy: Math.round(ry * PHASE_STEPS) / PHASE_STEPS,
    i0: Math.floor(-bx / TILE),
    i1: Math.floor((frame.width - 1 - bx) / TILE),
    j0: Math.floor(-by / TILE),
    j1: Math.floor((frame.height - 1 - by) / TILE),
  };
}

/** Saves the context and clips it to whole cells of the frame's grid; the caller restores it. */
function clipToCells(ctx: Ctx2D, frame: TileFrame, cells: [number, number][], across = 1, down = 1): void {
  const bx = Math.floor(frame.ox);
  const by = Math.floor(frame.oy);
  ctx.save();
  ctx.beginPath();
  for (const [i, j] of cells) ctx.rect(bx + i * TILE, by + j * TILE, across * TILE, down * TILE);
  ctx.clip();
}

/**
 * The cells as few rectangles as rows allow: each row's runs of adjacent
 * cells, a run joined with the one of the same span in the row above.
 * Returns first and last column and row of each.
 */
export function cellBlocks(cells: readonly [number, number][]): [number, number, number, number][] {
  const sorted = [...cells].sort((a, b) => a[1] - b[1] || a[0] - b[0]);
  const runs: [number, number, number][] = [];
  for (const [i, j] of sorted) {
    const last = runs[runs.length - 1];
    if (last && last[2] === j && last[1] === i - 1) last[1] = i;
    else if (!last || last[2] !== j || last[1] < i) runs.push([i, i, j]);
  }
  const blocks: [number, number, number, number][] = [];
  /** The block each span of columns ends in, by the row it last reached. */
  const open = new Map<string, [number, number, number, number]>();
  for (const [i0, i1, j] of runs) {
    const key = `${i0},${i1}`;
    const block = open.get(key);
    if (block && block[3] === j - 1) block[3] = j;
    else {
      const fresh: [number, number, number, number] = [i0, j, i1, j];
      blocks.push(fresh);
      open.set(key, fresh);
    }
  }
  return blocks;
}

/** Pixels between a tile starting at `start` and a view from 0 to `size` along one axis; 0 where they overlap. */
function axisGap(start: number, size: number): number {
  return Math.max(0, start - size, -(start + TILE));
}

const offGrid = (tile: Tile) => tile.fx !== 0 || tile.fy !== 0;

function containsRect(outer: Rect, inner: Rect): boolean {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}
