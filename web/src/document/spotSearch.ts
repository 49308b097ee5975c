// The spot search: where a box of a given size starts among the boxes shown,
// in the part of the page the teacher sees. A clear spot first; on a page
// with no room, the one that hides the fewest controls, then covers least.
import { isShown, type Box, type Middle, type Shown, type Spot } from "./shownBoxes";

export const PLACEMENT_STEP = 32;

/** The most of the smaller box's area that a new item may share with one already shown. */
export const MAX_OVERLAP = 0.05;

/** The share of the smaller of two boxes that both cover: 0 when apart, 1 when one holds the other. */
export function overlapShare(a: Box, b: Box): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  if (w <= 0 || h <= 0) return 0;
  const smaller = Math.min(a.width * a.height, b.width * b.height);
  return smaller > 0 ? (w * h) / smaller : 0;
}

/** The largest share `box` has with any occupied box, the search ending as soon as one goes past `limit`. */
function worstShare(occupied: readonly Box[], box: Box, limit: number): number {
  let worst = 0;
  for (const b of occupied) {
    worst = Math.max(worst, overlapShare(b, box));
    if (worst > limit) break;
  }
  return worst;
}

const clearOf = (occupied: readonly Box[], box: Box) => worstShare(occupied, box, MAX_OVERLAP) <= MAX_OVERLAP;

/** The area `b` shares with `a` moved by (dx, dy), worked out without building the moved box: it is asked for every spot weighed. */
/** How long the spans [a, a + la) and [b, b + lb) share. */
function spanShared(a: number, la: number, b: number, lb: number): number {
  return Math.max(0, Math.min(a + la, b + lb) - Math.max(a, b));
}

const sharedMoved = (a: Box, dx: number, dy: number, b: Box) => spanShared(a.x + dx, a.width, b.x, b.width) * spanShared(a.y + dy, a.height, b.y, b.height);

/**
 * How much of the controls `parts` would hide, moved by (dx, dy): the
 * controls of items drawn below them that they lie over, and their own
 * controls that items drawn above them lie over. Either way, a button that
 * can no longer be pressed. The sum stops as soon as it passes `limit`.
 */
function hiddenControls(occupied: readonly Box[], parts: readonly Shown[], dx: number, dy: number, limit: number): number {
  let hidden = 0;
  for (const part of parts) {
    for (const o of occupied) {
      if (!isShown(o) || sharedMoved(part, dx, dy, o) === 0) continue;
      if (o.rank > part.rank) for (const c of part.controls) hidden += sharedMoved(c, dx, dy, o);
      else for (const c of o.controls) hidden += sharedMoved(part, dx, dy, c);
      if (hidden > limit) return hidden;
    }
  }
  return hidden;
}

/**
 * The area of controls the items placed would hide with the group's box at
 * `p` (see `hiddenControls`); `near`, when given, holds every occupied box
 * that the group's box meets there, and maybe others; past `limit` the
 * answer is only known to be larger.
 */
type Hides = (p: Spot, near?: readonly Box[], limit?: number) => number;

const covers = (b: Box, p: Spot) => p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;

/**
 * How near a box's edge a point still reads as under it when an item is
 * judged hidden whole: the board rounds to whole pixels, and a sliver of a
 * unit or two shows nothing of an item.
 */
const HIDDEN_EDGE = 2;

const nearlyCovers = (b: Box, p: Spot) => covers({ x: b.x - HIDDEN_EDGE, y: b.y - HIDDEN_EDGE, width: b.width + 2 * HIDDEN_EDGE, height: b.height + 2 * HIDDEN_EDGE }, p);

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

/**
 * Where a box may start along one axis, ascending, each once: the range's
 * ends, a coarse grid, and flush against either side of every occupied box,
 * so a gap exactly as wide as the item is found too.
 */
function lanes(lo: number, hi: number, own: number, edges: readonly Box[], size: number, alongX: boolean): Float64Array {
  const grid = hi >= lo ? Math.floor((hi - lo) / PLACEMENT_STEP) + 1 : 0;
  const at = new Float64Array(3 + grid + 2 * edges.length);
  let n = 0;
  at[n++] = lo;
  at[n++] = Math.max(lo, hi);
  at[n++] = own;
  for (let v = lo; v <= hi; v += PLACEMENT_STEP) at[n++] = v;
  for (const b of edges) {
    const start = alongX ? b.x : b.y;
    at[n++] = clamp(start + (alongX ? b.width : b.height), lo, hi);
    at[n++] = clamp(start - size, lo, hi);
  }
  return sortedOnce(at, n);
}

/**
 * The first `n` of `at`, ascending, each once. A long list is dealt first
 * into cells of one unit, ordered by the cells, each cell holding one or
 * two (a sort of thousands of lanes is much slower than dealing them); a
 * short one is sorted.
 */
