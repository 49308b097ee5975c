// The tiles in view and those the pan is headed for, copied once into one
// picture laid out on the tile grid, so a pan frame is one blit of that
// picture instead of one blit per tile. Every cell holds exactly its tile's
// pixels (copied at whole-pixel places, never resampled) or nothing, so the
// blit shows what the tiles would.
import type { Ctx2D } from "../paper/draw";
import { intersects, type Rect } from "./content";
import type { Tile } from "./tileCache";
import type { CellSpan } from "./tileGrid";
import { TILE, tileRect } from "./tilePaint";

/** A tile to blit onto the frame: the tile, where (x, y), and its cell (i, j). */
export type TileBlit = [Tile, number, number, number, number];

export interface MosaicSurface {
  canvas: { width: number; height: number };
  ctx: Ctx2D;
}

/** A cell not known yet; one holding its tile; one with nothing to draw. Only held cells have pixels. */
const UNKNOWN = 0;
const HELD = 1;
const BLANK = 2;

export class ViewMosaic {
  private surface: MosaicSurface | null = null;
  private cols = 0;
  private rows = 0;
  private state = new Uint8Array(0);
  /** The cell at the picture's top-left corner. */
  private ci = 0;
  private cj = 0;
  /** Whether some cell holds pixels (the picture is not all clear). */
  private inked = false;
  /** The cells in view on the last frame. */
  private vi0 = 0;
  private vi1 = -1;
  private vj0 = 0;
  private vj1 = -1;
  /** Device-pixel scale and pixel grid of the tiles held. */
  scale = NaN;
  fx = 0;
  fy = 0;

  constructor(private readonly create: (width: number, height: number) => MosaicSurface) {}

  /**
   * Readies the picture for a frame of a scale and pixel grid, showing cells
   * i0..i1 × j0..j1 of a canvas width × height. Returns whether the cells in
   * view changed since the last frame.
   */
  begin(scale: number, fx: number, fy: number, i0: number, i1: number, j0: number, j1: number, width: number, height: number): boolean {
    // Room for the most cells a view can show and two more across, so the
    // picture is laid out again only every few cells the view crosses.
    const cols = Math.floor((width - 1) / TILE) + 4;
    const rows = Math.floor((height - 1) / TILE) + 4;
    if (!this.surface || cols !== this.cols || rows !== this.rows) {
      this.surface = this.create(cols * TILE, rows * TILE);
      this.cols = cols;
      this.rows = rows;
      this.state = new Uint8Array(cols * rows);
      this.inked = false;
      this.vi1 = this.vi0 - 1;
    }
    if (scale !== this.scale || fx !== this.fx || fy !== this.fy) {
      this.clear();
      this.scale = scale;
      this.fx = fx;
      this.fy = fy;
    }
    if (i0 === this.vi0 && i1 === this.vi1 && j0 === this.vj0 && j1 === this.vj1) return false;
    if (!this.spans(i0, i1, j0, j1)) {
      // Laid out again with its spare cells on the side the view moves
      // towards: a pan keeps its way, so it crosses more cells before the
      // next layout, each of which copies every tile in view again.
      const moved = this.vi1 >= this.vi0;
      this.ci = place(i0, i1, cols, moved ? Math.sign(i0 + i1 - this.vi0 - this.vi1) : 0);
      this.cj = place(j0, j1, rows, moved ? Math.sign(j0 + j1 - this.vj0 - this.vj1) : 0);
      this.clear();
    }
    this.vi0 = i0;
    this.vi1 = i1;
    this.vj0 = j0;
    this.vj1 = j1;
    return true;
  }

  /**
   * Whether a frame of this scale, on a canvas width × height, finds every
   * cell i0..i1 × j0..j1 known without laying the picture out again.
   */
  knowsAll(scale: number, i0: number, i1: number, j0: number, j1: number, width: number, height: number): boolean {
    if (!this.surface || scale !== this.scale) return false;
    if (this.cols !== Math.floor((width - 1) / TILE) + 4 || this.rows !== Math.floor((height - 1) / TILE) + 4) return false;
    if (!this.spans(i0, i1, j0, j1)) return false;
    for (let j = j0; j <= j1; j++) for (let i = i0; i <= i1; i++) if (this.state[this.slot(i, j)] === UNKNOWN) return false;
    return true;
  }

  /**
   * Whether a tile of this scale and grid arriving now can be copied into
   * its cell ahead of the view: the cell lies in the picture and is not
   * known yet. Cells held outside the view show, if at all, only in the
   * pixel a frame blitted a pixel off leaves bare at an edge, with the very
   * pixels the page has there.
   */
  awaits(scale: number, fx: number, fy: number, i: number, j: number): boolean {
    if (!this.surface || scale !== this.scale || fx !== this.fx || fy !== this.fy) return false;
    if (!this.spans(i, i, j, j)) return false;
    return this.state[this.slot(i, j)] === UNKNOWN;
  }

