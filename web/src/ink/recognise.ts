// Turns a held pen stroke into a clean line, ellipse, triangle or rectangle.
// Thresholds are in page units and scale with the stroke's size.
import type { Shape } from "../document/types";
import { pointCount, segmentDistance } from "./geometry";

export type ShapeBase = Pick<Shape, "id" | "color" | "width" | "layer">;

const MIN_POINTS = 5;
const MIN_SIZE = 24;
const LINE_CHORD_RATIO = 0.78;
const LINE_PATH_RATIO = 1.15;
const LINE_DEVIATION = 0.1;
const LINE_MIN_DEVIATION = 12;
const CLOSED_GAP = 0.28;
const CLOSED_MIN_GAP = 42;
const MIN_SIDE = 18;
const ELLIPSE_ERROR = 0.145;
const CORNER_TOLERANCE = 0.085;
const CLOSE_AGAIN = 0.22;
// A loop that passes the ellipse test is still a polygon when the outline
// through its corners lies this many times closer to its points than the
// ellipse does: a rectangle drawn with a little wobble scores just under the
// ellipse threshold, yet hugs its four sides far closer than a round curve
// ever hugs the outline of its own corners.
const OUTLINE_MARGIN = 3;

/** Ramer–Douglas–Peucker over x, y pairs, measuring to the segment. */
export function simplifyPath(points: readonly number[], tolerance: number): number[] {
  const n = Math.floor(points.length / 2);
  if (n <= 2) return points.slice(0, n * 2);
  const ax = points[0];
  const ay = points[1];
  const bx = points[(n - 1) * 2];
  const by = points[(n - 1) * 2 + 1];
  let far = -1;
  let farDist = -1;
  for (let i = 1; i < n - 1; i++) {
    const d = segmentDistance(points[i * 2], points[i * 2 + 1], ax, ay, bx, by);
    if (d > farDist) {
      farDist = d;
      far = i;
    }
  }
  if (farDist > tolerance) {
    const left = simplifyPath(points.slice(0, (far + 1) * 2), tolerance);
    const right = simplifyPath(points.slice(far * 2, n * 2), tolerance);
    return [...left.slice(0, -2), ...right];
  }
  return [ax, ay, bx, by];
}

/** Sum over the points of their distance to the nearest side of the outline. */
function outlineDistance(xs: readonly number[], outline: readonly number[]): number {
  const sides = outline.length / 2 - 1;
  let sum = 0;
  for (let i = 0; i < xs.length; i += 2) {
    let best = Infinity;
    for (let k = 0; k < sides; k++) {
      const d = segmentDistance(xs[i], xs[i + 1], outline[k * 2], outline[k * 2 + 1], outline[k * 2 + 2], outline[k * 2 + 3]);
      best = Math.min(best, d);
    }
    sum += best;
  }
  return sum;
}

export function recogniseShape(points: readonly number[], base: ShapeBase): Shape | null {
  const n = pointCount(points);
  if (n < MIN_POINTS) return null;
  const xs: number[] = [];
  for (let i = 0; i < n; i++) xs.push(points[i * 3], points[i * 3 + 1]);
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  let length = 0;
  for (let i = 0; i < n; i++) {
    const x = xs[i * 2];
    const y = xs[i * 2 + 1];
    minX = Math.min(minX, x);
    maxX = Math.max(maxX, x);
    minY = Math.min(minY, y);
    maxY = Math.max(maxY, y);
    if (i > 0) length += Math.hypot(x - xs[i * 2 - 2], y - xs[i * 2 - 1]);
  }
  const w = maxX - minX;
  const h = maxY - minY;
  const diag = Math.hypot(w, h);
  if (diag < MIN_SIZE || length < MIN_SIZE) return null;
  const [ax, ay] = [xs[0], xs[1]];
  const [bx, by] = [xs[(n - 1) * 2], xs[(n - 1) * 2 + 1]];
  const chord = Math.hypot(bx - ax, by - ay);
  const make = (kind: Shape["kind"], pts: number[]): Shape => ({ ...base, kind, points: pts });
  const box = [minX, minY, maxX, maxY];

  if (chord > LINE_CHORD_RATIO * diag && length / Math.max(1, chord) < LINE_PATH_RATIO) {
    let worst = 0;
    for (let i = 0; i < n; i++) worst = Math.max(worst, segmentDistance(xs[i * 2], xs[i * 2 + 1], ax, ay, bx, by));
    if (worst <= Math.max(LINE_MIN_DEVIATION, LINE_DEVIATION * chord)) return make("line", [ax, ay, bx, by]);
  }

  if (chord > Math.max(CLOSED_MIN_GAP, CLOSED_GAP * diag)) return null;
  if (w < MIN_SIDE || h < MIN_SIDE) return null;

  const mx = (minX + maxX) / 2;
  const my = (minY + maxY) / 2;
  let error = 0;
  let offEllipse = 0;
  for (let i = 0; i < n; i++) {
    const dx = xs[i * 2] - mx;
    const dy = xs[i * 2 + 1] - my;
    const r = Math.hypot(dx / (w / 2), dy / (h / 2));
    error += Math.abs(r - 1);
    // Along the ray from the centre, the ellipse lies at 1 / r of the point's distance.
    offEllipse += r > 0 ? (Math.hypot(dx, dy) * Math.abs(r - 1)) / r : Math.min(w, h) / 2;
  }
  const corners = simplifyPath(xs, CORNER_TOLERANCE * diag);
  if (error / n < ELLIPSE_ERROR && OUTLINE_MARGIN * outlineDistance(xs, corners) >= offEllipse) {
    return make("ellipse", box);
  }

  let count = corners.length / 2;
  if (count > 2) {
    const gap = Math.hypot(corners[0] - corners[count * 2 - 2], corners[1] - corners[count * 2 - 1]);
    if (gap <= CLOSE_AGAIN * diag) count -= 1;
  }
  if (count === 3) return make("triangle", box);
  if (count === 4) return make("rect", box);
  return null;
}
