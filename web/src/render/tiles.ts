// Finished ink is kept as bitmap tiles in device pixels, so panning and
// zooming blit pictures instead of filling thousands of outlines. A tile is
// drawn with exactly the transform the dry canvas would use (up to a whole
// pixel shift), so a complete frame shows what a full redraw would.
// A pan by part of a pixel (trackpads, smooth wheels) moves every tile off
// its pixel grid: while the view keeps moving, the sharp tiles are blitted
// to the nearest whole pixel (at most half a pixel off, and as cheap as any
// blit, where resampling them would cost several milliseconds a frame), and
// they are drawn again on the new grid once the view holds still. While the
// zoom moves, or when a frame's time budget runs out, cells not drawn yet
// show stand-ins and are filled in on the next frames. Nor does this thread
// draw the tiles of a page just shown while the workers are still making its
// outlines, as one tile of a dense page drawn here held a pan's frame for
// hundreds of milliseconds. The tiles in view are also copied into one
// picture of the view, so a pan frame blits that picture once instead of
// every tile.
// The parts live beside this file: the tile cache (tileCache.ts), the paint
// budget of a frame (frameBudget.ts), what the tile workers are asked for
// (tileFeed.ts) and the work for the frames ahead (tilesAhead.ts), the
// stand-ins (standIns.ts, tileOverview.ts), the picture of the view
// (viewMosaic.ts) and whether a frame covers the view (frameCover.ts); this
// file decides, frame by frame (framePass.ts), which of them each cell in
// view gets.
import type { Page, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { changedRegions, hasInkIn, intersects, PageIndex, type ContentOptions, type Rect } from "./content";
import { drawStroke, OutlineCache, OutlinesForNow, strokeExtent, type OutlineSource } from "./draw";
import { viewPictureCovers, zoomFrameCovers } from "./frameCover";
import { FrameBudget, INDEX_SLICE_MS } from "./frameBudget";
import type { DrawnTile, OffThreadTiles } from "./offThreadTiles";
import { coverMissing, type StandInSource } from "./standIns";
import { paintableTile, surfaceFor, TileCache, type CreateSurface, type Tile } from "./tileCache";
import { FIRST_ANSWER_MS, TileFeed } from "./tileFeed";
import { newFramePass, ViewMotion, type FramePass } from "./framePass";
import { frameGrid, pageReachesPast, type Cell, type TileFrame } from "./tileGrid";
import { PageOverview } from "./tileOverview";
import { TilesAhead, type ShownTiles } from "./tilesAhead";
import { cellId, paintTile, TILE, tileRect } from "./tilePaint";
import { ViewMosaic } from "./viewMosaic";

export { TILE };
export { cellBlocks, pageReachesPast, type TileFrame } from "./tileGrid";
export type { CreateSurface, Surface, SurfaceUse } from "./tileCache";

/** Outlines made ahead of the tiles that fill them. */
type MadeOutlines = OutlineSource & { has(stroke: Stroke): boolean; get(stroke: Stroke): unknown };

export class InkTiles {
  private page: Page | null = null;
  private index: PageIndex | null = null;
  private options: ContentOptions | null = null;
  private readonly cache = new TileCache();
  private readonly overview: PageOverview;
  private readonly budget: FrameBudget;
  private readonly feed: TileFeed;
  private readonly ahead: TilesAhead;
  /** Strokes drawn on top by `paintOnTop` since the last sync, in order. */
  private painted: Stroke[] = [];
  /** The view as the last frame left it. */
  private readonly last = new ViewMotion();
  /** The pixel grid tiles drawn for this frame are drawn on. */
  private gridFx = 0;
  private gridFy = 0;
  private readonly mosaic: ViewMosaic | null;
  /** Cells in view the last frame left for their outlines alone, with that frame; null when it left none. */
  private outlineWait: { cells: Cell[]; frame: TileFrame } | null = null;
  /** When `makeOutlines` began the frame that `draw` goes on with. */
  private madeOutlinesAt = NaN;
  /** Outlines of tiles drawn here while the view holds still and the workers draw: let go once their tile is drawn. */
  private readonly forNow: OutlinesForNow;
  /** The outlines this frame's tiles are drawn with: `forNow`, or those kept. */
  private frameOutlines: MadeOutlines;

  constructor(
    private readonly createSurface: CreateSurface,
    private readonly outlines: OutlineCache,
    private readonly now: () => number,
    budgetMs: number,
    private readonly offThread: OffThreadTiles | null = null,
    /** Whether pan frames blit one picture of the view rather than each tile. */
    viewPicture = false,
    firstAnswerMs = FIRST_ANSWER_MS,
  ) {
    this.budget = new FrameBudget(budgetMs, now);
    this.feed = new TileFeed(offThread, now, firstAnswerMs);
    this.overview = new PageOverview(createSurface, outlines);
    this.forNow = new OutlinesForNow(outlines);
    this.frameOutlines = outlines;
    if (offThread) {
      offThread.onTile = (drawn) => this.receive(drawn);
      offThread.onOverview = (bitmap) => this.overview.receive(bitmap, this.page);
    }
    this.mosaic = viewPicture ? new ViewMosaic((w, h) => createSurface(w, h, "view")) : null;
    const shown: ShownTiles = {
      page: () => this.page,
      index: () => this.index,
      options: () => this.options,
      painted: () => this.painted,
      gridFx: () => this.gridFx,
      gridFy: () => this.gridFy,
      wanted: (rect) => this.wanted(rect),
      outlinesWithin: (rect, start) => this.outlinesWithin(rect, start),
      drawTile: (id, i, j, scale, fx, fy) => this.renderTile(id, i, j, scale, fx, fy),
    };
    this.ahead = new TilesAhead(shown, this.cache, this.feed, this.budget, this.overview, offThread);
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
    this.forNow.clear();
    this.feed.reset();
    this.cache.changes += 1;
    // An overview on its way shows the page as it was.
    this.overview.forgetAsked();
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
      this.budget.opening = true;
      this.feed.workersCatchingUp = dense;
      this.cache.forgetWhere(() => true);
      this.overview.drop();
      this.mosaic?.release();
      return;
    }
    for (const r of regions) this.mosaic?.drop(r);
    this.cache.forgetWhere((tile) => regions.some((r) => intersects(r, tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy))));
    this.overview.follow(regions, page, this.index, options);
  }

  /**
   * Paints the tiles of the frame onto ctx (identity transform). Returns
   * false when some are still missing. `began` is when the frame began, if
   * before: what it spent on the page's sync and the desk counts against
   * what it may spend sending the page to the workers.
   */
  draw(ctx: Ctx2D, frame: TileFrame, began = NaN): boolean {
    if (!this.page || !this.index) return true;
    const pass = this.beginFrame(frame);
    this.enterViewPicture(pass);
    const { i0, i1, j0, j1 } = pass.grid;
    for (let j = j0; j <= j1; j++) {
      for (let i = i0; i <= i1; i++) this.placeCell(ctx, pass, i, j);
    }
    this.blitCells(ctx, pass);
    if (pass.missing.length > 0) coverMissing(ctx, frame, pass.missing, pass.zooming, this.standInSource(pass));
    return this.endFrame(pass, began);
  }

  /** Starts a frame: its budget, how the view moved since the last one, and the outlines its tiles are drawn with. */
  private beginFrame(frame: TileFrame): FramePass {
    // A frame begun by `makeOutlines` keeps its start and the last frame's slice.
    const resumed = !Number.isNaN(this.madeOutlinesAt);
    const start = resumed ? this.madeOutlinesAt : this.now();
    this.madeOutlinesAt = NaN;
    this.outlineWait = null;
    this.feed.frame();
    if (!resumed) this.budget.begin(start);
    const grid = frameGrid(frame);
    const exactOnly = this.budget.exactOnly;
    const motion = this.last.follow(frame, grid.fx, grid.fy, exactOnly);
    const { zooming, moveX, moveY } = motion;
    this.frameOutlines = this.outlinesFor(!exactOnly && !zooming && moveX === 0 && moveY === 0);
    const leaveToWorkers = !exactOnly && this.feed.workersCatchingUp && this.ahead.workersExpected(start);
    // While the zoom moves no cell is held at the frame's scale.
    return newFramePass(frame, grid, start, exactOnly, motion, leaveToWorkers, exactOnly || zooming ? null : this.mosaic);
  }

  /** Readies the picture of the view for the frame and sets the grid tiles coming in are drawn on. */
  private enterViewPicture(pass: FramePass): void {
    const { mosaic, frame, steady } = pass;
    const { rx, ry, fx, fy, i0, i1, j0, j1 } = pass.grid;
    if (mosaic) {
      // A moving view keeps the picture's grid (its tiles are blitted a
      // whole pixel off, as below); one held still gets its own.
      const keep = mosaic.scale === frame.scale && !steady;
      pass.entered = mosaic.begin(frame.scale, keep ? mosaic.fx : fx, keep ? mosaic.fy : fy, i0, i1, j0, j1, frame.width, frame.height);
      if (mosaic.fx !== fx || mosaic.fy !== fy) {
        pass.msx = Math.round(rx - mosaic.fx);
        pass.msy = Math.round(ry - mosaic.fy);
      }
    }
    // While the view moves by parts of a pixel, tiles coming in are drawn on
    // the picture's grid, so the frame stays one blit with every tile the
    // same whole pixel off; once the view holds still all are drawn on its own.
    this.gridFx = mosaic ? mosaic.fx : fx;
    this.gridFy = mosaic ? mosaic.fy : fy;
  }

  /**
   * One cell in view: held by the picture of the view already, blank, its
   * tile put into the picture or blitted (now or in `blitCells`), or left
   * missing for a stand-in.
   */
  private placeCell(ctx: Ctx2D, pass: FramePass, i: number, j: number): void {
    const { mosaic, frame } = pass;
    const { bx, by, rx, ry, fx, fy } = pass.grid;
    if (mosaic?.knows(i, j)) {
      if (!mosaic.holds(i, j)) return;
      if (mosaic.fx !== fx || mosaic.fy !== fy) pass.offGrid += 1;
      // Tiles in view stay the most recently used.
      if (pass.entered) this.cache.touchAt(cellId(frame.scale, i, j));
      return;
    }
    if (!this.wanted(tileRect(i, j, frame.scale, fx, fy))) {
      mosaic?.markBlank(i, j);
      return;
    }
    const tile = this.tileOfCell(pass, i, j);
    if (!tile) return;
    if (tile.fx !== fx || tile.fy !== fy) pass.offGrid += 1;
    if (mosaic && tile.fx === mosaic.fx && tile.fy === mosaic.fy) {
      mosaic.put(i, j, tile.canvas as CanvasImageSource);
      return;
    }
    const sx = tile.fx === fx && tile.fy === fy ? 0 : Math.round(rx - tile.fx);
    const sy = tile.fx === fx && tile.fy === fy ? 0 : Math.round(ry - tile.fy);
    if (!mosaic) {
      ctx.drawImage(tile.canvas as CanvasImageSource, bx + i * TILE + sx, by + j * TILE + sy);
      return;
    }
    pass.blits.push([tile, bx + i * TILE + sx, by + j * TILE + sy, i, j]);
    // Tiles blitted a pixel off their neighbours overlap them, and the
    // one blitted later shows there: only tile by tile keeps that order.
    if (sx !== pass.msx || sy !== pass.msy) pass.mixed = true;
  }

  /** The cell's tile, from the cache or drawn now; null when the cell is left missing in this frame. */
  private tileOfCell(pass: FramePass, i: number, j: number): Tile | null {
    const { frame, exactOnly, zooming, steady, start } = pass;
    const { fx, fy } = pass.grid;
    const id = cellId(frame.scale, i, j);
    let tile = this.cache.get(id);
    // It is drawn again on the new grid once its outlines are made; till then it shows shifted.
    if (tile && (tile.fx !== fx || tile.fy !== fy) && steady && this.outlinesWithin(tileRect(i, j, frame.scale, fx, fy), start)) {
      tile = undefined;
    }
    if (tile) {
      this.cache.touch(tile);
      return tile;
    }
    // While the workers get to know a page just shown, its tiles are theirs,
    // at any scale: the cell shows a stand-in until their picture comes.
    // A tile drawn here costs a dense page tens of milliseconds (most of it
    // in raster when it is first blitted): while the view moves one on its
    // way from the workers is stood in for a frame (a longer wait shows
    // stand-ins on every column a dense page brings in).
    const moving = pass.moveX !== 0 || pass.moveY !== 0;
    if (pass.leaveToWorkers || (!exactOnly && !zooming && moving && this.feed.awaitsWorker(id, this.ahead.drawsOffThread()))) {
      pass.missing.push([i, j]);
      pass.awaited.add(id);
      return null;
    }
    // While the zoom moves every frame has a scale of its own, so a
    // tile drawn now would never be used again.
    if (!exactOnly && (zooming || !this.outlinesWithin(tileRect(i, j, frame.scale, this.gridFx, this.gridFy), start))) {
      pass.missing.push([i, j]);
      return null;
    }
    return this.renderTile(id, i, j, frame.scale, this.gridFx, this.gridFy);
  }

  /** Blits the picture of the view and the tiles left to blit after it, or all of them cell by cell where their order matters. */
  private blitCells(ctx: Ctx2D, pass: FramePass): void {
    const { mosaic, blits, msx, msy } = pass;
    const { bx, by, i0, i1, j0, j1 } = pass.grid;
    if (!mosaic) return;
    if (!pass.mixed) {
      mosaic.blit(ctx, bx, by, msx, msy);
      for (const [tile, x, y] of blits) ctx.drawImage(tile.canvas as CanvasImageSource, x, y);
      return;
    }
    const scale = pass.frame.scale;
    mosaic.blitInOrder(ctx, blits, { i0, i1, j0, j1 }, bx + msx, by + msy, (i, j) => this.cache.get(cellId(scale, i, j)));
  }

  /** What this frame's stand-ins are drawn from. */
  private standInSource(pass: FramePass): StandInSource {
    return {
      page: this.page as Page,
      index: this.index as PageIndex,
      options: this.options as ContentOptions,
      outlines: this.outlines,
      cache: this.cache,
      overview: this.overview,
      awaited: pass.awaited,
      workersCatchingUp: this.feed.workersCatchingUp,
      wanted: (rect) => this.wanted(rect),
      outlinesWithin: (rect) => this.outlinesWithin(rect, pass.start),
      drawTile: (i, j) => this.renderTile(cellId(pass.frame.scale, i, j), i, j, pass.frame.scale, this.last.fx, this.last.fy),
    };
  }

  /**
   * Ends a frame: asks for what comes next (tiles ahead, the overview, the
   * page's strokes to the workers, the index), and says whether the frame
   * is complete.
   */
  private endFrame(pass: FramePass, began: number): boolean {
    const { frame, start, exactOnly, zooming, moveX, moveY, missing, awaited, leaveToWorkers } = pass;
    const { i0, i1, j0, j1 } = pass.grid;
    const index = this.index as PageIndex;
    const still = moveX === 0 && moveY === 0;
    if (!exactOnly && !zooming) this.ahead.ask(frame, { i0, i1, j0, j1 }, moveX, moveY, missing, awaited.size, leaveToWorkers, start);
    this.ahead.advanceOverview(start);
    const moving = zooming || !still;
    const sent = this.ahead.sendOn(moving, leaveToWorkers ? (began < start ? began : start) : NaN);
    // A view held still lends what is left of its slice to the index, where no task between frames builds it.
    if (!index.complete && !moving) index.build(start + this.budget.sliceMs, this.now);
    const overviewDone = (this.overview.exists ? this.overview.complete : exactOnly) || this.ahead.overviewOffThread();
    const complete = missing.length === 0 && pass.offGrid === 0 && overviewDone && sent && index.complete;
    if (complete) {
      this.budget.opening = false;
      this.forNow.clear();
    }
    else if (this.budget.opening && still && !zooming && awaited.size === 0 && missing.length > 0) this.outlineWait = { cells: missing, frame: { ...frame } };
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
    this.budget.resume(start);
    this.frameOutlines = this.outlinesFor(true);
    const [i, j] = wait.cells[0];
    if (this.outlinesWithin(tileRect(i, j, frame.scale, this.gridFx, this.gridFy), start)) {
      this.madeOutlinesAt = start;
      return false;
    }
    // The page goes on over to the tile workers meanwhile.
    if (this.offThread?.usable) this.offThread.send();
    return true;
  }

  /** Takes a picture the tile worker drew, unless one of the same place and grid is here already. */
  private receive(drawn: DrawnTile): void {
    const id = cellId(drawn.scale, drawn.i, drawn.j);
    const old = this.cache.get(id);
    // A picture already drawn here still shows the workers draw.
    this.feed.workersAnswer = true;
    if (!this.page || (old && old.fx === drawn.fx && old.fy === drawn.fy)) {
      drawn.bitmap.close();
      return;
    }
    if (old) this.cache.forget(id);
    this.store({ canvas: drawn.bitmap, ctx: null, key: id, i: drawn.i, j: drawn.j, scale: drawn.scale, fx: drawn.fx, fy: drawn.fy });
    // Copied into the view's picture now, between frames, where the pan is
    // headed: the frame that brings the cell into view then only blits.
    if (this.mosaic?.awaits(drawn.scale, drawn.fx, drawn.fy, drawn.i, drawn.j)) this.mosaic.put(drawn.i, drawn.j, drawn.bitmap);
  }

  /** Caches a tile as the most recently used one. */
  private store(tile: Tile): void {
    this.feed.stored(tile.key);
    this.cache.store(tile);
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
    if (this.budget.spent(start)) return false;
    const page = this.page as Page;
    const hidden = (this.options as ContentOptions).hidden;
    for (const k of (this.index as PageIndex).query(rect).strokes) {
      const stroke = page.strokes[k];
      if (hidden.has(stroke.id) || this.frameOutlines.has(stroke)) continue;
      if (this.budget.spent(start)) return false;
      this.frameOutlines.get(stroke);
    }
    return !this.budget.spent(start);
  }

  /** Whether a rectangle of the page has anything to draw (see `hasInkIn`). */
  private wanted(rect: Rect): boolean {
    return hasInkIn(this.page as Page, this.index as PageIndex, rect);
  }

  /**
   * Whether the frame will cover every pixel inside the page with opaque
   * paper: the page fills the frame, and every cached tile lies on the whole
   * pixel grid, so no tile is blitted shifted off its neighbours.
   */
  coversFrame(frame: TileFrame, page: Page): boolean {
    if (this.page !== page) return false;
    const zoomFrame = !this.budget.exactOnly && frame.scale !== this.last.scale;
    if (zoomFrame && zoomFrameCovers(frame, page, this.cache.values(), this.overview.scale)) return true;
    // Off the whole-pixel grid a tile's page edge may lie up to half a pixel
    // from the page's: a pixel of margin keeps the frame inside the paper.
    const whole = frame.ox === Math.floor(frame.ox) && frame.oy === Math.floor(frame.oy);
    if (!pageReachesPast(frame, page, whole ? 0 : 1)) return false;
    if (whole && this.cache.offGridCount === 0) return true;
    const mosaic = this.mosaic;
    if (!mosaic || this.budget.exactOnly || frame.scale !== this.last.scale) return false;
    return viewPictureCovers(frame, mosaic, (fx, fy) => fx === this.last.fx && fy === this.last.fy);
  }

  /** Paints a stroke that was just added on top into every cached picture it touches. */
  paintOnTop(stroke: Stroke): void {
    if (!this.page) return;
    this.painted.push(stroke);
    // Pictures the worker is drawing lack the stroke; it draws again after the next sync.
    this.offThread?.drop();
    const ext = strokeExtent(stroke);
    // Held cells are copied again from their tiles, which now have the stroke.
    this.mosaic?.drop(ext);
    for (const tile of this.cache.values()) {
      if (!intersects(ext, tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy))) continue;
      const tctx = paintableTile(tile, this.createSurface);
      tctx.setTransform(tile.scale, 0, 0, tile.scale, tile.fx - tile.i * TILE, tile.fy - tile.j * TILE);
      drawStroke(tctx, stroke, this.outlines);
    }
    this.overview.paintOnTop(stroke, ext);
  }

  get tileCount(): number {
    return this.cache.size;
  }

  private renderTile(id: string, i: number, j: number, scale: number, fx: number, fy: number): Tile {
    const surface = surfaceFor(this.cache, id, this.createSurface);
    paintTile(surface.ctx, this.page as Page, this.index as PageIndex, this.options as ContentOptions, this.frameOutlines, i, j, scale, fx, fy);
    this.forNow.drawn();
    const tile: Tile = { ...surface, key: id, i, j, scale, fx, fy };
    this.store(tile);
    // The tile workers' queues are made again without it.
    this.feed.askAgain();
    return tile;
  }

  /**
   * The outlines a frame draws its tiles with. A view held still while the
   * workers draw has its tiles drawn here once (the workers draw the ring
   * around it meanwhile, for a pan begun at once), and its strokes are
   * seldom drawn here again: their outlines are let go with the view's
   * frame complete. A moving view's tiles drawn here, which the workers were
   * late with, keep theirs, as do pages the workers do not draw.
   */
  private outlinesFor(still: boolean): MadeOutlines {
    return still && this.feed.workersAnswer && this.ahead.drawsOffThread() ? this.forNow : this.outlines;
  }

}
