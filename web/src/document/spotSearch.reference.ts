// The spot search as it was before its rows were bounded and its shares
// kept flat: every row of spots weighed in turn. Kept for the tests alone,
// which hold the faster search to land every insert on the spot this one
// finds, on many seeded pages.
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
 * Where a box may start along one axis: the range's ends, a coarse grid, and
 * flush against either side of every occupied box, so a gap exactly as wide
 * as the item is found too. `movers`, when given, are the parts of the box
 * that must come flush instead, each as its offset from the box's start and
 * its length.
 */
function lanes(lo: number, hi: number, own: number, edges: readonly [number, number][], size: number, movers: readonly [number, number][] = [[0, size]]): number[] {
  const at = new Set<number>([lo, Math.max(lo, hi), own]);
  for (let v = lo; v <= hi; v += PLACEMENT_STEP) at.add(v);
  for (const [start, end] of edges) {
    for (const [offset, length] of movers) {
      at.add(clamp(end - offset, lo, hi));
      at.add(clamp(start - offset - length, lo, hi));
    }
  }
  return [...at];
}

/** Between equally near spots the upper one wins, then the left one. */
const nearer = (d: number, p: Spot, bestD: number, best: Spot | null) =>
  d < bestD || (d === bestD && best !== null && (p.y < best.y || (p.y === best.y && p.x < best.x)));

/**
 * The spot nearest `first` whose whole box touches no occupied box, or null.
 * For each place along x, the boxes in that column leave free runs of y, and
 * the nearest y of each run is taken, so the cost grows with the lanes of x
 * times the boxes rather than with every pair of lanes.
 */
