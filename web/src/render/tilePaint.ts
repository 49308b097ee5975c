// One ink tile's picture, drawn the same way on the page's thread and in the
// tile worker, so a tile looks the same wherever it was drawn.
import type { Page } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { drawContentIn, type ContentOptions, type PageIndex, type Rect } from "./content";
import type { OutlineCache } from "./draw";

export const TILE = 256;

/** The key of a tile: its scale and cell. */
export function cellId(scale: number, i: number, j: number): string {
  return `${scale}|${i},${j}`;
}

/** Page rectangle under tile (i, j) of a scale, its pixel grid shifted by (fx, fy). */
export function tileRect(i: number, j: number, scale: number, fx: number, fy: number): Rect {
  return [(i * TILE - fx) / scale, (j * TILE - fy) / scale, ((i + 1) * TILE - fx) / scale, ((j + 1) * TILE - fy) / scale];
}

/** Draws tile (i, j) onto a clear TILE × TILE surface. */
export function paintTile(
  ctx: Ctx2D,
  page: Page,
  index: PageIndex,
  options: ContentOptions,
  outlines: OutlineCache,
  i: number,
  j: number,
  scale: number,
  fx: number,
  fy: number,
): void {
  ctx.setTransform(scale, 0, 0, scale, fx - i * TILE, fy - j * TILE);
  drawContentIn(ctx, page, index, tileRect(i, j, scale, fx, fy), options, outlines);
}
