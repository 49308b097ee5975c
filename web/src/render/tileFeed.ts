// What the tile workers are asked to draw, and whether they are waited for.
// The cells in view still on their way go first in their queue, then the
// tiles a pan will bring in; a cell in view is left to them for a frame at
// most once they draw, and workers that never answer are waited for only so
// long before this thread draws instead.
import type { Page } from "../document/types";
import { intersects, type Rect } from "./content";
import type { OffThreadTiles } from "./offThreadTiles";
import { axisGap, frameGrid, type Cell, type CellSpan, type TileFrame } from "./tileGrid";
import { MAX_TILES } from "./tileCache";
import { cellId, TILE, tileRect } from "./tilePaint";
import type { TileCell } from "./tileWire";

/** Frames a cell in view waits for the workers' picture before it is drawn here. */
const WAIT_FRAMES = 1;
/** Columns and rows ahead of a pan the workers are asked for: on a dense page a tile takes them a few frames. */
const AHEAD = 3;
/**
 * How long tile workers that have never answered are waited for before this
 * thread draws instead, counted from their last word: starting up and taking
 * a dense page takes them seconds on a busy machine, and they say they are
 * busy every so often meanwhile.
 */
export const FIRST_ANSWER_MS = 5000;

/** What a wish list needs to know of the page and the cache. */
export interface WishContext {
  page: Page;
  /** The pixel grid tiles drawn for this frame are drawn on. */
  gridFx: number;
  gridFy: number;
  cached: (id: string) => boolean;
  wanted: (rect: Rect) => boolean;
}

export class TileFeed {
  /**
   * The view and motion the tile worker was last asked about: scale, cells
   * i0, i1, j0, j1 and the side new tiles come in on; NaN, which matches
   * nothing, once the queue must be made again. Numbers rather than a key
   * string, as it is looked at on every frame of a pan.
   */
  private readonly wantView = new Float64Array(7).fill(NaN);
  /** Counts the wish lists made; `asked` holds the one each tile was first wished in. */
  wishes = 0;
  private asked = new Map<string, number>();
  /** Counts the frames drawn; `waitingSince` holds the frame each cell in view was first found still on its way. */
  private frameCount = 0;
  private waitingSince = new Map<string, number>();
  /** Whether the tile workers have handed back a picture: they are drawing, not stuck or failing. */
  workersAnswer = false;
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
  workersCatchingUp = false;

  constructor(
    private readonly offThread: OffThreadTiles | null,
    private readonly now: () => number,
    private readonly firstAnswerMs = FIRST_ANSWER_MS,
  ) {
    if (offThread) {
      offThread.onWarm = () => {
        this.workersAnswer = true;
        this.workersCatchingUp = false;
      };
      offThread.onProgress = () => {
        this.heardAt = this.now();
      };
    }
  }

  /** A new page, or the same one changed: every wish and wait begins afresh. */
  reset(): void {
    this.wantView.fill(NaN);
    this.asked.clear();
    this.waitingSince.clear();
  }

  /** The workers' queues are made again at the next frame. */
  askAgain(): void {
    this.wantView.fill(NaN);
  }

  /** Counts a frame drawn. */
  frame(): void {
    this.frameCount += 1;
  }

  /** A tile came into the cache: should it go missing again later, its cell waits afresh. */
  stored(id: string): void {
    this.waitingSince.delete(id);
  }

  /** The wish list a tile was first asked for in, or -1. */
  askedIn(id: string): number {
    return this.asked.get(id) ?? -1;
  }

  /** Whether a missing tile in view is left to the workers, who were asked for it, on this frame. */
  awaitsWorker(id: string, drawsOffThread: boolean): boolean {
    if (!this.workersAnswer || !drawsOffThread || !this.asked.has(id)) return false;
    if (this.waitingSince.size > MAX_TILES * 4) this.waitingSince.clear();
    const since = this.waitingSince.get(id) ?? this.frameCount;
    this.waitingSince.set(id, since);
    return this.frameCount - since < WAIT_FRAMES;
  }

  /**
   * Whether the tile workers will draw what the page shows now: they answer,
   * or, never having answered yet, were first waited for a short while ago
   * (they may still be starting) or said since that they are busy with the
   * page; workers silent for longer leave the drawing to this thread.
   * `drawable` says whether what the page shows is theirs to draw at all.
   */
  expected(now: number, drawable: boolean): boolean {
    if (!this.offThread?.usable || !drawable) return false;
    if (this.workersAnswer) return true;
    // Workers cannot answer before they hold the page: the wait counts from then.
    if (!this.offThread.ready) return true;
    if (Number.isNaN(this.waitedSince)) this.waitedSince = now;
    return now - Math.max(this.waitedSince, this.heardAt) < this.firstAnswerMs;
  }

  /**
   * Asks the tile worker for the cells in view still on their way, then the
   * tiles a pan will bring in next: AHEAD columns and rows on the side the
   * view moves towards, or, at rest, the ring around the view.
   */
  wantAround(frame: TileFrame, view: CellSpan, moveX: number, moveY: number, awaited: Cell[], at: WishContext): void {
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
    const cells: Cell[] = [...awaited];
    if (moveX === 0 && moveY === 0) {
      for (let i = i0 - 1; i <= i1 + 1; i++) cells.push([i, j0 - 1], [i, j1 + 1]);
      for (let j = j0; j <= j1; j++) cells.push([i0 - 1, j], [i1 + 1, j]);
      // Nearest the view's edges first (nothing in view is awaited at rest):
      // a pan begun at once, whichever way it goes, brings those in first;
      // of those as near, the page's own before the desk around it.
      const { bx, by } = frameGrid(frame);
      const page = at.page;
      const gap = ([i, j]: Cell) => Math.max(axisGap(bx + i * TILE, frame.width), axisGap(by + j * TILE, frame.height));
      const offPage = ([i, j]: Cell) => +!intersects(tileRect(i, j, frame.scale, at.gridFx, at.gridFy), [0, 0, page.width, page.height]);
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
      const id = cellId(frame.scale, i, j);
      if (at.cached(id)) continue;
      if (!at.wanted(tileRect(i, j, frame.scale, at.gridFx, at.gridFy))) continue;
      want.push([i, j, frame.scale, at.gridFx, at.gridFy]);
      if (!this.asked.has(id)) this.asked.set(id, this.wishes);
    }
    this.offThread?.want(want);
  }
}
