// The outline of a pen stroke, computed on flat numbers in buffers reused from
// one stroke to the next. A board of tens of thousands of strokes outlines
// each of them in its tile workers; the same computation on an array per
// point and per vector operation filled the workers' young generation with
// garbage by the hundred megabytes. Every operation below is the one
// perfect-freehand's getStroke performs for the pen's options, in the same
// order, so the outline is the same to the last bit (the tests hold it to
// that): a rounding changed anywhere would move ink by a pixel here and there.

/** The pen's shape, as its strokes have always been drawn. */
const THINNING = 0.45;
const SMOOTHING = 0.55;
const STREAMLINE = 0.45;
const RATE_OF_PRESSURE_CHANGE = 0.275;
/** A hair over π: some engines draw a cap of exactly half a turn wrongly. */
const FIXED_PI = Math.PI + 0.0001;
const START_CAP_SEGMENTS = 13;
const END_CAP_SEGMENTS = 29;
const CORNER_CAP_SEGMENTS = 13;
/** Points this close to the stroke's end are noise of the pen lifting. */
const END_NOISE_THRESHOLD = 3;
const MIN_STREAMLINE_T = 0.15;
const STREAMLINE_T_RANGE = 0.85;
const MIN_RADIUS = 0.01;
const DEFAULT_FIRST_PRESSURE = 0.25;

/** The pen's outline width for a stroke of `width`. */
export const penSize = (width: number) => 1.4 * width;

/** Fields of a smoothed point: x, y, unit vector back to the previous one, distance to it, length so far. */
const FIELDS = 6;
let smoothed: Float64Array = new Float64Array(FIELDS * 256);
/** The input points as the smoothing sees them (x, y): short strokes get points added. */
let input: Float64Array = new Float64Array(2 * 256);
let left: Float64Array = new Float64Array(2 * 512);
let right: Float64Array = new Float64Array(2 * 512);
let outline: Float64Array = new Float64Array(2 * 1024);
let leftCount = 0;
let rightCount = 0;

function grown(buffer: Float64Array, need: number): Float64Array {
  if (buffer.length >= need) return buffer;
  const next = new Float64Array(Math.max(need, buffer.length * 2));
  next.set(buffer);
  return next;
}

function pushLeft(x: number, y: number): void {
  if (2 * leftCount + 2 > left.length) left = grown(left, 2 * leftCount + 2);
  left[2 * leftCount] = x;
  left[2 * leftCount + 1] = y;
  leftCount++;
}

function pushRight(x: number, y: number): void {
  if (2 * rightCount + 2 > right.length) right = grown(right, 2 * rightCount + 2);
  right[2 * rightCount] = x;
  right[2 * rightCount + 1] = y;
  rightCount++;
}

function simulatePressure(previous: number, distance: number, size: number): number {
  const speed = Math.min(1, distance / size);
  const rate = Math.min(1, 1 - speed);
  return Math.min(1, previous + (rate - previous) * (speed * RATE_OF_PRESSURE_CHANGE));
}

/**
 * The input as the smoothing walks it, into `input`: two points get three
 * between them (with no pressure of their own), one point gets a second a
 * unit away. Returns how many.
 */
function readInput(points: ArrayLike<number>): number {
  const n = Math.floor(points.length / 3);
  if (n === 2) {
    const x0 = points[0];
    const y0 = points[1];
    const dx = points[3] - x0;
    const dy = points[4] - y0;
    input[0] = x0;
    input[1] = y0;
    for (let i = 1; i < 5; i++) {
      input[2 * i] = x0 + dx * (i / 4);
      input[2 * i + 1] = y0 + dy * (i / 4);
    }
    return 5;
  }
  if (n === 1) {
    input[0] = points[0];
    input[1] = points[1];
    input[2] = points[0] + 1;
    input[3] = points[1] + 1;
    return 2;
  }
  if (2 * n > input.length) input = grown(input, 2 * n);
  for (let i = 0; i < n; i++) {
    input[2 * i] = points[3 * i];
    input[2 * i + 1] = points[3 * i + 1];
  }
  return n;
}

/**
 * `Math.hypot(a, b)` to the last bit, by the engine's own steps (the larger
 * magnitude divided out, the squares summed, the root scaled back): the
 * built-in is not inlined, so each call boxed its arguments and its result
 * and made an array of its own, megabytes of garbage per thousand strokes.
 */
function hypot(a: number, b: number): number {
  const x = Math.abs(a);
  const y = Math.abs(b);
  if (x === Infinity || y === Infinity) return Infinity;
  if (Number.isNaN(x) || Number.isNaN(y)) return NaN;
  const max = y > x ? y : x;
  if (max === 0) return 0;
  const p = x / max;
  const q = y / max;
  return Math.sqrt(p * p + q * q) * max;
}

