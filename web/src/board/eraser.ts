// The eraser: cuts ink away under a ring that keeps its size on screen, or
// removes whole strokes it touches. A drag is one undo step.
import { removeElements, updateActivePage } from "../document/edit";
import type { LessonDocument, Page, Stroke } from "../document/types";
import type { BoardPoint, Tool, ToolContext } from "./tools";
import { hitShape, hitStroke, pointCount, strokeBounds } from "../ink/geometry";

/** Ring radius in screen pixels. */
export const ERASER_RADIUS_PX = 12;
const EDGE = 1e-9;

type Point = { x: number; y: number };

/**
 * Evenly spaced points from `from` to `to`, both ends included, never further
 * apart than half the ring's radius so a fast drag skips no thin stroke.
 */
export function eraserSamples(from: Point, to: Point, r: number): Point[] {
  const steps = Math.max(1, Math.ceil(Math.hypot(to.x - from.x, to.y - from.y) / (r / 2)));
  const out: Point[] = [];
  for (let i = 0; i <= steps; i++) {
    const t = i / steps;
    out.push({ x: from.x + (to.x - from.x) * t, y: from.y + (to.y - from.y) * t });
  }
  return out;
}

/**
 * Cuts a flat x, y, pressure list at a circle. Gives null when no part of it
 * lies inside, else the pieces left outside (possibly none).
 */
export function cutPoints(points: readonly number[], box: readonly number[], cx: number, cy: number, R: number): number[][] | null {
  if (cx < box[0] - R || cx > box[2] + R || cy < box[1] - R || cy > box[3] + R) return null;
  const n = pointCount(points);
  if (n === 0) return null;
  if (n === 1) return Math.hypot(points[0] - cx, points[1] - cy) < R ? [] : null;

  // Refine: put a point wherever a segment crosses the circle, so that every
  // refined segment lies wholly inside or wholly outside it.
  const refined: number[] = [points[0], points[1], points[2]];
  for (let i = 0; i + 1 < n; i++) {
    const a = i * 3;
    const ax = points[a];
    const ay = points[a + 1];
    const ap = points[a + 2];
    const dx = points[a + 3] - ax;
    const dy = points[a + 4] - ay;
    const dp = points[a + 5] - ap;
    const A = dx * dx + dy * dy;
    if (A > 0) {
      const ox = ax - cx;
      const oy = ay - cy;
      const B = 2 * (ox * dx + oy * dy);
      const C = ox * ox + oy * oy - R * R;
      const disc = B * B - 4 * A * C;
      if (disc >= 0) {
        const root = Math.sqrt(disc);
        const t1 = (-B - root) / (2 * A);
        const t2 = (-B + root) / (2 * A);
        for (const t of t1 === t2 ? [t1] : [t1, t2]) {
          if (t > EDGE && t < 1 - EDGE) refined.push(ax + dx * t, ay + dy * t, ap + dp * t);
        }
      }
    }
    refined.push(points[a + 3], points[a + 4], points[a + 5]);
  }

  const pieces: number[][] = [];
  let piece: number[] = [];
  let erased = false;
  const m = refined.length / 3;
  for (let i = 0; i + 1 < m; i++) {
    const a = i * 3;
    const mx = (refined[a] + refined[a + 3]) / 2;
    const my = (refined[a + 1] + refined[a + 4]) / 2;
    if (Math.hypot(mx - cx, my - cy) < R) {
      erased = true;
      if (piece.length > 0) pieces.push(piece);
      piece = [];
      continue;
    }
    if (piece.length === 0) piece.push(refined[a], refined[a + 1], refined[a + 2]);
    piece.push(refined[a + 3], refined[a + 4], refined[a + 5]);
  }
  if (!erased) return null;
  if (piece.length > 0) pieces.push(piece);
  return pieces;
}

/**
 * What is left of a stroke after the ring passed over every sample: null when
 * it is untouched, else its pieces as point lists.
 */
