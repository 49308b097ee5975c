// The cache of ink tiles: pictures of TILE × TILE device pixels keyed by
// scale and cell, the least recently used dropped past the limit. A tile is
// a surface drawn on this thread or a tile worker's picture, which becomes a
// surface of its own only when something is painted on top of it.
import type { Ctx2D } from "../paper/draw";
import type { Rect } from "./content";
import { cellId, TILE, tileRect } from "./tilePaint";

/** The most tiles kept, whatever the page and view: 40 MB of pixels. */
export const MAX_TILES = 160;

export interface Surface {
  canvas: { width: number; height: number };
  ctx: Ctx2D;
}

/** What a surface is made for: one tile, the low-resolution overview, the picture of the view, or of the desk under the page. */
export type SurfaceUse = "tile" | "overview" | "view" | "desk";

export type CreateSurface = (width: number, height: number, use?: SurfaceUse) => Surface;

export interface Tile {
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

const offGrid = (tile: Tile) => tile.fx !== 0 || tile.fy !== 0;

export class TileCache {
  /** Least recently used first. */
  private readonly tiles = new Map<string, Tile>();
  private offGridTiles = 0;
  /** Counts the tiles taken into the cache or dropped from it, and the syncs. */
  changes = 0;

  get size(): number {
    return this.tiles.size;
  }

  /** Cached tiles drawn off the whole-pixel grid. */
  get offGridCount(): number {
    return this.offGridTiles;
  }

  get(key: string): Tile | undefined {
    return this.tiles.get(key);
  }

  has(key: string): boolean {
    return this.tiles.has(key);
  }

  values(): IterableIterator<Tile> {
    return this.tiles.values();
  }

  /** Caches a tile as the most recently used one, dropping the least recently used past the limit. */
  store(tile: Tile): void {
    const prev = this.tiles.get(tile.key);
    if (prev && offGrid(prev)) this.offGridTiles -= 1;
    if (offGrid(tile)) this.offGridTiles += 1;
    this.changes += 1;
    this.tiles.delete(tile.key);
    this.tiles.set(tile.key, tile);
    while (this.tiles.size > MAX_TILES) this.forget(this.tiles.keys().next().value as string);
  }

  forget(key: string): void {
    const tile = this.tiles.get(key);
    if (!tile) return;
    this.tiles.delete(key);
    this.changes += 1;
    if (offGrid(tile)) this.offGridTiles -= 1;
    giveBack(tile);
  }

  /** Forgets every tile the test picks. */
  forgetWhere(test: (tile: Tile) => boolean): void {
    for (const [key, tile] of [...this.tiles]) if (test(tile)) this.forget(key);
  }

  /** Most recently used last. */
  touch(tile: Tile): void {
    this.tiles.delete(tile.key);
    this.tiles.set(tile.key, tile);
  }

  touchAt(key: string): void {
    const tile = this.tiles.get(key);
    if (tile) this.touch(tile);
  }

  /** The scales tiles are cached at other than `scale`, the nearest to it first, of two as near the larger. */
  scalesBesides(scale: number): number[] {
    return [...new Set([...this.tiles.values()].map((t) => t.scale))]
      .filter((s) => s !== scale)
      .sort((a, b) => Math.abs(Math.log(a / scale)) - Math.abs(Math.log(b / scale)) || b - a);
  }

  /**
   * The cached tiles of `scale` that cover a page rectangle, or null when one
   * of them is missing; a cell with nothing to draw needs none.
   */
  sourceTiles(rect: Rect, scale: number, wanted: (rect: Rect) => boolean): Tile[] | null {
    const out: Tile[] = [];
    const i0 = Math.floor((rect[0] * scale) / TILE);
    const i1 = Math.ceil((rect[2] * scale) / TILE) - 1;
    const j0 = Math.floor((rect[1] * scale) / TILE);
    const j1 = Math.ceil((rect[3] * scale) / TILE) - 1;
    for (let j = j0; j <= j1; j++) {
      for (let i = i0; i <= i1; i++) {
        const tile = this.tiles.get(cellId(scale, i, j));
        if (tile) out.push(tile);
        else if (wanted(tileRect(i, j, scale, 0, 0))) return null;
      }
    }
    return out;
  }
}

/**
 * Gives a picture's pixels back at once rather than at the next collection:
 * a worker's picture is closed, a surface drawn here shrunk to nothing.
 * Frames that blitted it keep what they blitted.
 */
export function giveBack(picture: { canvas: { width: number; height: number }; ctx: Ctx2D | null }): void {
  if (picture.ctx === null) {
    (picture.canvas as ImageBitmap).close();
    return;
  }
  picture.canvas.width = 0;
  picture.canvas.height = 0;
}

/** The tile's context; a worker's picture becomes a surface of its own to be painted on. */
export function paintableTile(tile: Tile, createSurface: CreateSurface): Ctx2D {
  if (tile.ctx) return tile.ctx;
  const bitmap = tile.canvas as ImageBitmap;
  const surface = createSurface(TILE, TILE, "tile");
  surface.ctx.drawImage(bitmap as CanvasImageSource, 0, 0);
  bitmap.close();
  tile.canvas = surface.canvas;
  tile.ctx = surface.ctx;
  return surface.ctx;
}

/**
 * A clear surface to draw the tile `id` on: the one its cached tile has, as
 * a tile drawn again on a new pixel grid keeps its surface; else a new one
 * (a worker's picture cached for it is let go).
 */
export function surfaceFor(cache: TileCache, id: string, createSurface: CreateSurface): Surface {
  const old = cache.get(id);
  if (old?.ctx) {
    old.ctx.setTransform(1, 0, 0, 1, 0, 0);
    old.ctx.clearRect(0, 0, TILE, TILE);
    return { canvas: old.canvas, ctx: old.ctx };
  }
  if (old) cache.forget(id);
  return createSurface(TILE, TILE, "tile");
}
