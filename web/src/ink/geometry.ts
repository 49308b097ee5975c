// Geometry on the flat point lists of the document: strokes hold x, y,
// pressure triples, shapes hold x, y pairs, boxes are minX, minY, maxX, maxY.
import type { Shape, Stroke } from "../document/types";

export type Box = [number, number, number, number];

export const STROKE_STRIDE = 3;
export const HIT_TOLERANCE = 14;
const THIN_DISTANCE = 1.5;
const MIN_BOX_SIDE = 12;

export function pointCount(points: readonly number[]): number {
  return Math.floor(points.length / STROKE_STRIDE);
}

function boundsWithStride(points: readonly number[], stride: number): Box {
  const out: Box = [0, 0, 0, 0];
  boundsInto(points, stride, out, 0);
  return out;
}

/** Writes the box of every `stride`-th point into `out` from `at`; no points: an empty box at the origin. */
function boundsInto(points: readonly number[], stride: number, out: { [k: number]: number }, at: number): void {
  const n = Math.floor(points.length / stride);
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < n; i++) {
    const x = points[i * stride];
    const y = points[i * stride + 1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (n === 0) minX = minY = maxX = maxY = 0;
  out[at] = minX;
  out[at + 1] = minY;
  out[at + 2] = maxX;
  out[at + 3] = maxY;
}

/** `strokeBounds` written into `out` from `at`, for tens of thousands of strokes at once with no array made for each. */
export function strokeBoundsInto(points: readonly number[], out: Float64Array, at: number): void {
  boundsInto(points, STROKE_STRIDE, out, at);
}

export function strokeBounds(points: readonly number[]): Box {
  return boundsWithStride(points, STROKE_STRIDE);
}

export function pairBounds(points: readonly number[]): Box {
  return boundsWithStride(points, 2);
}

export function segmentDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(px - ax, py - ay);
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

export function hitStroke(stroke: Stroke, x: number, y: number, tolerance = HIT_TOLERANCE): boolean {
  const r = Math.max(tolerance, 1.6 * stroke.width);
  const [x0, y0, x1, y1] = stroke.bbox;
  if (x < x0 - r || x > x1 + r || y < y0 - r || y > y1 + r) return false;
  const p = stroke.points;
  const n = pointCount(p);
  if (n === 0) return false;
  if (n === 1) return Math.hypot(x - p[0], y - p[1]) <= r;
  for (let i = 0; i + 1 < n; i++) {
    const a = i * 3;
    if (segmentDistance(x, y, p[a], p[a + 1], p[a + 3], p[a + 4]) <= r) return true;
  }
  return false;
}

export function hitShape(
  kind: Shape["kind"],
  points: readonly number[],
  x: number,
  y: number,
  tolerance = HIT_TOLERANCE,
): boolean {
  if ((kind === "line" || kind === "arrow") && points.length >= 4) {
    return segmentDistance(x, y, points[0], points[1], points[2], points[3]) <= tolerance;
  }
  if (points.length < 2) return false;
  const [x0, y0, x1, y1] = pairBounds(points);
  return x >= x0 - tolerance && x <= x1 + tolerance && y >= y0 - tolerance && y <= y1 + tolerance;
}

/** Thins close points, then cuts corners (Chaikin) keeping both ends. */
export function smoothStroke(points: readonly number[], passes = 2): number[] {
  const n = pointCount(points);
  if (n <= 2 || passes <= 0) return points.slice(0, n * 3);
  let list: number[] = [points[0], points[1], points[2]];
  let lx = points[0];
  let ly = points[1];
  for (let i = 1; i < n - 1; i++) {
    const x = points[i * 3];
    const y = points[i * 3 + 1];
    if (Math.hypot(x - lx, y - ly) >= THIN_DISTANCE) {
      list.push(x, y, points[i * 3 + 2]);
      lx = x;
      ly = y;
    }
  }
  list.push(points[(n - 1) * 3], points[(n - 1) * 3 + 1], points[(n - 1) * 3 + 2]);

  for (let pass = 0; pass < passes; pass++) {
    const m = list.length / 3;
    if (m <= 2) break;
    const next: number[] = [list[0], list[1], list[2]];
    for (let h = 0; h + 1 < m; h++) {
      const a = h * 3;
      const b = a + 3;
      if (h > 0) {
        next.push(
          0.75 * list[a] + 0.25 * list[b],
          0.75 * list[a + 1] + 0.25 * list[b + 1],
          0.75 * list[a + 2] + 0.25 * list[b + 2],
        );
      }
      if (h < m - 2) {
        next.push(
          0.25 * list[a] + 0.75 * list[b],
          0.25 * list[a + 1] + 0.75 * list[b + 1],
          0.25 * list[a + 2] + 0.75 * list[b + 2],
        );
      }
    }
    next.push(list[(m - 1) * 3], list[(m - 1) * 3 + 1], list[(m - 1) * 3 + 2]);
    list = next;
  }
  return list;
}

export function translateStroke(stroke: Stroke, dx: number, dy: number): Stroke {
  const points = stroke.points.slice();
  for (let i = 0; i + 1 < points.length; i += 3) {
    points[i] += dx;
    points[i + 1] += dy;
  }
  const [x0, y0, x1, y1] = stroke.bbox;
  return { ...stroke, points, bbox: [x0 + dx, y0 + dy, x1 + dx, y1 + dy] };
}

export function strokesBox(strokes: readonly Stroke[]): { x: number; y: number; width: number; height: number } {
  if (strokes.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  let [x0, y0, x1, y1] = strokes[0].bbox;
  for (const s of strokes) {
    x0 = Math.min(x0, s.bbox[0]);
    y0 = Math.min(y0, s.bbox[1]);
    x1 = Math.max(x1, s.bbox[2]);
    y1 = Math.max(y1, s.bbox[3]);
  }
  return { x: x0, y: y0, width: Math.max(MIN_BOX_SIDE, x1 - x0), height: Math.max(MIN_BOX_SIDE, y1 - y0) };
}