function nearestUntouchedSpot(occupied: readonly Box[], first: Spot, size: { width: number; height: number }, area: Box, xs: readonly number[]): Spot | null {
  const yHi = Math.max(area.y, area.y + area.height - size.height);
  let best: Spot | null = null;
  let bestD = Infinity;
  // Sorted once by their tops, the boxes of every column come in the order their runs start.
  const byTop = occupied.filter((b) => b.width > 0 && b.height > 0).sort((p, q) => p.y - q.y);
  for (const x of xs) {
    if (Math.abs(x - first.x) > bestD) continue;
    let from = area.y;
    const consider = (lo: number, hi: number) => {
      if (hi < lo) return;
      const p = { x, y: clamp(first.y, lo, hi) };
      const d = Math.hypot(p.x - first.x, p.y - first.y);
      if (nearer(d, p, bestD, best)) {
        best = p;
        bestD = d;
      }
    };
    for (const b of byTop) {
      if (!(b.x < x + size.width && b.x + b.width > x)) continue;
      // Starting anywhere strictly inside this run, the box would overlap the item.
      const start = b.y - size.height;
      if (start >= from) consider(from, Math.min(start, yHi));
      from = Math.max(from, b.y + b.height);
      if (from > yHi) break;
    }
    consider(from, yHi);
  }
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
  const xs = lanes(area.x, xHi, first.x, occupied.map((b) => [b.x, b.x + b.width]), size.width);
  const untouched = nearestUntouchedSpot(occupied, first, size, area, xs);
  if (untouched) return untouched;
  // Grazing spots are sought on the coarse grid only: a page this full gains
  // little from a few pixels, and every item's edges would make it slow.
  const gridXs = lanes(area.x, xHi, first.x, [], size.width);
  const gridYs = lanes(area.y, yHi, first.y, [], size.height);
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
  // item drawn above it. Those edges are all tried besides the grid at any
  // count of items, so that where an insert lands never hangs on how many
  // there are, the cost growing with that count alone.
  const edges = shown.flatMap((b) => [b, ...(isShown(b) ? [...b.controls, ...b.cores] : [])]);
  const over = rank === null ? [] : shown.filter(drawnOver);
  const own = parts.flatMap((p) => [...p.controls, ...p.cores]);
  const axis = (lo: number, span: number, length: number, own0: number, along: (b: Box) => [number, number], offset: (c: Box) => number, extent: (c: Box) => number) => [
    ...new Set([
      ...lanes(lo, lo + span - length, own0, edges.map(along), length),
      ...lanes(lo, lo + span - length, own0, over.map(along), length, own.map((c) => [offset(c), extent(c)])),
    ]),
  ];
  const spotsX = axis(area.x, area.width, size.width, first.x, (b) => [b.x, b.x + b.width], (c) => c.x - start.x, (c) => c.width);
  const ys = axis(area.y, area.height, size.height, first.y, (b) => [b.y, b.y + b.height], (c) => c.y - start.y, (c) => c.height);
  // Along a row of spots, what the box hides and covers is a sum of ramps
  // in x (see `Trapezoid`), so every spot of the row is weighed in one sweep
  // over the row's boxes rather than each spot over all of them.
  const xs = Float64Array.from(spotsX).sort();
  const slopes = new Float64Array(xs.length);
  const offsets = new Float64Array(xs.length);
  const middles = new Float64Array(xs.length);
  const hidden = new Float64Array(xs.length);
  const cost = new Float64Array(xs.length);
  // What each box shown adds to a row it lies in: its area covered, and the
  // controls and middles hidden, its own or the parts', each a trapezoid in
  // x times how much the two share in y, one of them moving with the row.
  type Share = { t: Trapezoid; movingY: number; movingH: number; fixedY: number; fixedH: number; per: number };
  const shares = (into: Share[], t: Trapezoid | null, moving: Box, fixed: Box, per = 1) => {
    if (t) into.push({ t, movingY: moving.y, movingH: moving.height, fixedY: fixed.y, fixedH: fixed.height, per });
  };
  const weighs = new Map<Box, { cover: Trapezoid | null; controls: Share[]; middles: Share[] }>();
  for (const o of shown) {
    const controls: Share[] = [];
    const middles: Share[] = [];
    if (isShown(o)) {
      for (const part of parts) {
        if (o.rank > part.rank) {
          for (const c of part.controls) shares(controls, trapezoid(xs, c.x - start.x, c.width, o.x, o.width), c, o);
          for (const c of part.cores) shares(middles, trapezoid(xs, c.x - start.x, c.width, o.x, o.width), c, o, perArea(c));
        } else {
          for (const c of o.controls) shares(controls, trapezoid(xs, part.x - start.x, part.width, c.x, c.width), part, c);
          for (const c of o.cores) shares(middles, trapezoid(xs, part.x - start.x, part.width, c.x, c.width), part, c, perArea(c));
        }
      }
    }
    weighs.set(o, { cover: trapezoid(xs, 0, size.width, o.x, o.width), controls, middles });
  }
  const addShares = (list: readonly Share[], dy: number) => {
    for (const sh of list) addTrapezoid(sh.t, spanShared(sh.movingY + dy, sh.movingH, sh.fixedY, sh.fixedH) * sh.per, slopes, offsets);
  };
  type Weighed = { x: number; y: number; cost: number; d: number };
  const ranked = (a: Weighed, b: Weighed) => a.cost - b.cost || a.d - b.d || a.y - b.y || a.x - b.x;
  // Of the spots hiding the fewest controls, only the `keep` best ranked are
  // kept as the sweep goes: a page of many items has hundreds of thousands
  // of spots hiding none, and ranking them all costs far more than weighing
  // them. `dropped` tells whether any was let go.
  const weigh = (keep: number) => {
    let fewest: Weighed[] = [];
    let leastMiddles = Infinity;
    let least = Infinity;
    let dropped = false;
    // The cost past which a spot cannot rank among those kept.
    let bar = Infinity;
    for (const y of ys) {
      const row = shown.filter((b) => b.y < y + size.height && b.y + b.height > y);
      const dy = y - start.y;
      for (const o of row) addShares(weighs.get(o)!.middles, dy);
      rampSums(xs, slopes, offsets, middles);
      // A row whose every spot hides more middles than the best found so far adds nothing.
      let any = false;
      for (let k = 0; k < xs.length && !any; k++) any = middles[k] <= leastMiddles;
      if (!any) continue;
      for (const o of row) addShares(weighs.get(o)!.controls, dy);
      rampSums(xs, slopes, offsets, hidden);
      for (const o of row) {
        const cover = weighs.get(o)!.cover;
        if (cover) addTrapezoid(cover, spanShared(y, size.height, o.y, o.height), slopes, offsets);
      }
      rampSums(xs, slopes, offsets, cost);
      for (let k = 0; k < xs.length; k++) {
        if (middles[k] > leastMiddles || (middles[k] === leastMiddles && hidden[k] > least)) continue;
        if (middles[k] < leastMiddles || hidden[k] < least) {
          leastMiddles = middles[k];
          least = hidden[k];
          fewest = [];
          dropped = false;
          bar = Infinity;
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
    }
    fewest.sort(ranked);
    if (fewest.length > keep) {
      fewest.length = keep;
      dropped = true;
    }
    return { fewest, dropped };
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
  let { fewest, dropped } = weigh(keep);
  let spared = fewest.find(hidesNone);
  while (!spared && dropped) {
    keep *= 16;
    ({ fewest, dropped } = weigh(keep));
    spared = fewest.find(hidesNone);
  }
  const best = spared ?? fewest[0];
  return spared ? { x: best.x, y: best.y } : { x: best.x, y: best.y, hidesWhole: true };
}

/**
 * The spot of `area` nearest `start` where a box of `size` lies wholly inside
 * it and touches none of `occupied`; null when there is none.
 */
export function untouchedSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box): Spot | null {
  if (size.width > area.width || size.height > area.height) return null;
  const xHi = area.x + area.width - size.width;
  const xs = lanes(area.x, xHi, clamp(start.x, area.x, xHi), occupied.map((b) => [b.x, b.x + b.width]), size.width);
  return nearestUntouchedSpot(occupied, start, size, area, xs);
}

/** Where a new box starts, and whether it covers part of what is shown there. */
export interface Placement extends Spot {
  /** True when no spot of the area was clear: the box covers part of an item shown. */
  covers: boolean;
  /** Set when every spot left to it hides an item whole, or has it hidden whole itself. */
  hidesWhole?: true;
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
 * over the controls of an item drawn below.
 */
export function placeBox(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box, parts: readonly Shown[] = []): Placement {
  const xHi = area.x + area.width - size.width;
  const yHi = area.y + area.height - size.height;
  const first = { x: clamp(start.x, area.x, xHi), y: clamp(start.y, area.y, yHi) };
  const hides: Hides = (p, near = occupied, limit = Infinity) => hiddenControls(near, parts, p.x - start.x, p.y - start.y, limit);
  if (clearOf(occupied, { ...first, width: size.width, height: size.height }) && hides(first) === 0) return { ...first, covers: false };
  const roomy = nearestClearSpot(occupied, first, size, area, hides);
  if (roomy) return { ...roomy, covers: false };
  return { ...leastCoveringSpot(occupied, start, first, size, area, parts), covers: true };
}

/** Where a new box of `size` starts (see `placeBox`). */
export function freeSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box): Spot {
  const { x, y } = placeBox(occupied, start, size, area);
  return { x, y };
}
