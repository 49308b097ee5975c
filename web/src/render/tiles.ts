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
// The parts live beside this file: the tile cache (tileCache.ts), the paint
// budget of a frame (frameBudget.ts), what the tile workers are asked for
// (tileFeed.ts), and the stand-ins for missing cells (standIns.ts) and the
// overview (tileOverview.ts); this file decides, frame by frame, which of
// them each cell in view gets.
import type { Page, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { changedRegions, drawContentIn, intersects, PageIndex, type ContentOptions, type Rect } from "./content";
import { drawStroke, OutlineCache, OutlinesForNow, strokeExtent, type OutlineSource } from "./draw";
import { FrameBudget, INDEX_SLICE_MS } from "./frameBudget";
import type { DrawnTile, OffThreadTiles } from "./offThreadTiles";
import { drawGround, drawScaled } from "./standIns";
import { paintableTile, TileCache, type CreateSurface, type Surface, type Tile } from "./tileCache";
import { FIRST_ANSWER_MS, TileFeed } from "./tileFeed";
import { cellRect, clipToCells, frameGrid, pageReachesPast, type Cell, type CellSpan, type TileFrame } from "./tileGrid";
import { PageOverview } from "./tileOverview";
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
  /** What the last prefetch that ran to its end looked at: the same again would find nothing to draw. */
  private aheadSeen: number[] = [];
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
    const page = this.page;
    const index = this.index;
    if (!page || !index) return true;
    // A frame begun by `makeOutlines` keeps its start and the last frame's slice.
    const resumed = !Number.isNaN(this.madeOutlinesAt);
    const start = resumed ? this.madeOutlinesAt : this.now();
    this.madeOutlinesAt = NaN;
    this.outlineWait = null;
    this.feed.frame();
    if (!resumed) this.budget.begin(start);
    const { bx, by, rx, ry, fx, fy, i0, i1, j0, j1 } = frameGrid(frame);
    const exactOnly = this.budget.exactOnly;
    const zooming = !exactOnly && frame.scale !== this.lastScale;
    // Tiles off the grid are drawn again only once the view holds its grid,
    // not on every frame of a sub-pixel pan.
    const steady = exactOnly || (frame.scale === this.lastScale && fx === this.lastFx && fy === this.lastFy);
    const moveX = zooming ? 0 : frame.ox - this.lastOx;
    const moveY = zooming ? 0 : frame.oy - this.lastOy;
    this.lastOx = frame.ox;
    this.lastOy = frame.oy;
    this.lastScale = frame.scale;
    this.frameOutlines = this.outlinesFor(!exactOnly && !zooming && moveX === 0 && moveY === 0);
    this.lastFx = fx;
    this.lastFy = fy;
    const missing: Cell[] = [];
    const awaited = new Set<string>();
    const leaveToWorkers = !exactOnly && this.feed.workersCatchingUp && this.workersExpected(start);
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
          if (entered) this.cache.touchAt(cellId(frame.scale, i, j));
          continue;
        }
        if (!this.wanted(tileRect(i, j, frame.scale, fx, fy))) {
          mosaic?.markBlank(i, j);
          continue;
        }
        const id = cellId(frame.scale, i, j);
        let tile = this.cache.get(id);
        // It is drawn again on the new grid once its outlines are made; till then it shows shifted.
        if (tile && (tile.fx !== fx || tile.fy !== fy) && steady && this.outlinesWithin(tileRect(i, j, frame.scale, fx, fy), start)) {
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
          if (!exactOnly && !zooming && (moveX !== 0 || moveY !== 0) && this.feed.awaitsWorker(id, this.drawsOffThread())) {
            missing.push([i, j]);
            awaited.add(id);
            continue;
          }
          // While the zoom moves every frame has a scale of its own, so a
          // tile drawn now would never be used again.
          if (!exactOnly && (zooming || !this.outlinesWithin(tileRect(i, j, frame.scale, this.gridFx, this.gridFy), start))) {
            missing.push([i, j]);
            continue;
          }
          tile = this.renderTile(id, i, j, frame.scale, this.gridFx, this.gridFy);
        } else {
          this.cache.touch(tile);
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
    if (!exactOnly && !zooming) this.askAhead(frame, { i0, i1, j0, j1 }, moveX, moveY, missing, awaited.size, leaveToWorkers, start);
    this.advanceOverview(start);
    const moving = zooming || !still;
    const sent = this.sendOn(moving, leaveToWorkers ? (began < start ? began : start) : NaN);
    // A view held still lends what is left of its slice to the index, where no task between frames builds it.
    if (!index.complete && !moving) index.build(start + this.budget.sliceMs, this.now);
    const overviewDone = (this.overview.exists ? this.overview.complete : exactOnly) || this.overviewOffThread();
    const complete = missing.length === 0 && offGrid === 0 && overviewDone && sent && index.complete;
    if (complete) {
      this.budget.opening = false;
      this.forNow.clear();
    }
    else if (this.budget.opening && still && !zooming && awaited.size === 0 && missing.length > 0) this.outlineWait = { cells: missing, frame: { ...frame } };
    return complete;
  }

  /**
   * Asks the tile workers for what the view needs next, or, where they do not
   * draw, draws the tiles ahead of a pan here while the budget lasts.
   */
  private askAhead(frame: TileFrame, view: CellSpan, moveX: number, moveY: number, missing: Cell[], awaitedCount: number, leaveToWorkers: boolean, start: number): void {
    const page = this.page as Page;
    const still = moveX === 0 && moveY === 0;
    // Only cells in view still on their way from the workers are missing (and go first in their queue).
    const onlyAwaited = missing.length === 0 || awaitedCount === missing.length;
    // A view held still asks for the ring around it while this thread is
    // still drawing the view itself: a pan begun as soon as the view is
    // drawn then finds the first tiles it brings in ready.
    if (this.drawsOffThread() && (onlyAwaited || still)) {
      const at = {
        page,
        gridFx: this.gridFx,
        gridFy: this.gridFy,
        cached: (id: string) => this.cache.has(id),
        wanted: (rect: Rect) => this.wanted(rect),
      };
      this.feed.wantAround(frame, view, moveX, moveY, onlyAwaited ? missing : [], at);
    }
    // Where the workers have not drawn yet and are no longer waited for,
    // tiles one step ahead that they were asked for a view step ago are
    // drawn here while the budget lasts.
    if (onlyAwaited && !still && !leaveToWorkers) this.prefetch(frame, view, moveX, moveY, start);
  }

  /**
   * Sends the tile workers more of the page, and says whether all of it is
   * with them. `from` is when a frame that leaves every cell to the workers
   * began (NaN for any other frame): such a frame sends for the rest of its slice.
   */
  private sendOn(moving: boolean, from: number): boolean {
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
    const sendMs = Number.isNaN(from) ? undefined : this.budget.left(from);
    const ot = this.offThread;
    return ot === null || !ot.usable || (moving && ot.sendsBetweenFrames ? ot.ready : ot.send(sendMs));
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

  /**
   * Covers the cells that have no tile at the frame's scale: from the tiles
   * of the nearest cached scale, scaled; where no scale has them all, by
   * drawing the cell's ink straight onto the frame while the budget lasts;
   * past it, from the overview.
   */
  private coverMissing(ctx: Ctx2D, frame: TileFrame, missing: Cell[], start: number, zooming: boolean, awaited: Set<string>): void {
    const scales = this.cache.scalesBesides(frame.scale);
    const groups = new Map<number, { cells: Cell[]; tiles: Set<Tile> }>();
    const uncovered: Cell[] = [];
    const wanted = (rect: Rect) => this.wanted(rect);
    for (const cell of missing) {
      const rect = cellRect(frame, cell[0], cell[1]);
      let covered = false;
      for (const s of scales) {
        const sources = this.cache.sourceTiles(rect, s, wanted);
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
    for (const group of groups.values()) drawScaled(ctx, frame, group.cells, group.tiles, (tile) => this.cache.touch(tile));
    const fromOverview: Cell[] = [];
    const groundOnly: Cell[] = [];
    for (const cell of uncovered) {
      const overviewReady = this.overview.complete;
      const left = awaited.has(cellId(frame.scale, cell[0], cell[1])) && (overviewReady || this.feed.workersCatchingUp);
      const spent = left || !this.outlinesWithin(cellRect(frame, cell[0], cell[1]), start);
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
    if (fromOverview.length > 0) this.overview.draw(ctx, frame, fromOverview);
    if (groundOnly.length > 0) drawGround(ctx, frame, groundOnly, this.page as Page, this.options as ContentOptions);
  }

  /** Blits the cells in view one by one, in the order of the grid: held cells from their tiles, or the picture where a tile has gone. */
  private blitInOrder(
    ctx: Ctx2D,
    mosaic: ViewMosaic,
    blits: [Tile, number, number, number, number][],
    view: CellSpan,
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
          const tile = this.cache.get(cellId(scale, i, j));
          const x = ox + i * TILE;
          const y = oy + j * TILE;
          if (tile && tile.fx === mosaic.fx && tile.fy === mosaic.fy) ctx.drawImage(tile.canvas as CanvasImageSource, x, y);
          else mosaic.blitCell(ctx, i, j, x, y);
        }
      }
    }
  }

  /** Whether the tile worker can draw what the page shows now. */
  private drawsOffThread(): boolean {
    return this.offThread !== null && this.offThread.ready && this.options?.background === null && this.painted.length === 0;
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
   * Draws, while the budget lasts, the tiles just outside the view on the
   * side it moves towards, so a pan finds them ready when they come in.
   */
  private prefetch(frame: TileFrame, view: CellSpan, moveX: number, moveY: number, start: number): void {
    // A pan stays within the same cells for many frames: each would look up
    // the same tiles ahead as the last and find them in hand or on their way.
    const offThread = this.drawsOffThread();
    if (offThread && this.feed.workersAnswer) return;
    const seen = [frame.scale, view.i0, view.i1, view.j0, view.j1, Math.sign(moveX), Math.sign(moveY), this.gridFx, this.gridFy, +offThread, this.feed.wishes, this.cache.changes];
    if (seen.every((v, k) => v === this.aheadSeen[k])) return;
    // The page moves right: new tiles come in on the left, and so on.
    const col = moveX > 0 ? view.i0 - 1 : moveX < 0 ? view.i1 + 1 : null;
    const row = moveY > 0 ? view.j0 - 1 : moveY < 0 ? view.j1 + 1 : null;
    const cells: Cell[] = [];
    if (col !== null) for (let j = view.j0; j <= view.j1; j++) cells.push([col, j]);
    if (row !== null) for (let i = view.i0; i <= view.i1; i++) cells.push([i, row]);
    if (col !== null && row !== null) cells.push([col, row]);
    for (const [i, j] of cells) {
      if (this.budget.spent(start)) return;
      const id = cellId(frame.scale, i, j);
      // The workers have had no view step yet to hand this one back.
      if (offThread && this.feed.askedIn(id) >= this.feed.wishes) continue;
      const tile = this.cache.get(id);
      if (tile && tile.fx === this.gridFx && tile.fy === this.gridFy) continue;
      const rect = tileRect(i, j, frame.scale, this.gridFx, this.gridFy);
      if (tile || !this.wanted(rect)) continue;
      if (!this.outlinesWithin(rect, start)) return;
      this.renderTile(id, i, j, frame.scale, this.gridFx, this.gridFy);
    }
    // Tiles it drew are in hand now: the same view finds nothing more to do.
    seen[seen.length - 1] = this.cache.changes;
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

  /** Draws a cell's ink straight onto the frame, as its tile would hold it. */
  private refill(ctx: Ctx2D, frame: TileFrame, [i, j]: Cell): void {
    clipToCells(ctx, frame, [[i, j]]);
    ctx.setTransform(frame.scale, 0, 0, frame.scale, frame.ox, frame.oy);
    drawContentIn(ctx, this.page as Page, this.index as PageIndex, cellRect(frame, i, j), this.options as ContentOptions, this.outlines);
    ctx.restore();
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
    if (whole && this.cache.offGridCount === 0) return true;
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
    if (this.budget.exactOnly || frame.scale === this.lastScale) return false;
    const overviewScale = this.overview.scale;
    let stretch = overviewScale !== null ? frame.scale / overviewScale : 1;
    for (const tile of this.cache.values()) {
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
    if (!mosaic || this.budget.exactOnly || frame.scale !== this.lastScale) return false;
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
    // A tile drawn again on a new pixel grid keeps its surface.
    const old = this.cache.get(id);
    let surface: Surface;
    if (old?.ctx) {
      old.ctx.setTransform(1, 0, 0, 1, 0, 0);
      old.ctx.clearRect(0, 0, TILE, TILE);
      surface = { canvas: old.canvas, ctx: old.ctx };
    } else {
      if (old) this.cache.forget(id);
      surface = this.createSurface(TILE, TILE, "tile");
    }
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
    return still && this.feed.workersAnswer && this.drawsOffThread() ? this.forNow : this.outlines;
  }

  /** Whether the tile workers, drawing already, draw the overview too. */
  private overviewOffThread(): boolean {
    return this.feed.workersAnswer && this.offThread !== null && this.offThread.usable && this.options?.background === null;
  }

  /** Whether the tile workers will draw what the page shows now (see `TileFeed.expected`). */
  private workersExpected(now: number): boolean {
    return this.feed.expected(now, this.options?.background === null && this.painted.length === 0);
  }

  /**
   * Builds the overview a slice at a time with what is left of the frame's
   * budget, or has a tile worker build it: making the outline of every
   * stroke of a dense page here held the first seconds of a pan.
   */
  private advanceOverview(start: number): void {
    if (this.budget.exactOnly || this.overview.complete) return;
    const index = this.index as PageIndex;
    // Workers getting to know a page just shown draw it too, once their tiles are drawn.
    if (this.overviewOffThread() || (this.feed.workersCatchingUp && this.workersExpected(start))) {
      // One begun here before the workers answered is left for theirs.
      this.overview.drop();
      // The worker gets the page first; strokes painted on top go over at the next sync.
      if (this.drawsOffThread() && index.complete) this.overview.ask(index, this.offThread);
      return;
    }
    // Its surface is as large as the page: making it costs a frame of its own.
    if (this.budget.spent(start)) return;
    const options = this.options as ContentOptions;
    if (this.overview.build(this.page as Page, index, options, this.painted, () => this.budget.spent(start))) this.feed.workersCatchingUp = false;
  }
}