/** Smooths the input into `smoothed`; returns how many points it keeps. */
function smooth(count: number, size: number, last: boolean): number {
  const t = MIN_STREAMLINE_T + (1 - STREAMLINE) * STREAMLINE_T_RANGE;
  if (FIELDS * count > smoothed.length) smoothed = grown(smoothed, FIELDS * count);
  let px = input[0];
  let py = input[1];
  smoothed[0] = px;
  smoothed[1] = py;
  smoothed[4] = 0;
  smoothed[5] = 0;
  let kept = 1;
  let reached = false;
  let running = 0;
  const max = count - 1;
  for (let i = 1; i < count; i++) {
    let x: number;
    let y: number;
    if (last && i === max) {
      x = input[2 * i];
      y = input[2 * i + 1];
    } else {
      x = px + (input[2 * i] - px) * t;
      y = py + (input[2 * i + 1] - py) * t;
    }
    if (px === x && py === y) continue;
    const distance = hypot(y - py, x - px);
    running += distance;
    // The line's start waits until the pen is a size away, to keep its noise out.
    if (i < max && !reached) {
      if (running < size) continue;
      reached = true;
    }
    const dx = px - x;
    const dy = py - y;
    const length = hypot(dx, dy);
    const at = FIELDS * kept;
    smoothed[at] = x;
    smoothed[at + 1] = y;
    smoothed[at + 2] = dx / length;
    smoothed[at + 3] = dy / length;
    smoothed[at + 4] = distance;
    smoothed[at + 5] = running;
    kept++;
    px = x;
    py = y;
  }
  smoothed[2] = kept > 1 ? smoothed[FIELDS + 2] : 0;
  smoothed[3] = kept > 1 ? smoothed[FIELDS + 3] : 0;
  return kept;
}

/** Appends `(x, y)` rotated by `angle` about `(cx, cy)` to the outline at point `at`. */
function rotatedInto(at: number, x: number, y: number, cx: number, cy: number, angle: number): void {
  const s = Math.sin(angle);
  const c = Math.cos(angle);
  const qx = x - cx;
  const qy = y - cy;
  outline[2 * at] = qx * c - qy * s + cx;
  outline[2 * at + 1] = qx * s + qy * c + cy;
}

/**
 * The outline polygon of a pen stroke of `width` through `points` (x, y,
 * pressure triples) as x, y pairs. The array is reused by the next call:
 * use it, or copy it, before then. `last` is false while the stroke is
 * being drawn.
 */