function sortedOnce(at: Float64Array, n: number): Float64Array {
  const sorted = (n > DEALT ? dealt(at, n) : null) ?? at.subarray(0, n).sort();
  let k = 0;
  for (let i = 0; i < n; i++) if (k === 0 || sorted[i] !== sorted[k - 1]) sorted[k++] = sorted[i];
  return sorted.subarray(0, k);
}

/** How many lanes a list holds before they are dealt into cells rather than sorted. */
const DEALT = 512;

/** The first `n` of `at` in order, dealt into cells of one unit (see `sortedOnce`); null where one is not a number or they spread too far. */
function dealt(at: Float64Array, n: number): Float64Array | null {
  let lo = at[0];
  let hi = at[0];
  for (let i = 1; i < n; i++) {
    const v = at[i];
    if (v < lo) lo = v;
    else if (v > hi) hi = v;
  }
  const base = Math.floor(lo);
  const cells = Math.floor(hi) - base + 1;
  if (!(cells <= 4 * n + 4096)) return null;
  const ends = new Int32Array(cells + 1);
  for (let i = 0; i < n; i++) {
    const v = at[i];
    if (v !== v) return null;
    ends[Math.floor(v) - base + 1]++;
  }
  for (let c = 1; c <= cells; c++) ends[c] += ends[c - 1];
  const sorted = new Float64Array(n);
  for (let i = 0; i < n; i++) sorted[ends[Math.floor(at[i]) - base]++] = at[i];
  for (let c = 0, start = 0; c < cells; start = ends[c++]) {
    for (let j = start + 1; j < ends[c]; j++) {
      const v = sorted[j];
      let k = j;
      while (k > start && sorted[k - 1] > v) {
        sorted[k] = sorted[k - 1];
        k--;
      }
      sorted[k] = v;
    }
  }
  return sorted;
}

/**
 * The spots a search that weighs what it hides tries along one axis, in
 * order, each once: those `lanes` gives for the edges of every box shown
 * and of its controls and their middles, which a spot hiding no control lies
 * flush against, and for the insert's own controls (`own`, placed from
 * `from`) flush against each box drawn over it (`over`). Those edges are all
 * tried besides the grid at any count of items, so that where an insert
 * lands never hangs on how many there are, the cost growing with that count
 * alone.
 */
function searchLanes(lo: number, hi: number, own0: number, shown: readonly Box[], over: readonly Box[], own: readonly Box[], from: number, size: number, alongX: boolean): Float64Array {
  let edges = 0;
  for (const b of shown) edges += isShown(b) ? 1 + b.controls.length + b.cores.length : 1;
  const grid = hi >= lo ? Math.floor((hi - lo) / PLACEMENT_STEP) + 1 : 0;
  const at = new Float64Array(3 + grid + 2 * edges + 2 * over.length * own.length);
  let n = 0;
  at[n++] = lo;
  at[n++] = Math.max(lo, hi);
  at[n++] = own0;
  for (let v = lo; v <= hi; v += PLACEMENT_STEP) at[n++] = v;
  // A lane brought to an end of the range is that end, there already.
  const top = Math.max(lo, hi);
  const flush = (b: Box, offset: number, length: number) => {
    const start = alongX ? b.x : b.y;
    const end = alongX ? b.x + b.width : b.y + b.height;
    const after = end - offset;
    const before = start - offset - length;
    if (after > lo && after < top) at[n++] = after;
    if (before > lo && before < top) at[n++] = before;
  };
  for (const b of shown) {
    flush(b, 0, size);
    if (!isShown(b)) continue;
    for (const c of b.controls) flush(c, 0, size);
    for (const c of b.cores) flush(c, 0, size);
  }
  for (const b of over) for (const c of own) flush(b, (alongX ? c.x : c.y) - from, alongX ? c.width : c.height);
  // Most lanes repeat (items' edges line up, and so do their buttons).
  return sortedOnce(at, n);
}

/** Between equally near spots the upper one wins, then the left one. */
const nearer = (d: number, p: Spot, bestD: number, best: Spot | null) =>
  d < bestD || (d === bestD && best !== null && (p.y < best.y || (p.y === best.y && p.x < best.x)));

/**
 * `boxes` sorted by their tops, those of one top kept in their order, as a
 * stable sort would: by insertion for a page's count of items, which for
 * boxes that come mostly in order spares a call back for each pair.
 */
function sortedByTop<T extends Box>(boxes: T[]): T[] {
  if (boxes.length > 256) return boxes.sort((p, q) => p.y - q.y);
  for (let i = 1; i < boxes.length; i++) {
    const b = boxes[i];
    let k = i;
    while (k > 0 && boxes[k - 1].y > b.y) {
      boxes[k] = boxes[k - 1];
      k--;
    }
    boxes[k] = b;
  }
  return boxes;
}

