// Where a frame of the board falls on the tile grid, in device pixels: the
// cells in view, the part of a pixel the view is off the grid, and the
// rectangles whole cells make.
import type { Page } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import type { Rect } from "./content";
import { TILE } from "./tilePaint";

/** Steps of a pixel tiles are drawn at: a view off the grid by parts of a pixel is drawn at the nearest step. */
const PHASE_STEPS = 8;

export interface TileFrame {
  /** Device-pixel scale (dpr × zoom) and offsets (dpr × pan). */
  scale: number;
  ox: number;
  oy: number;
  width: number;
  height: number;
}

/** First and last column and row of cells, inclusive. */
export interface CellSpan {
  i0: number;
  i1: number;
  j0: number;
  j1: number;
}

/** A cell of the grid: column and row. */
export type Cell = [number, number];

/**
 * Where a frame falls on the tile grid: its whole-pixel origin, the part of a
 * pixel left over and the phase tiles are drawn at for it, and the cells in view.
 */
export function frameGrid(frame: TileFrame) {
  const bx = Math.floor(frame.ox);
  const by = Math.floor(frame.oy);
  const rx = frame.ox - bx;
  const ry = frame.oy - by;
  return {
    bx,
    by,
    rx,
    ry,
    fx: Math.round(rx * PHASE_STEPS) / PHASE_STEPS,
    fy: Math.round(ry * PHASE_STEPS) / PHASE_STEPS,
    i0: Math.floor(-bx / TILE),
    i1: Math.floor((frame.width - 1 - bx) / TILE),
    j0: Math.floor(-by / TILE),
    j1: Math.floor((frame.height - 1 - by) / TILE),
  };
}

/** Page rectangle under a cell of the frame's device-pixel grid. */
export function cellRect(frame: TileFrame, i: number, j: number): Rect {
  const x = Math.floor(frame.ox) + i * TILE - frame.ox;
  const y = Math.floor(frame.oy) + j * TILE - frame.oy;
  return [x / frame.scale, y / frame.scale, (x + TILE) / frame.scale, (y + TILE) / frame.scale];
}

/** Whether the page reaches at least `margin` device pixels past every edge of the frame. */
export function pageReachesPast(frame: TileFrame, page: Page, margin: number): boolean {
  return (
    frame.ox <= -margin &&
    frame.oy <= -margin &&
    frame.ox + page.width * frame.scale >= frame.width + margin &&
    frame.oy + page.height * frame.scale >= frame.height + margin
  );
}

/** Saves the context and clips it to whole cells of the frame's grid; the caller restores it. */
export function clipToCells(ctx: Ctx2D, frame: TileFrame, cells: readonly Cell[], across = 1, down = 1): void {
  const bx = Math.floor(frame.ox);
  const by = Math.floor(frame.oy);
  ctx.save();
  ctx.beginPath();
  for (const [i, j] of cells) ctx.rect(bx + i * TILE, by + j * TILE, across * TILE, down * TILE);
  ctx.clip();
}

/**
 * The cells as few rectangles as rows allow: each row's runs of adjacent
 * cells, a run joined with the one of the same span in the row above.
 * Returns first and last column and row of each.
 */
export function cellBlocks(cells: readonly Cell[]): [number, number, number, number][] {
  const sorted = [...cells].sort((a, b) => a[1] - b[1] || a[0] - b[0]);
  const runs: [number, number, number][] = [];
  for (const [i, j] of sorted) {
    const last = runs[runs.length - 1];
    if (last && last[2] === j && last[1] === i - 1) last[1] = i;
    else if (!last || last[2] !== j || last[1] < i) runs.push([i, i, j]);
  }
  const blocks: [number, number, number, number][] = [];
  /** The block each span of columns ends in, by the row it last reached. */
  const open = new Map<string, [number, number, number, number]>();
  for (const [i0, i1, j] of runs) {
    const key = `${i0},${i1}`;
    const block = open.get(key);
    if (block && block[3] === j - 1) block[3] = j;
    else {
      const fresh: [number, number, number, number] = [i0, j, i1, j];
      blocks.push(fresh);
      open.set(key, fresh);
    }
  }
  return blocks;
}

/** Pixels between a tile starting at `start` and a view from 0 to `size` along one axis; 0 where they overlap. */
export function axisGap(start: number, size: number): number {
  return Math.max(0, start - size, -(start + TILE));
}

export function containsRect(outer: Rect, inner: Rect): boolean {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}
