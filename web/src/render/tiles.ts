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
// filled in on the next frames.
import type { Page, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { changedRegions, drawContentIn, drawInk, drawPageGround, intersects, PageIndex, type ContentOptions, type Rect } from "./content";
import { drawStroke, OutlineCache, strokeExtent } from "./draw";

export const TILE = 256;
const MAX_TILES = 160;
const OVERVIEW_MAX = 2048;
const PHASE_STEPS = 8;

export interface Surface {
  canvas: { width: number; height: number };
  ctx: Ctx2D;
}

export type CreateSurface = (width: number, height: number) => Surface;

interface Tile extends Surface {
  key: string;
  i: number;
  j: number;
  scale: number;
  fx: number;
  fy: number;
}

interface Overview extends Surface {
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

  constructor(
    private readonly createSurface: CreateSurface,
    private readonly outlines: OutlineCache,
    private readonly now: () => number,
    private readonly budgetMs: number,
  ) {}

  /** Brings the cache in step with the page and its drawing options. */
  sync(page: Page, options: ContentOptions): void {
    const old = this.page;
    const prev = this.options;
    const sameOptions =
      prev !== null && prev.background === options.background && prev.hidden === options.hidden && prev.locale === options.locale;
    if (old === page && sameOptions && this.painted.length === 0) return;
    const regions =
      !old || !prev || prev.hidden !== options.hidden || prev.locale !== options.locale
        ? "all"
        : changedRegions(old, page, this.painted, prev.background, options.background);
    this.page = page;
    this.options = options;
    this.index = new PageIndex(page);
    this.painted = [];
    if (regions === "all") {
      this.tiles.clear();
      this.overview = null;
      return;
    }
    for (const [k, tile] of this.tiles) {
      if (regions.some((r) => intersects(r, this.tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy)))) this.tiles.delete(k);
    }
    const ov = this.overview;
    if (ov && (!ov.complete || !regions.every((r) => containsRect(ov.rect, r)))) this.overview = null;
    else if (ov) for (const r of regions) this.redrawOverview(ov, r);
  }

  /** Paints the tiles of the frame onto ctx (identity transform). Returns false when some are still missing. */
  draw(ctx: Ctx2D, frame: TileFrame): boolean {
    const page = this.page;
    const index = this.index;
    if (!page || !index) return true;
    const start = this.now();
    const bx = Math.floor(frame.ox);
    const by = Math.floor(frame.oy);
    const rx = frame.ox - bx;
    const ry = frame.oy - by;
    const fx = Math.round(rx * PHASE_STEPS) / PHASE_STEPS;
    const fy = Math.round(ry * PHASE_STEPS) / PHASE_STEPS;
    const exactOnly = !Number.isFinite(this.budgetMs);
    const zooming = !exactOnly && frame.scale !== this.lastScale;
    // Tiles off the grid are drawn again only once the view holds its grid,
    // not on every frame of a sub-pixel pan.
    const steady = exactOnly || (frame.scale === this.lastScale && fx === this.lastFx && fy === this.lastFy);
    this.lastScale = frame.scale;
    this.lastFx = fx;
    this.lastFy = fy;
    const missing: [number, number][] = [];
    let offGrid = 0;
    const i0 = Math.floor(-bx / TILE);
    const i1 = Math.floor((frame.width - 1 - bx) / TILE);
    const j0 = Math.floor(-by / TILE);
    const j1 = Math.floor((frame.height - 1 - by) / TILE);
    const pageRect: Rect = [0, 0, page.width, page.height];
    for (let j = j0; j <= j1; j++) {
      for (let i = i0; i <= i1; i++) {
        const rect = this.tileRect(i, j, frame.scale, fx, fy);
        if (!intersects(rect, index.extent)) continue;
        if (!intersects(rect, pageRect)) {
          const hit = index.query(rect);
          if (hit.shapes.length === 0 && hit.strokes.length === 0) continue;
        }
        const id = `${frame.scale}|${i},${j}`;
        let tile = this.tiles.get(id);
        const inBudget = this.now() - start < this.budgetMs;
        if (tile && (tile.fx !== fx || tile.fy !== fy) && steady && inBudget) tile = undefined;
        if (!tile) {
          const canFallBack = this.overview?.complete === true;
          if (canFallBack && (zooming || !inBudget)) {
            missing.push([i, j]);
            continue;
          }
          tile = this.renderTile(id, i, j, frame.scale, fx, fy);
        } else {
          // Most recently used last.
          this.tiles.delete(id);
          this.tiles.set(id, tile);
        }
        if (tile.fx === fx && tile.fy === fy) {
          ctx.drawImage(tile.canvas as CanvasImageSource, bx + i * TILE, by + j * TILE);
        } else {
          offGrid += 1;
          ctx.drawImage(tile.canvas as CanvasImageSource, bx + i * TILE + Math.round(rx - tile.fx), by + j * TILE + Math.round(ry - tile.fy));
        }
      }
    }
    if (missing.length > 0) this.drawOverview(ctx, frame, missing, bx, by);
    this.advanceOverview(start);
    // An unfinished overview asks for more frames too: it is built from the
    // time left over, so it is ready before the next zoom needs it.
    return missing.length === 0 && offGrid === 0 && (this.overview?.complete ?? exactOnly);
  }

  /** Paints a stroke that was just added on top into every cached picture it touches. */
  paintOnTop(stroke: Stroke): void {
    if (!this.page) return;
    this.painted.push(stroke);
    const ext = strokeExtent(stroke);
    for (const tile of this.tiles.values()) {
      if (!intersects(ext, this.tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy))) continue;
      tile.ctx.setTransform(tile.scale, 0, 0, tile.scale, tile.fx - tile.i * TILE, tile.fy - tile.j * TILE);
      drawStroke(tile.ctx, stroke, this.outlines.get(stroke));
    }
    const ov = this.overview;
    if (ov && !containsRect(ov.rect, ext)) this.overview = null;
    else if (ov?.complete) {
      this.setOverviewTransform(ov);
      drawStroke(ov.ctx, stroke, this.outlines.get(stroke));
    }
  }

  get tileCount(): number {
    return this.tiles.size;
  }

  private tileRect(i: number, j: number, scale: number, fx: number, fy: number): Rect {
    return [(i * TILE - fx) / scale, (j * TILE - fy) / scale, ((i + 1) * TILE - fx) / scale, ((j + 1) * TILE - fy) / scale];
  }

  private renderTile(id: string, i: number, j: number, scale: number, fx: number, fy: number): Tile {
    // A tile drawn again on a new pixel grid keeps its surface.
    const old = this.tiles.get(id);
    if (old) {
      old.ctx.setTransform(1, 0, 0, 1, 0, 0);
      old.ctx.clearRect(0, 0, TILE, TILE);
    }
    const surface = old ? { canvas: old.canvas, ctx: old.ctx } : this.createSurface(TILE, TILE);
    const tile: Tile = { ...surface, key: id, i, j, scale, fx, fy };
    tile.ctx.setTransform(scale, 0, 0, scale, fx - i * TILE, fy - j * TILE);
    drawContentIn(tile.ctx, this.page as Page, this.index as PageIndex, this.tileRect(i, j, scale, fx, fy), this.options as ContentOptions, this.outlines);
    this.tiles.delete(id);
    this.tiles.set(id, tile);
    while (this.tiles.size > MAX_TILES) this.tiles.delete(this.tiles.keys().next().value as string);
    return tile;
  }

  private setOverviewTransform(ov: Overview): void {
    ov.ctx.setTransform(ov.scale, 0, 0, ov.scale, -ov.rect[0] * ov.scale, -ov.rect[1] * ov.scale);
  }

  private drawOverview(ctx: Ctx2D, frame: TileFrame, missing: [number, number][], bx: number, by: number): void {
    const ov = this.overview as Overview;
    ctx.save();
    ctx.beginPath();
    for (const [i, j] of missing) ctx.rect(bx + i * TILE, by + j * TILE, TILE, TILE);
    ctx.clip();
    const k = frame.scale / ov.scale;
    ctx.setTransform(k, 0, 0, k, frame.ox + ov.rect[0] * frame.scale, frame.oy + ov.rect[1] * frame.scale);
    ctx.drawImage(ov.canvas as CanvasImageSource, 0, 0);
    ctx.restore();
  }

  /** Builds the overview a slice at a time with what is left of the frame's budget. */
  private advanceOverview(start: number): void {
    if (!Number.isFinite(this.budgetMs)) return;
    const page = this.page as Page;
    let ov = this.overview;
    if (ov?.complete) return;
    if (!ov) {
      const ext = (this.index as PageIndex).extent;
      const rect: Rect = [Math.floor(ext[0]), Math.floor(ext[1]), Math.ceil(ext[2]), Math.ceil(ext[3])];
      const scale = Math.min(1, OVERVIEW_MAX / Math.max(rect[2] - rect[0], rect[3] - rect[1], 1));
      const surface = this.createSurface(Math.ceil((rect[2] - rect[0]) * scale), Math.ceil((rect[3] - rect[1]) * scale));
      ov = this.overview = { ...surface, scale, rect, next: 0, complete: false };
      this.setOverviewTransform(ov);
      drawPageGround(ov.ctx, page, this.options as ContentOptions);
    }
    this.setOverviewTransform(ov);
    const total = page.shapes.length + page.strokes.length;
    const hidden = (this.options as ContentOptions).hidden;
    while (ov.next < total && this.now() - start < this.budgetMs) {
      const end = Math.min(total, ov.next + 200);
      const shapes = page.shapes.slice(Math.min(ov.next, page.shapes.length), Math.min(end, page.shapes.length));
      const strokes = page.strokes.slice(Math.max(0, ov.next - page.shapes.length), Math.max(0, end - page.shapes.length));
      drawInk(ov.ctx, shapes, strokes, hidden, this.outlines);
      ov.next = end;
    }
    ov.complete = ov.next >= total;
    // Strokes painted on top while the overview was unfinished are not in the page it was built from.
    if (ov.complete) drawInk(ov.ctx, [], this.painted, hidden, this.outlines);
  }

  private redrawOverview(ov: Overview, r: Rect): void {
    this.setOverviewTransform(ov);
    ov.ctx.save();
    ov.ctx.beginPath();
    ov.ctx.rect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
    ov.ctx.clip();
    ov.ctx.clearRect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
    drawContentIn(ov.ctx, this.page as Page, this.index as PageIndex, r, this.options as ContentOptions, this.outlines);
    ov.ctx.restore();
  }
}

function containsRect(outer: Rect, inner: Rect): boolean {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}
