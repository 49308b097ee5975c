// What the dry canvas holds of one page, in drawing order: paper,
// background picture, shapes, strokes. The spatial index lets the ink tiles
// draw only what touches them without changing that order.
import type { Page, Shape, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { drawPaper } from "../paper/draw";
import type { Locale } from "../base/uiSettings";
import { drawShape, drawStroke, type OutlineSource, shapeExtent, strokeExtent, strokeExtentInto } from "./draw";

export type Rect = [number, number, number, number];

export interface ContentOptions {
  background: CanvasImageSource | null;
  hidden: ReadonlySet<string>;
  locale: Locale;
}

const CELL = 256;

export const intersects = (a: Rect, b: Rect) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

/**
 * A cell's key: a number, as a key string made and hashed for every cell an
 * element touches held the first frame of a dense page for tens of
 * milliseconds. Cells far enough out may share a key; a query checks every
 * element it finds against the rectangle, so they only cost a look more.
 */
const cellKey = (cx: number, cy: number) => cx * 0x4000000 + cy;

/** Elements indexed between two looks at the clock while the index is built in slices. */
const INDEX_STEP = 512;

/**
 * Buckets of element positions by page-unit cell, for both ink lists. A
 * dense page's index may be built in slices (`build`): until it is
 * complete, asking it anything finishes it first, so every answer is whole.
 */
export class PageIndex {
  /** Each shape's and stroke's extent, four numbers apiece: one array rather than tens of thousands. */
  private readonly shapeBoxes: Float64Array;
  private readonly strokeBoxes: Float64Array;
  private readonly cells = new Map<number, { shapes: number[]; strokes: number[] }>();
  private readonly ext: Rect;
  /** The page while its elements are still being indexed, shapes first. */
  private page: Page | null;
  private next = 0;

  /** `sliced`: nothing is indexed until `build` or a question asks for it. */
  constructor(page: Page, sliced = false) {
    this.page = page;
    this.shapeBoxes = new Float64Array(page.shapes.length * 4);
    this.strokeBoxes = new Float64Array(page.strokes.length * 4);
    this.ext = [0, 0, page.width, page.height];
    if (!sliced) this.build(Infinity, () => 0);
  }

  /** Whether every element is indexed. */
  get complete(): boolean {
    return this.page === null;
  }

  /**
   * Indexes elements until `deadline` on the `now` clock, a step at a time.
   * Returns whether the index is complete.
   */
  build(deadline: number, now: () => number): boolean {
    const page = this.page;
    if (!page) return true;
    const shapes = page.shapes.length;
    const total = shapes + page.strokes.length;
    do {
      const end = Math.min(total, this.next + INDEX_STEP);
      for (; this.next < end; this.next++) {
        const k = this.next;
        if (k < shapes) {
          this.shapeBoxes.set(shapeExtent(page.shapes[k]), k * 4);
          this.add(this.shapeBoxes, k, "shapes");
        } else {
          strokeExtentInto(page.strokes[k - shapes], this.strokeBoxes, (k - shapes) * 4);
          this.add(this.strokeBoxes, k - shapes, "strokes");
        }
      }
    } while (this.next < total && now() < deadline);
    if (this.next < total) return false;
    this.page = null;
    return true;
  }

  /** The extent of the page and all its ink. */
  get extent(): Rect {
    this.build(Infinity, () => 0);
    return this.ext;
  }

  private add(boxes: Float64Array, i: number, list: "shapes" | "strokes"): void {
    const ext = this.ext;
    const x0 = boxes[i * 4];
    const y0 = boxes[i * 4 + 1];
    const x1 = boxes[i * 4 + 2];
    const y1 = boxes[i * 4 + 3];
    if (!(Number.isFinite(x0) && Number.isFinite(y0) && Number.isFinite(x1) && Number.isFinite(y1))) return;
    ext[0] = Math.min(ext[0], x0);
    ext[1] = Math.min(ext[1], y0);
    ext[2] = Math.max(ext[2], x1);
    ext[3] = Math.max(ext[3], y1);
    for (let cx = Math.floor(x0 / CELL); cx <= Math.floor(x1 / CELL); cx++) {
      for (let cy = Math.floor(y0 / CELL); cy <= Math.floor(y1 / CELL); cy++) {
        const key = cellKey(cx, cy);
        let cell = this.cells.get(key);
        if (!cell) this.cells.set(key, (cell = { shapes: [], strokes: [] }));
        cell[list].push(i);
      }
    }
  }

  /** Indices of the shapes and strokes whose extent meets the rectangle, in list order. */
  query(rect: Rect): { shapes: number[]; strokes: number[] } {
    this.build(Infinity, () => 0);
    const shapes = new Set<number>();
    const strokes = new Set<number>();
    for (let cx = Math.floor(rect[0] / CELL); cx <= Math.floor(rect[2] / CELL); cx++) {
      for (let cy = Math.floor(rect[1] / CELL); cy <= Math.floor(rect[3] / CELL); cy++) {
        const cell = this.cells.get(cellKey(cx, cy));
        if (!cell) continue;
        for (const i of cell.shapes) if (meets(this.shapeBoxes, i, rect)) shapes.add(i);
        for (const i of cell.strokes) if (meets(this.strokeBoxes, i, rect)) strokes.add(i);
      }
    }
    const order = (a: number, b: number) => a - b;
    return { shapes: [...shapes].sort(order), strokes: [...strokes].sort(order) };
  }
}

/** `intersects` for the `i`-th box of a flat array of boxes. */
const meets = (boxes: Float64Array, i: number, b: Rect) => boxes[i * 4] < b[2] && b[0] < boxes[i * 4 + 2] && boxes[i * 4 + 1] < b[3] && b[1] < boxes[i * 4 + 3];

/** The page's paper and picture (steps before the ink). */
export function drawPageGround(ctx: Ctx2D, page: Page, options: ContentOptions): void {
  drawPaper(ctx, page.paper, page.width, page.height, options.locale);
  if (options.background) ctx.drawImage(options.background, 0, 0, page.width, page.height);
}

export function drawInk(
  ctx: Ctx2D,
  shapes: readonly Shape[],
  strokes: readonly Stroke[],
  hidden: ReadonlySet<string>,
  outlines: OutlineSource,
): void {
  for (const shape of shapes) if (!hidden.has(shape.id)) drawShape(ctx, shape);
  for (const stroke of strokes) if (!hidden.has(stroke.id)) drawStroke(ctx, stroke, outlines);
}

/**
 * Whether a rectangle of the page has anything to draw. Off the page, while
 * the index is still being built, it may: its tile is asked for rather than
 * the index finished within the frame.
 */
export function hasInkIn(page: Page, index: PageIndex, rect: Rect): boolean {
  if (intersects(rect, [0, 0, page.width, page.height])) return true;
  if (!index.complete) return true;
  if (!intersects(rect, index.extent)) return false;
  const hit = index.query(rect);
  return hit.shapes.length > 0 || hit.strokes.length > 0;
}

/** Draws the part of the page inside `rect` (page units); the transform is set. */
export function drawContentIn(
  ctx: Ctx2D,
  page: Page,
  index: PageIndex,
  rect: Rect,
  options: ContentOptions,
  outlines: OutlineSource,
): void {
  if (intersects(rect, [0, 0, page.width, page.height])) drawPageGround(ctx, page, options);
  const hit = index.query(rect);
  drawInk(
    ctx,
    hit.shapes.map((i) => page.shapes[i]),
    hit.strokes.map((i) => page.strokes[i]),
    options.hidden,
    outlines,
  );
}

/** Past this many elements added or removed, a page is drawn anew rather than region by region. */
const MAX_CHANGES = 2000;

/**
 * Where two versions of a page differ on the dry canvas: "all", or the boxes
 * of the ink that came or went. `painted` holds the strokes drawn on top by
 * `appendDry` since `old` was drawn: the cached pictures show them, so they
 * count as part of the old version, and are cleared again when the new one
 * lacks them (undone, erased, moved or deleted before the next full redraw).
 */
export function changedRegions(
  old: Page,
  next: Page,
  painted: readonly Stroke[],
  bgOld: unknown,
  bgNext: unknown,
): Rect[] | "all" {
  // Another page (one just opened, or another in the strip) is no edit:
  // redrawing it stroke region by stroke region in one frame held the window
  // for over half a second on a page of 200 strokes; drawn anew, it is built
  // within the frame budget like any fresh page.
  if (
    old.id !== next.id ||
    old.paper !== next.paper ||
    old.width !== next.width ||
    old.height !== next.height ||
    bgOld !== bgNext
  ) {
    return "all";
  }
  const regions: Rect[] = [];
  const diff = <T extends object>(whole: readonly T[], wholeNext: readonly T[], extent: (el: T) => Rect) => {
    if (whole === wholeNext) return true;
    // An edit leaves most of the page where it was: only what lies between
    // the common start and end is looked up, and a page whose every stroke
    // is new (the same page opened again) is told apart within the first
    // changes rather than after sets of all its strokes, which held the
    // first frame of a dense page for hundreds of milliseconds.
    let from = 0;
    const shortest = Math.min(whole.length, wholeNext.length);
    while (from < shortest && whole[from] === wholeNext[from]) from++;
    let end = 0;
    while (end < shortest - from && whole[whole.length - 1 - end] === wholeNext[wholeNext.length - 1 - end]) end++;
    const a = whole.slice(from, whole.length - end);
    const b = wholeNext.slice(from, wholeNext.length - end);
    if (Math.abs(a.length - b.length) > MAX_CHANGES) return false;
    const inB = new Set(b);
    let gone = 0;
    for (const el of a) if (!inB.has(el) && ++gone > MAX_CHANGES) return false;
    const inA = new Set(a);
    const keptA = a.filter((el) => inB.has(el));
    const keptB = b.filter((el) => inA.has(el));
    if (keptA.some((el, i) => keptB[i] !== el)) return false;
    const changes = a.length - keptA.length + b.length - keptB.length;
    if (changes > MAX_CHANGES) return false;
    for (const el of a) if (!inB.has(el)) regions.push(extent(el));
    for (const el of b) if (!inA.has(el)) regions.push(extent(el));
    return true;
  };
  let shown = old.strokes;
  if (painted.length > 0) {
    const inOld = new Set(old.strokes);
    shown = [...old.strokes, ...painted.filter((s) => !inOld.has(s))];
  }
  if (!diff(old.shapes, next.shapes, shapeExtent)) return "all";
  if (!diff(shown, next.strokes, strokeExtent)) return "all";
  return regions;
}
