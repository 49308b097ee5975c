// Selecting ink: the lasso encloses strokes with a free loop, the select tool
// picks one stroke or shape by touch and drags the whole selection.
import { updateActivePage } from "../document/edit";
import type { LessonDocument, Page, Stroke } from "../document/types";
import { HIT_TOLERANCE, hitShape, hitStroke, pairBounds, pointCount, translateStroke, type Box } from "../ink/geometry";
import type { BoardPoint, Selection, Tool, ToolContext } from "./tools";

/** Share of a stroke's points that must lie inside the loop. */
export const LASSO_SHARE = 0.45;
/** How far around the selection box a press still grabs the selection. */
export const GRAB_MARGIN = 8;

export const EMPTY_SELECTION: Selection = { strokes: new Set(), shapes: new Set() };

/** Even–odd test of a point against a polygon given as a flat x, y list. */
export function pointInPolygon(x: number, y: number, poly: readonly number[]): boolean {
  const n = Math.floor(poly.length / 2);
  if (n < 3) return false;
  let inside = false;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const xi = poly[i * 2];
    const yi = poly[i * 2 + 1];
    const xj = poly[j * 2];
    const yj = poly[j * 2 + 1];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi + Number.EPSILON) + xi) inside = !inside;
  }
  return inside;
}

/** Ids of the strokes the loop encloses: most of their points, or at least their middle. */
export function lassoPick(strokes: readonly Stroke[], poly: readonly number[]): string[] {
  if (poly.length < 6) return [];
  const [bx0, by0, bx1, by1] = pairBounds(poly);
  const picked: string[] = [];
  for (const stroke of strokes) {
    const n = pointCount(stroke.points);
    const [x0, y0, x1, y1] = stroke.bbox;
    if (n === 0 || x1 < bx0 || x0 > bx1 || y1 < by0 || y0 > by1) continue;
    const p = stroke.points;
    let inside = 0;
    let sx = 0;
    let sy = 0;
    for (let i = 0; i < n; i++) {
      const x = p[i * 3];
      const y = p[i * 3 + 1];
      sx += x;
      sy += y;
      if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1 && pointInPolygon(x, y, poly)) inside += 1;
    }
    if (inside / n >= LASSO_SHARE || pointInPolygon(sx / n, sy / n, poly)) picked.push(stroke.id);
  }
  return picked;
}

/** The box around the selected ink of a page, in page units, or null. Stroke widths are left out. */
export function selectionBounds(page: Page, selection: Selection): Box | null {
  let box: Box | null = null;
  const grow = (b: readonly number[]) => {
    box = box ? [Math.min(box[0], b[0]), Math.min(box[1], b[1]), Math.max(box[2], b[2]), Math.max(box[3], b[3])] : [b[0], b[1], b[2], b[3]];
  };
  for (const s of page.strokes) if (selection.strokes.has(s.id)) grow(s.bbox);
  for (const s of page.shapes) if (selection.shapes.has(s.id) && s.points.length >= 2) grow(pairBounds(s.points));
  return box;
}

/** The document with the selected strokes and shapes of the shown page moved by dx, dy. */
export function moveSelection(doc: LessonDocument, selection: Selection, dx: number, dy: number): LessonDocument {
  if (dx === 0 && dy === 0) return doc;
  return updateActivePage(doc, (page) => {
    let moved = false;
    const strokes = page.strokes.map((s) => {
      if (!selection.strokes.has(s.id)) return s;
      moved = true;
      return translateStroke(s, dx, dy);
    });
    const shapes = page.shapes.map((s) => {
      if (!selection.shapes.has(s.id)) return s;
      moved = true;
      return { ...s, points: s.points.map((v, i) => v + (i % 2 === 0 ? dx : dy)) };
    });
    // Ids that are not on this page move nothing and must not make an undo step.
    return moved ? { ...page, strokes, shapes } : page;
  });
}

export class LassoTool implements Tool {
  readonly id = "lasso";
  active = false;
  path: number[] = [];

  onPointerDown(p: BoardPoint, ctx: ToolContext): void {
    this.active = true;
    this.path = [p.x, p.y];
    ctx.setWet({ lasso: this.path.slice(), selectionBox: null });
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    if (!this.active) return;
    this.path.push(p.x, p.y);
    ctx.setWet({ lasso: this.path.slice() });
  }

  onPointerUp(_p: BoardPoint, ctx: ToolContext): void {
    if (!this.active) return;
    this.active = false;
    const ids = lassoPick(ctx.page.strokes, this.path);
    this.path = [];
    ctx.setWet({ lasso: null });
    ctx.setSelection({ strokes: new Set(ids), shapes: new Set() });
    ctx.emitEvent({ type: "lasso-done", count: ids.length });
  }

  onCancel(ctx: ToolContext): void {
    this.active = false;
    this.path = [];
    ctx.setWet({ lasso: null });
  }

  onExit(ctx: ToolContext): void {
    this.onCancel(ctx);
  }
}

export class SelectTool implements Tool {
  readonly id = "select";
  dragging = false;
  lastX = 0;
  lastY = 0;

  onPointerDown(p: BoardPoint, ctx: ToolContext): void {
    // A drag cut short by a tool change may have left the flag behind.
    this.dragging = false;
    const box = selectionBounds(ctx.page, ctx.selection);
    const grab =
      box !== null &&
      p.x >= box[0] - GRAB_MARGIN &&
      p.x <= box[2] + GRAB_MARGIN &&
      p.y >= box[1] - GRAB_MARGIN &&
      p.y <= box[3] + GRAB_MARGIN;
    if (!grab) {
      const picked = pickAt(ctx.page, p.x, p.y);
      ctx.setSelection(picked);
      if (picked === EMPTY_SELECTION) return;
    }
    this.dragging = true;
    this.lastX = p.x;
    this.lastY = p.y;
    ctx.beginTransaction("move");
  }

  onPointerMove(p: BoardPoint, ctx: ToolContext): void {
    if (!this.dragging) return;
    const dx = p.x - this.lastX;
    const dy = p.y - this.lastY;
    this.lastX = p.x;
    this.lastY = p.y;
    ctx.commit(moveSelection(ctx.doc, ctx.selection, dx, dy));
  }

  onPointerUp(_p: BoardPoint, ctx: ToolContext): void {
    if (!this.dragging) return;
    this.dragging = false;
    ctx.commitTransaction();
  }

  onCancel(ctx: ToolContext): void {
    if (this.dragging) ctx.abortTransaction();
    this.dragging = false;
  }
}

/** The topmost stroke under the point, else the topmost shape, else nothing. */
function pickAt(page: Page, x: number, y: number): Selection {
  for (let i = page.strokes.length - 1; i >= 0; i--) {
    const s = page.strokes[i];
    if (hitStroke(s, x, y, HIT_TOLERANCE)) return { strokes: new Set([s.id]), shapes: new Set() };
  }
  for (let i = page.shapes.length - 1; i >= 0; i--) {
    const s = page.shapes[i];
    if (hitShape(s.kind, s.points, x, y, HIT_TOLERANCE)) return { strokes: new Set(), shapes: new Set([s.id]) };
  }
  return EMPTY_SELECTION;
}
