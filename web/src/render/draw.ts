// Drawing of single strokes and shapes in page units. The board, its ink
// tiles and the page rasteriser all draw ink through these.
import type { Shape, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { pairBounds, strokeBoundsInto } from "../ink/geometry";
import { outlinePathOf, penOutline, traceOutline } from "./outline";

export const HIGHLIGHTER_ALPHA = 0.34;

export const highlighterWidth = (width: number) => Math.max(12, 3.8 * width);
export const arrowBarb = (width: number) => Math.max(12, 3.8 * width);

/** Where the outline of a pen stroke comes from when the stroke is filled. */
export interface OutlineSource {
  /** Fills the stroke's outline on `ctx` with the fill style set. */
  fill(ctx: Ctx2D, stroke: Stroke): void;
}

/**
 * Fills a pen stroke's outline traced straight into the context's own path.
 * An outline used once leaves no Path2D behind: a Path2D's native memory is
 * out of the collector's sight, so thousands of them thrown away pile up
 * until it happens to run. The pixels are those of the same outline made a
 * Path2D and filled.
 */
function fillTraced(ctx: Ctx2D, stroke: Stroke, last: boolean): void {
  const outline = penOutline(stroke.points, stroke.width, last);
  if (outline.length < 2) return;
  ctx.beginPath();
  traceOutline(ctx, outline);
  ctx.fill();
}

/** Outlines of finished strokes drawn once, as for a picture made and dropped: none is kept. */
export const outlinesOnce: OutlineSource = { fill: (ctx, stroke) => fillTraced(ctx, stroke, true) };

/** The outline of a stroke still being drawn: it changes with the next point, so it is never kept. */
export const liveOutline: OutlineSource = { fill: (ctx, stroke) => fillTraced(ctx, stroke, false) };

/**
 * What a kept outline of `points` outline points costs the renderer,
 * measured in Chromium (the growth of a renderer's memory per Path2D kept,
 * after a collection): about 1.4 KB for an outline of 72 points and 7.3 KB
 * for one of 640, reckoned here a little over both.
 */
export const outlineBytes = (points: number) => 12 * points + 800;

/**
 * Outlines of finished strokes, one per stroke object; strokes never change
 * in place. Under a byte budget the outlines filled least recently go first
 * when a new one would pass it.
 */
export class OutlineCache implements OutlineSource {
  private readonly map = new WeakMap<Stroke, Path2D | null>();
  /** Under a budget, the strokes with a kept outline, least recently used first, and each outline's bytes. */
  private readonly order = new Map<Stroke, number>();
  private bytes = 0;
  computed = 0;

  constructor(private readonly budget = Infinity) {}

  /** Whether the outlines kept have reached the budget, so one more would put out another. */
  get full(): boolean {
    return this.bytes >= this.budget;
  }

  /** Whether the stroke's outline is made already, so drawing it costs only its fill. */
  has(stroke: Stroke): boolean {
    return this.map.has(stroke);
  }

  get(stroke: Stroke): Path2D | null {
    let path = this.map.get(stroke);
    if (path === undefined) {
      const outline = penOutline(stroke.points, stroke.width, true);
      path = outlinePathOf(outline);
      this.computed += 1;
      this.map.set(stroke, path);
      if (this.budget !== Infinity) this.keep(stroke, outlineBytes(outline.length >> 1));
    } else if (this.budget !== Infinity) {
      const bytes = this.order.get(stroke) as number;
      this.order.delete(stroke);
      this.order.set(stroke, bytes);
    }
    return path;
  }

  fill(ctx: Ctx2D, stroke: Stroke): void {
    const path = this.get(stroke);
    if (path) ctx.fill(path);
  }

  /** Drops the outlines kept of strokes not in `strokes`: a page left behind gives its room to the next. */
  retain(strokes: ReadonlySet<Stroke>): void {
    for (const [stroke, bytes] of this.order) {
      if (strokes.has(stroke)) continue;
      this.order.delete(stroke);
      this.map.delete(stroke);
      this.bytes -= bytes;
    }
  }

  private keep(stroke: Stroke, bytes: number): void {
    this.order.set(stroke, bytes);
    this.bytes += bytes;
    for (const [old, oldBytes] of this.order) {
      if (this.bytes <= this.budget || old === stroke) break;
      this.order.delete(old);
      this.map.delete(old);
      this.bytes -= oldBytes;
    }
  }
}

/**
 * The outlines a cache holds, and the others traced for one use and not
 * kept: for a tile worker's overview of strokes outside its stripe, which it
 * would otherwise hold for as long as the page.
 */
export class OutlinesNotKept implements OutlineSource {
  constructor(private readonly kept: OutlineCache) {}

  fill(ctx: Ctx2D, stroke: Stroke): void {
    if (this.kept.has(stroke)) this.kept.fill(ctx, stroke);
    else outlinesOnce.fill(ctx, stroke);
  }
}

/** Numbers of outline points `OutlinesForNow` keeps room for between views: its room past that goes with the view. */
const ROOM_KEPT = 2 ** 17;

/**
 * Outlines made ahead for pictures drawn once, kept until the picture is
 * drawn rather than as a Path2D each: where the tile workers keep every
 * outline already, this thread keeping its own copy of each stroke it ever
 * drew held as many again. They are made a frame's budget at a time as
 * outline points, packed in one array (an array each was garbage by the
 * ten megabytes), and filled traced into the context's own path, which
 * gives the pixels of the same outline kept and filled; an outline kept
 * already is filled as kept.
 */
export class OutlinesForNow implements OutlineSource {
  /** Where each stroke's outline starts in `points`: its count of numbers, then the numbers. */
  private readonly made = new Map<Stroke, number>();
  private points = new Float64Array(0);
  private used = 0;

  constructor(private readonly kept: OutlineCache) {}

  /** Whether the stroke's outline is made already, so drawing it costs only its fill. */
  has(stroke: Stroke): boolean {
    return this.kept.has(stroke) || this.made.has(stroke);
  }

  /** Makes the stroke's outline, held until `drawn`. */
  get(stroke: Stroke): void {
    if (this.has(stroke)) return;
    const outline = penOutline(stroke.points, stroke.width, true);
    const need = this.used + 1 + outline.length;
    if (need > this.points.length) {
      const grown = new Float64Array(Math.max(need, 2 * this.points.length));
      grown.set(this.points.subarray(0, this.used));
      this.points = grown;
    }
    this.made.set(stroke, this.used);
    this.points[this.used] = outline.length;
    this.points.set(outline, this.used + 1);
    this.used = need;
  }

  fill(ctx: Ctx2D, stroke: Stroke): void {
    if (this.kept.has(stroke)) {
      this.kept.fill(ctx, stroke);
      return;
    }
    const at = this.made.get(stroke);
    if (at === undefined) {
      outlinesOnce.fill(ctx, stroke);
      return;
    }
    const count = this.points[at];
    if (count < 2) return;
    ctx.beginPath();
    traceOutline(ctx, this.points, at + 1, at + 1 + count);
    ctx.fill();
  }

  /** The picture they were made for is drawn: its outlines go, their room is kept for the next. */
  drawn(): void {
    this.made.clear();
    this.used = 0;
  }

  /** Lets every outline made go, and room past a few pictures' worth. */
  clear(): void {
    this.drawn();
    if (this.points.length > ROOM_KEPT) this.points = new Float64Array(0);
  }
}

export function drawStroke(ctx: Ctx2D, stroke: Stroke, outlines: OutlineSource): void {
  const p = stroke.points;
  if (p.length < 3) return;
  if (stroke.tool === "highlighter") {
    ctx.save();
    ctx.globalAlpha = HIGHLIGHTER_ALPHA;
    ctx.lineWidth = highlighterWidth(stroke.width);
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.strokeStyle = stroke.color;
    ctx.beginPath();
    ctx.moveTo(p[0], p[1]);
    for (let i = 3; i + 2 < p.length; i += 3) ctx.lineTo(p[i], p[i + 1]);
    ctx.stroke();
    ctx.restore();
    return;
  }
  ctx.fillStyle = stroke.color;
  if (p.length < 6) {
    ctx.beginPath();
    ctx.arc(p[0], p[1], stroke.width / 2, 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  outlines.fill(ctx, stroke);
}

const CLOSED_KINDS = new Set(["rect", "ellipse", "triangle", "diamond"]);

export function drawShape(ctx: Ctx2D, shape: Shape): void {
  const pts = shape.points;
  ctx.save();
  ctx.lineWidth = shape.width;
  ctx.strokeStyle = shape.color;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.setLineDash(shape.dashed ? [8, 6] : []);
  if (shape.fill) ctx.fillStyle = shape.fill;
  ctx.beginPath();
  if (shape.kind === "polygon") {
    for (let i = 0; i + 1 < pts.length; i += 2) {
      if (i === 0) ctx.moveTo(pts[0], pts[1]);
      else ctx.lineTo(pts[i], pts[i + 1]);
    }
    ctx.closePath();
    if (shape.fill) ctx.fill();
    ctx.stroke();
    ctx.restore();
    return;
  }
  const [x1, y1, x2, y2] = pts;
  const left = Math.min(x1, x2);
  const top = Math.min(y1, y2);
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  const cx = left + w / 2;
  const cy = top + h / 2;
  switch (shape.kind) {
    case "line":
    case "arrow": {
      ctx.moveTo(x1, y1);
      ctx.lineTo(x2, y2);
      if (shape.kind === "arrow") {
        const angle = Math.atan2(y2 - y1, x2 - x1);
        const len = arrowBarb(shape.width);
        for (const turn of [Math.PI / 6, -Math.PI / 6]) {
          ctx.moveTo(x2, y2);
          ctx.lineTo(x2 - len * Math.cos(angle + turn), y2 - len * Math.sin(angle + turn));
        }
      }
      break;
    }
    case "rect":
      ctx.rect(left, top, w, h);
      break;
    case "ellipse":
      ctx.ellipse(cx, cy, Math.max(1, w / 2), Math.max(1, h / 2), 0, 0, Math.PI * 2);
      break;
    case "triangle":
      ctx.moveTo(cx, top);
      ctx.lineTo(left + w, top + h);
      ctx.lineTo(left, top + h);
      ctx.closePath();
      break;
    case "diamond":
      ctx.moveTo(cx, top);
      ctx.lineTo(left + w, cy);
      ctx.lineTo(cx, top + h);
      ctx.lineTo(left, cy);
      ctx.closePath();
      break;
    default:
      ctx.restore();
      return;
  }
  if (shape.fill && CLOSED_KINDS.has(shape.kind)) ctx.fill();
  ctx.stroke();
  ctx.restore();
}

/** How far a stroke's ink can reach beyond its point box. */
export function strokeReach(stroke: Stroke): number {
  return Math.max(highlighterWidth(stroke.width) / 2, stroke.width) + 2;
}

/** Page-unit box that holds everything a shape draws. */
export function shapeExtent(shape: Shape): [number, number, number, number] {
  const [x0, y0, x1, y1] = pairBounds(shape.points);
  const m = shape.width / 2 + (shape.kind === "arrow" ? arrowBarb(shape.width) : 0) + 2;
  return [x0 - m, y0 - m, x1 + m, y1 + m];
}

export function strokeExtent(stroke: Stroke): [number, number, number, number] {
  const out = new Float64Array(4);
  strokeExtentInto(stroke, out, 0);
  return [out[0], out[1], out[2], out[3]];
}

/** `strokeExtent` written into `out` from `at`. */
export function strokeExtentInto(stroke: Stroke, out: Float64Array, at: number): void {
  // The points, not the stored box, decide where ink lands.
  const m = strokeReach(stroke);
  strokeBoundsInto(stroke.points, out, at);
  out[at] -= m;
  out[at + 1] -= m;
  out[at + 2] += m;
  out[at + 3] += m;
}