/**
 * The spot nearest `first` whose whole box touches no occupied box, or null.
 * For each place along x (`xs`, ascending), the boxes in that column leave
 * free runs of y, and the nearest y of each run is taken. The boxes are
 * taken once each, from the top, each closing off the run it starts in
 * every column it lies in (the lanes it spans, found by halving), so the
 * cost grows with how many columns each box lies in rather than with every
 * box for every lane.
 */
function nearestUntouchedSpot(occupied: readonly Box[], first: Spot, size: { width: number; height: number }, area: Box, xs: Float64Array): Spot | null {
  const yHi = Math.max(area.y, area.y + area.height - size.height);
  // Sorted once by their tops, the boxes of every column come in the order their runs start.
  const byTop = sortedByTop(occupied.filter((b) => b.width > 0 && b.height > 0));
  let best: Spot | null = null;
  let bestD = Infinity;
  const consider = (x: number, lo: number, hi: number) => {
    if (hi < lo) return;
    const y = clamp(first.y, lo, hi);
    const d = Math.hypot(x - first.x, y - first.y);
    if (d < bestD || (d === bestD && best !== null && (y < best.y || (y === best.y && x < best.x)))) {
      best = { x, y };
      bestD = d;
    }
  };
  const lanes = xs.length;
  const w = size.width;
  // Where each lane's free run now starts; past the lowest spot, the column is closed.
  const from = new Float64Array(lanes).fill(area.y);
  for (const b of byTop) {
    // The box is in the column at x while its left side < x + width and
    // its right side > x: from lane `a` to before lane `z`, found by halving.
    let a = 0;
    let z = lanes;
    while (a < z) {
      const mid = (a + z) >> 1;
      if (b.x < xs[mid] + w) z = mid;
      else a = mid + 1;
    }
    const right = b.x + b.width;
    let lo = a;
    z = lanes;
    while (lo < z) {
      const mid = (lo + z) >> 1;
      if (!(right > xs[mid])) z = mid;
      else lo = mid + 1;
    }
    // Starting anywhere strictly inside this run, the box would overlap the item.
    const start = b.y - size.height;
    const end = b.y + b.height;
    for (let l = a; l < z; l++) {
      const f = from[l];
      if (f > yHi) continue;
      if (start >= f) consider(xs[l], f, Math.min(start, yHi));
      if (end > f) from[l] = end;
    }
  }
  for (let l = 0; l < lanes; l++) consider(xs[l], from[l], yHi);
  return best;
}

/**
 * The spot nearest `first` whose whole box touches no occupied box; failing
 * that, the nearest one sharing at most `MAX_OVERLAP` with each; null when the
 * area has neither.
 */
function nearestClearSpot(occupied: readonly Box[], first: Spot, size: { width: number; height: number }, area: Box, hides: Hides): Spot | null {
  const xHi = area.x + area.width - size.width;
  const yHi = area.y + area.height - size.height;
  const xs = lanes(area.x, xHi, first.x, occupied, size.width, true);
  const untouched = nearestUntouchedSpot(occupied, first, size, area, xs);
  if (untouched) return untouched;
  // Grazing spots are sought on the coarse grid only: a page this full gains
  // little from a few pixels, and every item's edges would make it slow.
  const gridXs = lanes(area.x, xHi, first.x, [], size.width, true);
  const gridYs = lanes(area.y, yHi, first.y, [], size.height, false);
  let grazing: Spot | null = null;
  let bestD = Infinity;
  for (const y of gridYs) {
    for (const x of gridXs) {
      const p = { x, y };
      const d = Math.hypot(x - first.x, y - first.y);
      if (!nearer(d, p, bestD, grazing) || !clearOf(occupied, { x, y, width: size.width, height: size.height }) || hides(p) > 0) continue;
      grazing = p;
      bestD = d;
    }
  }
  return grazing;
}

/** Points spread over a box, 9 by 9, from a tenth of its size in from each edge. */
function samplePoints(b: Box): Spot[] {
  const points: Spot[] = [];
  for (let j = 1; j <= 9; j++) for (let i = 1; i <= 9; i++) points.push({ x: b.x + (b.width * i) / 10, y: b.y + (b.height * j) / 10 });
  return points;
}

/** How many controls' middles a unit of a middle's area holds (see `Middle`). */
export const perArea = (c: Middle) => (c.width > 0 && c.height > 0 ? c.count / (c.width * c.height) : 0);

/** The area two boxes both cover. */
export const intersection = (a: Box, b: Box) => sharedMoved(a, 0, 0, b);

