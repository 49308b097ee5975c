// What a cell with no tile at the frame's scale shows meanwhile: the tiles
// of another scale stretched onto it, or the page's paper alone while its
// ink is still to come. (The overview, the last resort, is tileOverview.ts.)
import type { Page } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { drawPageGround, type ContentOptions } from "./content";
import type { Tile } from "./tileCache";
import { cellBlocks, clipToCells, type Cell, type TileFrame } from "./tileGrid";
import { tileRect } from "./tilePaint";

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
