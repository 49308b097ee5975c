// What a frame of the tiles does for the frames after it: asks the tile
// workers for the cells a pan will bring in (or, where they do not draw,
// draws those here while the frame's budget lasts), sends the page on over
// to the workers, and builds the overview, here or in a worker.
import type { Page, Stroke } from "../document/types";
import type { ContentOptions, PageIndex, Rect } from "./content";
import type { FrameBudget } from "./frameBudget";
import type { OffThreadTiles } from "./offThreadTiles";
import type { Tile, TileCache } from "./tileCache";
import type { TileFeed } from "./tileFeed";
import type { Cell, CellSpan, TileFrame } from "./tileGrid";
import type { PageOverview } from "./tileOverview";
import { cellId, tileRect } from "./tilePaint";

/** What the work ahead reads of the tiles: the page as they show it now, and how a tile is drawn here. */
export interface ShownTiles {
  page(): Page | null;
  index(): PageIndex | null;
  options(): ContentOptions | null;
  /** Strokes painted on top since the last sync. */
  painted(): readonly Stroke[];
  /** The pixel grid tiles drawn for this frame are drawn on. */
  gridFx(): number;
  gridFy(): number;
  /** Whether a rectangle of the page has anything to draw. */
  wanted(rect: Rect): boolean;
  /** Makes the outlines of a rectangle's strokes while the frame's budget lasts; whether they are all made and budget is left. */
  outlinesWithin(rect: Rect, start: number): boolean;
  /** Draws and caches a tile here. */
  drawTile(id: string, i: number, j: number, scale: number, fx: number, fy: number): Tile;
}

export class TilesAhead {
  /** What the last prefetch that ran to its end looked at: the same again would find nothing to draw. */
  private aheadSeen: number[] = [];

  constructor(
    private readonly tiles: ShownTiles,
    private readonly cache: TileCache,
    private readonly feed: TileFeed,
    private readonly budget: FrameBudget,
    private readonly overview: PageOverview,
    private readonly offThread: OffThreadTiles | null,
  ) {}

  /**
   * Asks the tile workers for what the view needs next, or, where they do not
   * draw, draws the tiles ahead of a pan here while the budget lasts.
   */
  ask(frame: TileFrame, view: CellSpan, moveX: number, moveY: number, missing: Cell[], awaitedCount: number, leaveToWorkers: boolean, start: number): void {
    const page = this.tiles.page() as Page;
    const still = moveX === 0 && moveY === 0;
    // Only cells in view still on their way from the workers are missing (and go first in their queue).
    const onlyAwaited = missing.length === 0 || awaitedCount === missing.length;
    // A view held still asks for the ring around it while this thread is
    // still drawing the view itself: a pan begun as soon as the view is
    // drawn then finds the first tiles it brings in ready.
    if (this.drawsOffThread() && (onlyAwaited || still)) {
      const at = {
        page,
        gridFx: this.tiles.gridFx(),
        gridFy: this.tiles.gridFy(),
        cached: (id: string) => this.cache.has(id),
        wanted: (rect: Rect) => this.tiles.wanted(rect),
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
  sendOn(moving: boolean, from: number): boolean {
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

  /** Whether the tile worker can draw what the page shows now. */
  drawsOffThread(): boolean {
    return this.offThread !== null && this.offThread.ready && this.tiles.options()?.background === null && this.tiles.painted().length === 0;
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
    const seen = [frame.scale, view.i0, view.i1, view.j0, view.j1, Math.sign(moveX), Math.sign(moveY), this.tiles.gridFx(), this.tiles.gridFy(), +offThread, this.feed.wishes, this.cache.changes];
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
      if (tile && tile.fx === this.tiles.gridFx() && tile.fy === this.tiles.gridFy()) continue;
      const rect = tileRect(i, j, frame.scale, this.tiles.gridFx(), this.tiles.gridFy());
      if (tile || !this.tiles.wanted(rect)) continue;
      if (!this.tiles.outlinesWithin(rect, start)) return;
      this.tiles.drawTile(id, i, j, frame.scale, this.tiles.gridFx(), this.tiles.gridFy());
    }
    // Tiles it drew are in hand now: the same view finds nothing more to do.
    seen[seen.length - 1] = this.cache.changes;
    this.aheadSeen = seen;
  }

  /** Whether the tile workers, drawing already, draw the overview too. */
  overviewOffThread(): boolean {
    return this.feed.workersAnswer && this.offThread !== null && this.offThread.usable && this.tiles.options()?.background === null;
  }

  /** Whether the tile workers will draw what the page shows now (see `TileFeed.expected`). */
  workersExpected(now: number): boolean {
    return this.feed.expected(now, this.tiles.options()?.background === null && this.tiles.painted().length === 0);
  }

  /**
   * Builds the overview a slice at a time with what is left of the frame's
   * budget, or has a tile worker build it: making the outline of every
   * stroke of a dense page here held the first seconds of a pan.
   */
  advanceOverview(start: number): void {
    if (this.budget.exactOnly || this.overview.complete) return;
    const index = this.tiles.index() as PageIndex;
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
    const options = this.tiles.options() as ContentOptions;
    if (this.overview.build(this.tiles.page() as Page, index, options, this.tiles.painted(), () => this.budget.spent(start))) this.feed.workersCatchingUp = false;
  }
}
