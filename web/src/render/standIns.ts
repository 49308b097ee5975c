// What a cell with no tile at the frame's scale shows meanwhile: the tiles
// of another scale stretched onto it, its ink drawn straight onto the frame,
// a tile drawn for it at once, the overview (tileOverview.ts), or the page's
// paper alone while its ink is still to come. Which one each cell gets is
// `coverMissing`'s choice.
import type { Page } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { drawContentIn, drawPageGround, type ContentOptions, type PageIndex, type Rect } from "./content";
import type { OutlineSource } from "./draw";
import type { Tile, TileCache } from "./tileCache";
import { cellBlocks, cellRect, clipToCells, type Cell, type TileFrame } from "./tileGrid";
import type { PageOverview } from "./tileOverview";
import { cellId, TILE, tileRect } from "./tilePaint";

/** What the stand-ins of one frame are drawn from: the tiles' state as the frame finds it. */
export interface StandInSource {
  readonly page: Page;
  readonly index: PageIndex;
  readonly options: ContentOptions;
  /** The outlines a cell's ink drawn straight onto the frame is filled with. */
  readonly outlines: OutlineSource;
  readonly cache: TileCache;
  readonly overview: PageOverview;
  /** Cells whose tile is on its way from the workers. */
  readonly awaited: ReadonlySet<string>;
  /** Whether the workers are still getting to know a page just shown. */
  readonly workersCatchingUp: boolean;
  /** Whether a rectangle of the page has anything to draw. */
  wanted(rect: Rect): boolean;
  /** Makes the outlines of a rectangle's strokes while the frame's budget lasts; whether they are all made and budget is left. */
  outlinesWithin(rect: Rect): boolean;
  /** Draws and caches the cell's tile on the frame's own grid. */
  drawTile(i: number, j: number): Tile;
}

/**
 * Covers the cells that have no tile at the frame's scale: from the tiles
 * of the nearest cached scale, scaled; where no scale has them all, by
 * drawing the cell's ink straight onto the frame (a moving zoom) or its tile
 * (otherwise) while the budget lasts; past it, from the overview.
 */
export function coverMissing(ctx: Ctx2D, frame: TileFrame, missing: Cell[], zooming: boolean, from: StandInSource): void {
  const uncovered = coverFromOtherScales(ctx, frame, missing, from);
  const fromOverview: Cell[] = [];
  const groundOnly: Cell[] = [];
  for (const cell of uncovered) {
    const overviewReady = from.overview.complete;
    const left = from.awaited.has(cellId(frame.scale, cell[0], cell[1])) && (overviewReady || from.workersCatchingUp);
    const spent = left || !from.outlinesWithin(cellRect(frame, cell[0], cell[1]));
    if (overviewReady && spent) {
      fromOverview.push(cell);
    } else if (spent) {
      // A page just shown has no overview yet: its paper comes now and its
      // ink over the next frames, as on a pan, rather than one frame
      // drawing all the ink of a dense page while the window waits.
      groundOnly.push(cell);
    } else if (zooming) {
      drawCellInk(ctx, frame, cell, from);
    } else {
      const [i, j] = cell;
      const tile = from.drawTile(i, j);
      // Drawn on the frame's own grid: it is blitted unshifted.
      ctx.drawImage(tile.canvas as CanvasImageSource, Math.floor(frame.ox) + i * TILE, Math.floor(frame.oy) + j * TILE);
    }
  }
  if (fromOverview.length > 0) from.overview.draw(ctx, frame, fromOverview);
  if (groundOnly.length > 0) drawGround(ctx, frame, groundOnly, from.page, from.options);
}

/** Draws the cells that the tiles of another cached scale cover whole, the nearest scale first; gives the others. */
function coverFromOtherScales(ctx: Ctx2D, frame: TileFrame, missing: Cell[], from: StandInSource): Cell[] {
  const { cache } = from;
  const scales = cache.scalesBesides(frame.scale);
  const groups = new Map<number, { cells: Cell[]; tiles: Set<Tile> }>();
  const uncovered: Cell[] = [];
  const wanted = (rect: Rect) => from.wanted(rect);
  for (const cell of missing) {
    const rect = cellRect(frame, cell[0], cell[1]);
    let covered = false;
    for (const s of scales) {
      const sources = cache.sourceTiles(rect, s, wanted);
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
  for (const group of groups.values()) drawScaled(ctx, frame, group.cells, group.tiles, (tile) => cache.touch(tile));
  return uncovered;
}

/** Draws a cell's ink straight onto the frame, as its tile would hold it. */
function drawCellInk(ctx: Ctx2D, frame: TileFrame, [i, j]: Cell, from: StandInSource): void {
  clipToCells(ctx, frame, [[i, j]]);
  ctx.setTransform(frame.scale, 0, 0, frame.scale, frame.ox, frame.oy);
  drawContentIn(ctx, from.page, from.index, cellRect(frame, i, j), from.options, from.outlines);
  ctx.restore();
}

/**
 * Tiles of another scale, stretched onto the cells. Their corners are
 * rounded to whole pixels so neighbours meet without a seam. `touch` keeps
 * each one used recently.
 */
export function drawScaled(ctx: Ctx2D, frame: TileFrame, cells: Cell[], tiles: Iterable<Tile>, touch: (tile: Tile) => void): void {
  clipToCells(ctx, frame, cells);
  for (const tile of tiles) {
    touch(tile);
    const r = tileRect(tile.i, tile.j, tile.scale, tile.fx, tile.fy);
    const x0 = Math.round(frame.ox + r[0] * frame.scale);
    const y0 = Math.round(frame.oy + r[1] * frame.scale);
    const x1 = Math.round(frame.ox + r[2] * frame.scale);
    const y1 = Math.round(frame.oy + r[3] * frame.scale);
    ctx.drawImage(tile.canvas as CanvasImageSource, x0, y0, x1 - x0, y1 - y0);
  }
  ctx.restore();
}

/**
 * The page's paper alone under cells whose ink is still to come, drawn
 * once per rectangle the cells make: clipped to all of them at once, the
 * frame's clip took a mask the size of their reach (a pan's column and
 * row of cells reach across the view), which cost more than the paper.
 */
export function drawGround(ctx: Ctx2D, frame: TileFrame, cells: Cell[], page: Page, options: ContentOptions): void {
  for (const [i0, j0, i1, j1] of cellBlocks(cells)) {
    clipToCells(ctx, frame, [[i0, j0]], i1 - i0 + 1, j1 - j0 + 1);
    ctx.setTransform(frame.scale, 0, 0, frame.scale, frame.ox, frame.oy);
    drawPageGround(ctx, page, options);
    ctx.restore();
  }
}
