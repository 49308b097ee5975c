// One ink tile's picture, and the low-resolution overview of the page, drawn
// the same way on the page's thread and in the tile worker, so each looks the
// same wherever it was drawn.
import type { Page } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { drawContentIn, drawInk, drawPageGround, type ContentOptions, type PageIndex, type Rect } from "./content";
import type { OutlineSource } from "./draw";

export const TILE = 256;
const OVERVIEW_MAX = 2048;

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
  outlines: OutlineSource,
  i: number,
  j: number,
  scale: number,
  fx: number,
  fy: number,
): void {
  ctx.setTransform(scale, 0, 0, scale, fx - i * TILE, fy - j * TILE);
  drawContentIn(ctx, page, index, tileRect(i, j, scale, fx, fy), options, outlines);
}

/** Where the overview lies on the page, at what scale, and the size of its picture. */
export interface OverviewPlan {
  rect: Rect;
  scale: number;
  width: number;
  height: number;
}

/** The overview of a page whose ink lies within `extent`: all of it, at most OVERVIEW_MAX pixels across. */
export function planOverview(extent: Rect): OverviewPlan {
  const rect: Rect = [Math.floor(extent[0]), Math.floor(extent[1]), Math.ceil(extent[2]), Math.ceil(extent[3])];
  const scale = Math.min(1, OVERVIEW_MAX / Math.max(rect[2] - rect[0], rect[3] - rect[1], 1));
  return { rect, scale, width: Math.ceil((rect[2] - rect[0]) * scale), height: Math.ceil((rect[3] - rect[1]) * scale) };
}

/** Sets the overview's transform: page coordinates onto its picture. */
export function setOverviewTransform(ctx: Ctx2D, plan: Pick<OverviewPlan, "rect" | "scale">): void {
  ctx.setTransform(plan.scale, 0, 0, plan.scale, -plan.rect[0] * plan.scale, -plan.rect[1] * plan.scale);
}

/** Starts the overview on a clear surface: the page's paper. */
export function beginOverview(ctx: Ctx2D, page: Page, options: ContentOptions, plan: OverviewPlan): void {
  setOverviewTransform(ctx, plan);
  drawPageGround(ctx, page, options);
}

/** Paints the page's elements from `from` to `to` onto the overview, counting shapes first, then strokes. */
export function paintOverviewSlice(
  ctx: Ctx2D,
  page: Page,
  hidden: ReadonlySet<string>,
  outlines: OutlineSource,
  plan: Pick<OverviewPlan, "rect" | "scale">,
  from: number,
  to: number,
): void {
  const first = page.shapes.length;
  setOverviewTransform(ctx, plan);
  drawInk(ctx, page.shapes.slice(Math.min(from, first), Math.min(to, first)), page.strokes.slice(Math.max(0, from - first), Math.max(0, to - first)), hidden, outlines);
}