/**
 * How long a span of length `length` starting at x + `offset` shares with
 * [b, b + lb), as a function of x: a trapezoid, that is four ramps
 * max(0, x − start) with slopes +1, −1, −1, +1. Each ramp is dropped at the
 * first spot of `xs` (ascending) it reaches, found once by halving: the same
 * trapezoid is added on every row of spots it meets.
 */
interface Trapezoid {
  starts: Float64Array;
  at: Int32Array;
}

const RAMP_SLOPES = [1, -1, -1, 1] as const;

function trapezoid(xs: Float64Array, offset: number, length: number, b: number, lb: number): Trapezoid | null {
  if (length <= 0 || lb <= 0) return null;
  const starts = Float64Array.of(b - length - offset, b + lb - length - offset, b - offset, b + lb - offset);
  const at = new Int32Array(4);
  for (let i = 0; i < 4; i++) {
    let lo = 0;
    let hi = xs.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (xs[mid] < starts[i]) lo = mid + 1;
      else hi = mid;
    }
    at[i] = lo;
  }
  return { starts, at };
}

/** Adds trapezoid `t` times `weight` to the ramps of a row (`slopes`, `offsets`: one a spot). */
function addTrapezoid(t: Trapezoid, weight: number, slopes: Float64Array, offsets: Float64Array): void {
  if (weight <= 0) return;
  for (let i = 0; i < 4; i++) {
    const k = t.at[i];
    if (k >= slopes.length) continue;
    const slope = RAMP_SLOPES[i] * weight;
    slopes[k] += slope;
    offsets[k] += slope * t.starts[i];
  }
}

/**
 * Writes into `sums` the sum of a row's ramps at each of `xs`, rounded, so
 * that spots that hide nothing read exactly 0, in one running sum over the
 * spots; then clears the ramps for the next row.
 */
function rampSums(xs: Float64Array, slopes: Float64Array, offsets: Float64Array, sums: Float64Array): Float64Array {
  let slope = 0;
  let offset = 0;
  for (let k = 0; k < xs.length; k++) {
    slope += slopes[k];
    offset += offsets[k];
    sums[k] = Math.round((slope * xs[k] - offset) * 1000) / 1000;
  }
  slopes.fill(0);
  offsets.fill(0);
  return sums;
}

/**
 * How far above the best found a band of rows' least may lie and the band
 * still be weighed: the sums are rounded to a thousandth.
 */
const BAND_MARGIN = 0.01;

/** How many rows of spots the bands a search starts from hold. */
const FIRST_BAND = 32;

/**
 * The trapezoids a search adds to its rows, kept flat and grouped by the
 * box shown they come from (`endBox` closes a box's group): each a span
 * moving with the row and one fixed, weighed in y by how much a moving box
 * and a fixed one share.
 */
class Shares {
  private readonly starts: Float64Array;
  private readonly at: Int32Array;
  /** Per share: the moving box's top and height, the fixed box's, and the weight of a unit of area. */
  private readonly ys: Float64Array;
  private readonly boxEnds: number[] = [];
  private count = 0;

  /** `room` is the most shares that will be added. */
  constructor(
    private readonly xs: Float64Array,
    room: number,
  ) {
    this.starts = new Float64Array(4 * room);
    this.at = new Int32Array(4 * room);
    this.ys = new Float64Array(5 * room);
  }

  add(offset: number, length: number, b: number, lb: number, moving: Box, fixed: Box, per: number): void {
    if (length <= 0 || lb <= 0) return;
    const s = this.count++;
    this.starts[4 * s] = b - length - offset;
    this.starts[4 * s + 1] = b + lb - length - offset;
    this.starts[4 * s + 2] = b - offset;
    this.starts[4 * s + 3] = b + lb - offset;
    for (let i = 0; i < 4; i++) this.at[4 * s + i] = this.firstAtOrPast(this.starts[4 * s + i]);
    this.ys[5 * s] = moving.y;
    this.ys[5 * s + 1] = moving.height;
    this.ys[5 * s + 2] = fixed.y;
    this.ys[5 * s + 3] = fixed.height;
    this.ys[5 * s + 4] = per;
  }

  /**
   * The first spot of `xs` at or past `v`, as `trapezoid` finds it by
   * halving: here from a table of the first spot at or past each whole
   * unit, the spots lying about a unit apart.
   */
  private firstAtOrPast(v: number): number {
    const xs = this.xs;
    const n = xs.length;
    if (n === 0 || !(v > xs[0])) return 0;
    if (v > xs[n - 1]) return n;
    const table = this.unitTable();
    let k: number;
    if (table) k = table[Math.floor(v) - Math.floor(xs[0])];
    else {
      let lo = 0;
      let hi = n;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (xs[mid] < v) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }
    while (xs[k] < v) k++;
    return k;
  }

  private table: Int32Array | null | undefined;