function eraseFromStroke(stroke: Stroke, samples: readonly Point[], r: number): number[][] | null {
  const R = r + stroke.width / 2;
  let pieces: number[][] = [stroke.points];
  let boxes: (readonly number[])[] = [stroke.bbox];
  let cut = false;
  for (const s of samples) {
    const nextPieces: number[][] = [];
    const nextBoxes: (readonly number[])[] = [];
    for (let i = 0; i < pieces.length; i++) {
      const parts = cutPoints(pieces[i], boxes[i], s.x, s.y, R);
      if (parts === null) {
        nextPieces.push(pieces[i]);
        nextBoxes.push(boxes[i]);
        continue;
      }
      cut = true;
      for (const part of parts) {
        nextPieces.push(part);
        nextBoxes.push(strokeBounds(part));
      }
    }
    pieces = nextPieces;
    boxes = nextBoxes;
  }
  return cut ? pieces : null;
}

function shapesHit(page: Page, samples: readonly Point[], r: number): Set<string> {
  const ids = new Set<string>();
  for (const shape of page.shapes) {
    if (samples.some((s) => hitShape(shape.kind, shape.points, s.x, s.y, r))) ids.add(shape.id);
  }
  return ids;
}

/** Cuts away the ink under the ring at every sample; the same document when nothing was touched. */
export function erasePartial(
  doc: LessonDocument,
  page: Page,
  samples: readonly Point[],
  r: number,
  newId: () => string,
): LessonDocument {
  let changed = false;
  const strokes: Stroke[] = [];
  for (const stroke of page.strokes) {
    const pieces = eraseFromStroke(stroke, samples, r);
    if (pieces === null) {
      strokes.push(stroke);
      continue;
    }
    changed = true;
    for (const points of pieces) strokes.push({ ...stroke, id: newId(), points, bbox: strokeBounds(points) });
  }
  const next = changed ? updateActivePage(doc, (p) => ({ ...p, strokes })) : doc;
  return removeElements(next, "shapes", shapesHit(page, samples, r));
}

/** Removes every stroke and shape the ring touches at any sample. */
export function eraseWhole(doc: LessonDocument, page: Page, samples: readonly Point[], r: number): LessonDocument {
  const strokes = new Set<string>();
  for (const stroke of page.strokes) {
    if (samples.some((s) => hitStroke(stroke, s.x, s.y, r))) strokes.add(stroke.id);
  }
  return removeElements(removeElements(doc, "strokes", strokes), "shapes", shapesHit(page, samples, r));
}

export class EraserTool implements Tool {
  readonly id = "eraser";
  active = false;
  last: Point | null = null;

  onPointerDown(p: BoardPoint, ctx: ToolContext): void {
    this.active = true;
    this.last = null;
    ctx.beginTransaction("erase");
    this.eraseAt(p, ctx);
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    if (this.active) this.eraseAt(p, ctx);
    else ctx.setWet({ eraserAt: { x: p.x, y: p.y, r: ringRadius(ctx) } });
  }

  onPointerUp(_p: BoardPoint, ctx: ToolContext): void {
    if (!this.active) return;
    this.active = false;
    this.last = null;
    ctx.commitTransaction();
    ctx.setWet({ eraserAt: null });
  }

  onCancel(ctx: ToolContext): void {
    if (this.active) ctx.abortTransaction();
    this.active = false;
    this.last = null;
    ctx.setWet({ eraserAt: null });
  }

  onExit(ctx: ToolContext): void {
    this.onCancel(ctx);
  }

  private eraseAt(p: BoardPoint, ctx: ToolContext): void {
    const r = ringRadius(ctx);
    ctx.setWet({ eraserAt: { x: p.x, y: p.y, r } });
    const samples = eraserSamples(this.last ?? p, p, r);
    this.last = { x: p.x, y: p.y };
    const doc = ctx.doc;
    const next =
      ctx.style.eraserMode === "stroke"
        ? eraseWhole(doc, ctx.page, samples, r)
        : erasePartial(doc, ctx.page, samples, r, () => ctx.newId("st"));
    if (next !== doc) ctx.commit(next);
  }
}

function ringRadius(ctx: ToolContext): number {
  return ERASER_RADIUS_PX / ctx.camera.view.zoom;
}