  /** Whether a cell in the picture is known: holding its tile, or with nothing to draw. */
  knows(i: number, j: number): boolean {
    return this.state[this.slot(i, j)] !== UNKNOWN;
  }

  holds(i: number, j: number): boolean {
    return this.state[this.slot(i, j)] === HELD;
  }

  /** Copies a tile of the picture's scale and grid into a cell not known yet, which is clear. */
  put(i: number, j: number, tile: CanvasImageSource): void {
    (this.surface as MosaicSurface).ctx.drawImage(tile, (i - this.ci) * TILE, (j - this.cj) * TILE);
    this.state[this.slot(i, j)] = HELD;
    this.inked = true;
  }

  markBlank(i: number, j: number): void {
    this.state[this.slot(i, j)] = BLANK;
  }

  /** Forgets the cells that show any part of a page rectangle. */
  drop(rect: Rect): void {
    if (!this.surface) return;
    for (let j = this.cj; j < this.cj + this.rows; j++) {
      for (let i = this.ci; i < this.ci + this.cols; i++) {
        if (this.state[this.slot(i, j)] !== UNKNOWN && intersects(rect, tileRect(i, j, this.scale, this.fx, this.fy))) this.empty(i, j);
      }
    }
  }

  /** Forgets every cell. */
  reset(): void {
    this.clear();
    this.scale = NaN;
  }

  /**
   * Forgets every cell and gives the picture's pixels back at once, rather
   * than at the next collection: the page it showed is left, and the next
   * frame that needs a picture makes one.
   */
  release(): void {
    this.reset();
    const surface = this.surface;
    if (!surface) return;
    this.surface = null;
    surface.canvas.width = 0;
    surface.canvas.height = 0;
  }

  /** Blits the picture with its top-left cell's corner at (x, y) on the frame's grid of cells. */
  blit(ctx: Ctx2D, bx: number, by: number, sx: number, sy: number): void {
    if (!this.inked) return;
    ctx.drawImage(this.surface?.canvas as CanvasImageSource, bx + this.ci * TILE + sx, by + this.cj * TILE + sy);
  }

  /** Blits one held cell alone. */
  blitCell(ctx: Ctx2D, i: number, j: number, x: number, y: number): void {
    const sx = (i - this.ci) * TILE;
    const sy = (j - this.cj) * TILE;
    ctx.drawImage(this.surface?.canvas as CanvasImageSource, sx, sy, TILE, TILE, x, y, TILE, TILE);
  }

  /**
   * Blits the cells in view one by one, in the order of the grid: the tiles
   * of `blits` (in that order) where given, held cells from their tile
   * (`tileAt`) where it is on the picture's grid, else from the picture.
   * (ox, oy) is where cell (0, 0) lies.
   */
  blitInOrder(ctx: Ctx2D, blits: TileBlit[], view: CellSpan, ox: number, oy: number, tileAt: (i: number, j: number) => Tile | undefined): void {
    let next = 0;
    for (let j = view.j0; j <= view.j1; j++) {
      for (let i = view.i0; i <= view.i1; i++) {
        const b = blits[next];
        if (b && b[3] === i && b[4] === j) {
          ctx.drawImage(b[0].canvas as CanvasImageSource, b[1], b[2]);
          next += 1;
        } else if (this.holds(i, j)) {
          const tile = tileAt(i, j);
          const x = ox + i * TILE;
          const y = oy + j * TILE;
          if (tile && tile.fx === this.fx && tile.fy === this.fy) ctx.drawImage(tile.canvas as CanvasImageSource, x, y);
          else this.blitCell(ctx, i, j, x, y);
        }
      }
    }
  }

  /** Whether the picture's layout has room for cells i0..i1 × j0..j1. */
  private spans(i0: number, i1: number, j0: number, j1: number): boolean {
    return i0 >= this.ci && j0 >= this.cj && i1 < this.ci + this.cols && j1 < this.cj + this.rows;
  }

  private slot(i: number, j: number): number {
    return (j - this.cj) * this.cols + (i - this.ci);
  }

  private empty(i: number, j: number): void {
    const s = this.slot(i, j);
    if (this.state[s] === HELD) (this.surface as MosaicSurface).ctx.clearRect((i - this.ci) * TILE, (j - this.cj) * TILE, TILE, TILE);
    this.state[s] = UNKNOWN;
  }

  private clear(): void {
    this.state.fill(UNKNOWN);
    this.vi1 = this.vi0 - 1;
    if (!this.inked || !this.surface) return;
    this.surface.ctx.setTransform(1, 0, 0, 1, 0, 0);
    this.surface.ctx.clearRect(0, 0, this.surface.canvas.width, this.surface.canvas.height);
    this.inked = false;
  }
}

/** The first of `count` cells laid out around the view's cells lo..hi, spare ones ahead of a view moving `way`. */
function place(lo: number, hi: number, count: number, way: number): number {
  if (way > 0) return lo;
  if (way < 0) return hi - count + 1;
  return lo - 1;
}