  /** For each whole unit from the first spot's to the last's, the first spot at or past it; none on a range too wide to be worth one. */
  private unitTable(): Int32Array | null {
    if (this.table !== undefined) return this.table;
    const xs = this.xs;
    const base = Math.floor(xs[0]);
    const cells = Math.floor(xs[xs.length - 1]) - base + 1;
    if (!(cells <= 8 * xs.length + 4096)) return (this.table = null);
    const table = new Int32Array(cells);
    let k = 0;
    for (let c = 0; c < cells; c++) {
      while (k < xs.length && xs[k] < base + c) k++;
      table[c] = k;
    }
    return (this.table = table);
  }

  endBox(): void {
    this.boxEnds.push(this.count);
  }

  /** Adds box `i`'s shares to a row moved by `dy`, as `addTrapezoid` would each. */
  addAt(i: number, dy: number, slopes: Float64Array, offsets: Float64Array): void {
    for (let s = i > 0 ? this.boxEnds[i - 1] : 0; s < this.boxEnds[i]; s++) {
      const y = this.ys;
      this.ramps(s, spanShared(y[5 * s] + dy, y[5 * s + 1], y[5 * s + 2], y[5 * s + 3]) * y[5 * s + 4], slopes, offsets);
    }
  }

  /** Adds box `i`'s shares, each at the least it has at a row moved by `dyTop` or by `dyBottom`. */
  addLeast(i: number, dyTop: number, dyBottom: number, slopes: Float64Array, offsets: Float64Array): void {
    for (let s = i > 0 ? this.boxEnds[i - 1] : 0; s < this.boxEnds[i]; s++) {
      const y = this.ys;
      const shared = Math.min(spanShared(y[5 * s] + dyTop, y[5 * s + 1], y[5 * s + 2], y[5 * s + 3]), spanShared(y[5 * s] + dyBottom, y[5 * s + 1], y[5 * s + 2], y[5 * s + 3]));
      this.ramps(s, shared * y[5 * s + 4], slopes, offsets);
    }
  }

  private ramps(s: number, weight: number, slopes: Float64Array, offsets: Float64Array): void {
    if (weight <= 0) return;
    for (let i = 0; i < 4; i++) {
      const k = this.at[4 * s + i];
      if (k >= slopes.length) continue;
      const slope = RAMP_SLOPES[i] * weight;
      slopes[k] += slope;
      offsets[k] += slope * this.starts[4 * s + i];
    }
  }
}

/**
 * The spot of `area` where the box hides the fewest middles of controls
 * (see `Middle`), then the least area of the controls themselves (see
 * `hides`), its own and those of the items already shown, so that every
 * button stays free to press wherever a spot allows it; of those, one where
 * it covers the least area of the boxes shown, never one where it would
 * hide one of them whole or be hidden whole itself; between equal covers
 * the one nearer `first` wins. Whole means at every one of the box's sample
 * points that nothing else covers already (every point, for a box that
 * others hide already). The insert hides only what is drawn below it and is
 * hidden only by what is drawn above it (`parts` tell how high it is drawn;
 * without them, either may lie on top). Where every spot hiding the fewest
 * controls hides something whole, the one of them that covers least.
 */