export function penOutline(points: ArrayLike<number>, width: number, last: boolean): Float64Array {
  const size = penSize(width);
  if (points.length < 3 || size <= 0) return outline.subarray(0, 0);
  const p0 = points[2];
  const firstPressure = p0 != null && p0 >= 0 ? p0 : DEFAULT_FIRST_PRESSURE;
  const count = smooth(readInput(points), size, last);
  const sp = smoothed;
  const total = sp[FIELDS * (count - 1) + 5];
  const minDistance = (size * SMOOTHING) ** 2;

  // The first points' pressure is averaged in, since lines almost always start slow.
  let prevPressure = firstPressure;
  for (let i = 0; i < Math.min(10, count); i++) prevPressure = (prevPressure + simulatePressure(prevPressure, sp[FIELDS * i + 4], size)) / 2;

  let radius = 0;
  let firstRadius = 0;
  let haveFirstRadius = false;
  let pvx = sp[2];
  let pvy = sp[3];
  let prevLx = sp[0];
  let prevLy = sp[1];
  let prevRx = prevLx;
  let prevRy = prevLy;
  let prevSharp = false;
  leftCount = 0;
  rightCount = 0;

  for (let i = 0; i < count; i++) {
    const at = FIELDS * i;
    const isLast = i === count - 1;
    if (!isLast && total - sp[at + 5] < END_NOISE_THRESHOLD) continue;
    const px = sp[at];
    const py = sp[at + 1];
    const vx = sp[at + 2];
    const vy = sp[at + 3];
    const pressure = simulatePressure(prevPressure, sp[at + 4], size);
    radius = size * (0.5 - THINNING * (0.5 - pressure));
    if (!haveFirstRadius) {
      firstRadius = radius;
      haveFirstRadius = true;
    }
    radius = Math.max(MIN_RADIUS, radius);

    const nvx = isLast ? vx : sp[at + FIELDS + 2];
    const nvy = isLast ? vy : sp[at + FIELDS + 3];
    const nextDpr = isLast ? 1.0 : vx * nvx + vy * nvy;
    const prevDpr = vx * pvx + vy * pvy;
    const isSharp = prevDpr < 0 && !prevSharp;
    const nextSharp = nextDpr < 0;

    if (isSharp || nextSharp) {
      // A turn of more than a right angle gets a round cap at the point.
      const ox = pvy * radius;
      const oy = -pvx * radius;
      for (let t = 0; t <= 1; t += 1 / CORNER_CAP_SEGMENTS) {
        let angle = FIXED_PI * t;
        let s = Math.sin(angle);
        let c = Math.cos(angle);
        let qx = px - ox - px;
        let qy = py - oy - py;
        prevLx = qx * c - qy * s + px;
        prevLy = qx * s + qy * c + py;
        pushLeft(prevLx, prevLy);
        angle = FIXED_PI * -t;
        s = Math.sin(angle);
        c = Math.cos(angle);
        qx = px + ox - px;
        qy = py + oy - py;
        prevRx = qx * c - qy * s + px;
        prevRy = qx * s + qy * c + py;
        pushRight(prevRx, prevRy);
      }
      if (nextSharp) prevSharp = true;
      continue;
    }
    prevSharp = false;

    if (isLast) {
      const ox = vy * radius;
      const oy = -vx * radius;
      pushLeft(px - ox, py - oy);
      pushRight(px + ox, py + oy);
      continue;
    }

    const mx = nvx + (vx - nvx) * nextDpr;
    const my = nvy + (vy - nvy) * nextDpr;
    const ox = my * radius;
    const oy = -mx * radius;
    const lx = px - ox;
    const ly = py - oy;
    let dx = prevLx - lx;
    let dy = prevLy - ly;
    if (i <= 1 || dx * dx + dy * dy > minDistance) {
      pushLeft(lx, ly);
      prevLx = lx;
      prevLy = ly;
    }
    const rx = px + ox;
    const ry = py + oy;
    dx = prevRx - rx;
    dy = prevRy - ry;
    if (i <= 1 || dx * dx + dy * dy > minDistance) {
      pushRight(rx, ry);
      prevRx = rx;
      prevRy = ry;
    }
    prevPressure = pressure;
    pvx = vx;
    pvy = vy;
  }

  const fx = sp[0];
  const fy = sp[1];
  if (count === 1) {
    // A dot: a full turn about the one point.
    const r = firstRadius || radius;
    const sx = fx - (fx + 1);
    const sy = fy - (fy + 1);
    const length = hypot(sy, -sx);
    const startX = fx + (sy / length) * -r;
    const startY = fy + (-sx / length) * -r;
    outline = grown(outline, 2 * (START_CAP_SEGMENTS + 1));
    let n = 0;
    for (let t = 1 / START_CAP_SEGMENTS; t <= 1; t += 1 / START_CAP_SEGMENTS) rotatedInto(n++, startX, startY, fx, fy, FIXED_PI * 2 * t);
    return outline.subarray(0, 2 * n);
  }

  // Left side, the end cap (a turn and a half, so a sharp last turn stays round), right side back, the start cap.
  const lastAt = FIELDS * (count - 1);
  const ex = sp[lastAt];
  const ey = sp[lastAt + 1];
  const dirX = -sp[lastAt + 3];
  const dirY = sp[lastAt + 2];
  outline = grown(outline, 2 * (leftCount + rightCount + END_CAP_SEGMENTS + START_CAP_SEGMENTS + 2));
  outline.set(left.subarray(0, 2 * leftCount), 0);
  let n = leftCount;
  const capX = ex + dirX * radius;
  const capY = ey + dirY * radius;
  for (let t = 1 / END_CAP_SEGMENTS; t < 1; t += 1 / END_CAP_SEGMENTS) rotatedInto(n++, capX, capY, ex, ey, FIXED_PI * 3 * t);
  for (let k = rightCount - 1; k >= 0; k--, n++) {
    outline[2 * n] = right[2 * k];
    outline[2 * n + 1] = right[2 * k + 1];
  }
  const rx0 = right[0];
  const ry0 = right[1];
  for (let t = 1 / START_CAP_SEGMENTS; t <= 1; t += 1 / START_CAP_SEGMENTS) rotatedInto(n++, rx0, ry0, fx, fy, FIXED_PI * t);
  return outline.subarray(0, 2 * n);
}

/**
 * Quadratic curves through the midpoints of an outline of x, y pairs, closed,
 * added to `path`: a Path2D to keep, or a context's own path to fill once.
 * The outline is the numbers of `outlinePoints` from `from` to `to`.
 */
export function traceOutline(path: CanvasPath, outlinePoints: Float64Array, from = 0, to = outlinePoints.length): void {
  const n = (to - from) >> 1;
  let px = outlinePoints[from];
  let py = outlinePoints[from + 1];
  path.moveTo(px, py);
  for (let i = 1; i < n; i++) {
    const x = outlinePoints[from + 2 * i];
    const y = outlinePoints[from + 2 * i + 1];
    path.quadraticCurveTo(px, py, (px + x) / 2, (py + y) / 2);
    px = x;
    py = y;
  }
  path.closePath();
}

/** `traceOutline` into a Path2D of its own; null for an empty outline. */
export function outlinePathOf(outlinePoints: Float64Array): Path2D | null {
  if (outlinePoints.length < 2) return null;
  const path = new Path2D();
  traceOutline(path, outlinePoints);
  return path;
}