function leastCoveringSpot(
  occupied: readonly Box[],
  start: Spot,
  first: Spot,
  size: { width: number; height: number },
  area: Box,
  parts: readonly Shown[],
): Spot & { hidesWhole?: true } {
  // Of a group, the lowest item decides.
  const rank = parts.length > 0 ? Math.min(...parts.map((p) => p.rank)) : null;
  const drawnOver = (b: Box) => rank === null || !isShown(b) || b.rank > rank;
  const drawnUnder = (b: Box) => rank === null || !isShown(b) || b.rank <= rank;
  const shown = occupied.filter((b) => b.width > 0 && b.height > 0);
  // The points by which each box still shows, worked out for a box only once a spot would cover it.
  const showing = new Map<Box, Spot[]>();
  const showingOf = (b: Box) => {
    let seen = showing.get(b);
    if (!seen) {
      const points = samplePoints(b);
      // Only what is drawn above it hides it: of one rank, what comes later.
      const at = shown.indexOf(b);
      const above = (o: Box, k: number) => !isShown(o) || !isShown(b) || o.rank > b.rank || (o.rank === b.rank && k > at);
      const over = shown.filter((o, k) => o !== b && above(o, k) && intersection(o, b) > 0);
      seen = points.filter((p) => !over.some((o) => covers(o, p)));
      if (seen.length === 0) seen = points;
      showing.set(b, seen);
    }
    return seen;
  };
  // A spot that hides no control lies flush against one: the box against
  // the edges of an item or a control, or one of its own controls against an
  // item drawn above it (see `searchLanes`).
  const over = rank === null ? [] : shown.filter(drawnOver);
  const own: Box[] = [];
  for (const p of parts) own.push(...p.controls, ...p.cores);
  const xs = searchLanes(area.x, area.x + area.width - size.width, first.x, shown, over, own, start.x, size.width, true);
  // Along a row of spots, what the box hides and covers is a sum of ramps
  // in x (see `Trapezoid`), so every spot of the row is weighed in one sweep
  // over the row's boxes rather than each spot over all of them.
  const slopes = new Float64Array(xs.length);
  const offsets = new Float64Array(xs.length);
  const middles = new Float64Array(xs.length);
  const hidden = new Float64Array(xs.length);
  const cost = new Float64Array(xs.length);
  // What each box shown adds to a row it lies in: its area covered, and the
  // controls and middles hidden, its own or the parts', each a trapezoid in
  // x times how much the two share in y, one of them moving with the row.
  let middlesRoom = 0;
  let controlsRoom = 0;
  for (const o of shown) {
    if (!isShown(o)) continue;
    for (const part of parts) {
      const from = o.rank > part.rank ? part : o;
      middlesRoom += from.cores.length;
      controlsRoom += from.controls.length;
    }
  }
  const middleShares = new Shares(xs, middlesRoom);
  const controlShares = new Shares(xs, controlsRoom);
  const coverOf: (Trapezoid | null)[] = [];
  for (const o of shown) {
    if (isShown(o)) {
      for (const part of parts) {
        if (o.rank > part.rank) {
          for (const c of part.controls) controlShares.add(c.x - start.x, c.width, o.x, o.width, c, o, 1);
          for (const c of part.cores) middleShares.add(c.x - start.x, c.width, o.x, o.width, c, o, perArea(c));
        } else {
          for (const c of o.controls) controlShares.add(part.x - start.x, part.width, c.x, c.width, part, c, 1);
          for (const c of o.cores) middleShares.add(part.x - start.x, part.width, c.x, c.width, part, c, perArea(c));
        }
      }
    }
    middleShares.endBox();
    controlShares.endBox();
    coverOf.push(trapezoid(xs, 0, size.width, o.x, o.width));
  }
  const inRow = (b: Box, y: number) => b.y < y + size.height && b.y + b.height > y;
  // The spots' rows from the top, so that a band of them is a run of this list.
  const rows = searchLanes(area.y, area.y + area.height - size.height, first.y, shown, over, own, start.y, size.height, false);
  // Of the spots of the band of rows from `rows[lo]` to `rows[hi]`, the
  // fewest middles any may hide, or less: a share's part in y is least at
  // one end of the band, and what a row hides sums those parts.
  const fewestMiddlesFrom = (lo: number, hi: number) => {
    const top = rows[lo];
    const bottom = rows[hi];
    for (let i = 0; i < shown.length; i++) {
      if (inRow(shown[i], top) && inRow(shown[i], bottom)) middleShares.addLeast(i, top - start.y, bottom - start.y, slopes, offsets);
    }
    // The least of the row's sums, as `rampSums` would round them.
    let slope = 0;
    let offset = 0;
    let fewest = Infinity;
    for (let k = 0; k < xs.length; k++) {
      slope += slopes[k];
      offset += offsets[k];
      fewest = Math.min(fewest, slope * xs[k] - offset);
    }
    slopes.fill(0);
    offsets.fill(0);
    return Math.round(fewest * 1000) / 1000;
  };
  type Weighed = { x: number; y: number; cost: number; d: number };
  const ranked = (a: Weighed, b: Weighed) => a.cost - b.cost || a.d - b.d || a.y - b.y || a.x - b.x;
  // Spots of a row where the box would surely hide an item whole, or be
  // hidden whole: an item drawn under it lying wholly inside its box, or one
  // drawn over it holding its whole box. On a page of many small items
  // nearly every spot is one, and they are kept out of the spots weighed
  // for `hidesNone` rather than found out one by one.
  const whole = new Int32Array(xs.length + 1);
  // The first spot of the row past `v`, or at it when `atV`.
  const firstFrom = (v: number, atV: boolean) => {
    let lo = 0;
    let hi = xs.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (xs[mid] < v || (!atV && xs[mid] === v)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // For each box, the run of spots of a row where it lies wholly inside the
  // box placed, and where it holds the box placed whole, should the row hold
  // it (or the box placed) from top to bottom.
  const under = new Int32Array(2 * shown.length);
  const overRun = new Int32Array(2 * shown.length);
  shown.forEach((b, i) => {
    under[2 * i] = drawnUnder(b) ? firstFrom(b.x + b.width - size.width, true) : 0;
    under[2 * i + 1] = drawnUnder(b) ? firstFrom(b.x, false) : 0;
    overRun[2 * i] = drawnOver(b) ? firstFrom(b.x, true) : 0;
    overRun[2 * i + 1] = drawnOver(b) ? firstFrom(b.x + b.width - size.width, false) : 0;
  });
  const markWhole = (runs: Int32Array, i: number) => {
    const a = runs[2 * i];
    const z = runs[2 * i + 1];
    if (a >= z) return false;
    whole[a]++;
    whole[z]--;
    return true;
  };
  const markRow = (y: number) => {
    whole.fill(0);
    for (let i = 0; i < shown.length; i++) {
      const b = shown[i];
      if (b.y >= y && b.y + b.height <= y + size.height && markWhole(under, i)) continue;
      if (b.y <= y && y + size.height <= b.y + b.height) markWhole(overRun, i);
    }
    for (let k = 1; k < xs.length; k++) whole[k] += whole[k - 1];
  };
  // Of the spots hiding the fewest controls, only the `keep` best ranked are
  // kept as the sweep goes: a page of many items has hundreds of thousands
  // of spots hiding none, and ranking them all costs far more than weighing
  // them. `dropped` tells whether any was let go. What is kept is the same
  // whatever order the rows are weighed in.
  const weigh = (keep: number) => {
    let fewest: Weighed[] = [];
    // The best ranked of all the spots hiding the fewest, those surely hiding an item whole too.
    let top: Weighed | null = null;
    let leastMiddles = Infinity;
    let least = Infinity;
    let dropped = false;
    // The cost past which a spot cannot rank among those kept.
    let bar = Infinity;
    const weighRow = (y: number) => {
      const dy = y - start.y;
      // Where no control can be hidden, every spot hides none: the sums stay 0.
      if (middlesRoom > 0) {
        for (let i = 0; i < shown.length; i++) if (inRow(shown[i], y)) middleShares.addAt(i, dy, slopes, offsets);
        rampSums(xs, slopes, offsets, middles);
        // A row whose every spot hides more middles than the best found so far adds nothing.
        let any = false;
        for (let k = 0; k < xs.length && !any; k++) any = middles[k] <= leastMiddles;
        if (!any) return;
      }
      if (controlsRoom > 0) {
        for (let i = 0; i < shown.length; i++) if (inRow(shown[i], y)) controlShares.addAt(i, dy, slopes, offsets);
        rampSums(xs, slopes, offsets, hidden);
      }
      shown.forEach((o, i) => {
        const cover = coverOf[i];
        if (cover && inRow(o, y)) addTrapezoid(cover, spanShared(y, size.height, o.y, o.height), slopes, offsets);
      });
      rampSums(xs, slopes, offsets, cost);
      markRow(y);
      for (let k = 0; k < xs.length; k++) {
        if (middles[k] > leastMiddles || (middles[k] === leastMiddles && hidden[k] > least)) continue;
        if (middles[k] < leastMiddles || hidden[k] < least) {
          leastMiddles = middles[k];
          least = hidden[k];
          fewest = [];
          top = null;
          dropped = false;
          bar = Infinity;
        }
        if (whole[k] > 0) {
          if (top !== null && cost[k] > top.cost) continue;
          const spot = { x: xs[k], y, cost: cost[k], d: Math.hypot(xs[k] - first.x, y - first.y) };
          if (top === null || ranked(spot, top) < 0) top = spot;
          continue;
        }
        if (cost[k] > bar) {
          dropped = true;
          continue;
        }
        fewest.push({ x: xs[k], y, cost: cost[k], d: Math.hypot(xs[k] - first.x, y - first.y) });
        if (fewest.length >= 2 * keep) {
          fewest.sort(ranked);
          fewest.length = keep;
          bar = fewest[keep - 1].cost;
          dropped = true;
        }
      }
    };
    // A band of rows is weighed only while the fewest middles it may hide
    // could match the best found so far (the margin keeps the rounding of
    // the sums on the safe side); else it is halved, the half that may hide
    // fewer weighed first.
    const band = (lo: number, hi: number, atLeast: number) => {
      if (atLeast > leastMiddles + BAND_MARGIN) return;
      if (hi - lo < 2) {
        for (let r = lo; r <= hi; r++) weighRow(rows[r]);
        return;
      }
      const mid = (lo + hi) >> 1;
      const upper = fewestMiddlesFrom(lo, mid);
      const lower = fewestMiddlesFrom(mid + 1, hi);
      if (lower < upper) {
        band(mid + 1, hi, lower);
        band(lo, mid, upper);
      } else {
        band(lo, mid, upper);
        band(mid + 1, hi, lower);
      }
    };
    if (middlesRoom === 0) {
      // Every row hides as few middles as any: no band bounds anything.
      for (const y of rows) weighRow(y);
    } else {
      // Bands much taller than an item bound nothing: the search starts from
      // bands of a few rows, those that may hide fewer weighed first.
      const firstBands: { lo: number; hi: number; atLeast: number }[] = [];
      for (let lo = 0; lo < rows.length; lo += FIRST_BAND) {
        const hi = Math.min(rows.length, lo + FIRST_BAND) - 1;
        firstBands.push({ lo, hi, atLeast: fewestMiddlesFrom(lo, hi) });
      }
      firstBands.sort((a, b) => a.atLeast - b.atLeast);
      for (const b of firstBands) band(b.lo, b.hi, b.atLeast);
    }
    fewest.sort(ranked);
    if (fewest.length > keep) {
      fewest.length = keep;
      dropped = true;
    }
    const best = top !== null && (fewest.length === 0 || ranked(top, fewest[0]) < 0) ? top : (fewest[0] ?? top);
    return { fewest, dropped, best };
  };
  const hidesNone = ({ x, y }: Weighed) => {
    const box = { x, y, width: size.width, height: size.height };
    const near = shown.filter((b) => intersection(b, box) > 0);
    if (near.some((b) => drawnUnder(b) && showingOf(b).every((q) => nearlyCovers(box, q)))) return false;
    return !samplePoints(box).every((q) => near.some((b) => drawnOver(b) && nearlyCovers(b, q)));
  };
  // The controls hidden rank first: of the spots hiding the fewest, one that
  // hides no item whole, sought among more of them only where every one kept hides one.
  let keep = 64;
  let { fewest, dropped, best } = weigh(keep);
  let spared = fewest.find(hidesNone);
  while (!spared && dropped) {
    keep *= 16;
    ({ fewest, dropped, best } = weigh(keep));
    spared = fewest.find(hidesNone);
  }
  if (spared) return { x: spared.x, y: spared.y };
  return { x: best!.x, y: best!.y, hidesWhole: true };
}

/**
 * The spot of `area` nearest `start` where a box of `size` lies wholly inside
 * it and touches none of `occupied`; null when there is none.
 */
export function untouchedSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box): Spot | null {
  if (size.width > area.width || size.height > area.height) return null;
  const xHi = area.x + area.width - size.width;
  const xs = lanes(area.x, xHi, clamp(start.x, area.x, xHi), occupied, size.width, true);
  return nearestUntouchedSpot(occupied, start, size, area, xs);
}

/** Where a new box starts, and whether it covers part of what is shown there. */
export interface Placement extends Spot {
  /** True when no spot of the area was clear: the box covers part of an item shown. */
  covers: boolean;
  /** Set when every spot left to it hides an item whole, or has it hidden whole itself. */
  hidesWhole?: true;
}

/** The spot `first` of `area` that a search starts from: `from` brought inside it where the box fits. */
const firstSpot = (from: Spot, size: { width: number; height: number }, area: Box): Spot => ({
  x: clamp(from.x, area.x, area.x + area.width - size.width),
  y: clamp(from.y, area.y, area.y + area.height - size.height),
});

/**
 * The spot of `area` nearest `from` (brought inside it) where a box of
 * `size` is clear of what is shown: that spot itself when it is, else a
 * spot touching nothing before one that only grazes an item; null when
 * `area` has no such room. `start` and `parts` are as for `placeBox`.
 */
export function clearSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box, parts: readonly Shown[] = [], from: Spot = start): Spot | null {
  const first = firstSpot(from, size, area);
  const hides: Hides = (p, near = occupied, limit = Infinity) => hiddenControls(near, parts, p.x - start.x, p.y - start.y, limit);
  if (clearOf(occupied, { ...first, width: size.width, height: size.height }) && hides(first) === 0) return first;
  return nearestClearSpot(occupied, first, size, area, hides);
}

/**
 * Where a new box of `size` starts, given the boxes already shown. Its own
 * spot `start` (brought inside `area` where the box fits) when the whole box
 * is clear there, that is when it shares at most `MAX_OVERLAP` of the smaller
 * box with each one shown; else the nearest spot of `area` clear of them
 * all, a spot touching nothing before one that only grazes an item. Only
 * when `area` has no such room does it cover something: it goes where it
 * covers least (see `leastCoveringSpot`), and says so. `parts` are the
 * items placed, where `start` puts them: a spot that grazes or covers may
 * put none of their controls under an item drawn above them, nor lay them
 * over the controls of an item drawn below. Given `from`, the search starts
 * there rather than at `start`: nearness is reckoned from it.
 */
export function placeBox(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box, parts: readonly Shown[] = [], from: Spot = start): Placement {
  const roomy = clearSpot(occupied, start, size, area, parts, from);
  if (roomy) return { ...roomy, covers: false };
  return { ...leastCoveringSpot(occupied, start, firstSpot(from, size, area), size, area, parts), covers: true };
}

/** Where a new box of `size` starts (see `placeBox`). */
export function freeSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box): Spot {
  const { x, y } = placeBox(occupied, start, size, area);
  return { x, y };
}
