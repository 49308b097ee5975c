// Where a newly inserted item lands. Every insert starts from its own spot;
// when that spot would put its box over an item already shown, it takes the
// nearest spot of the part of the page the teacher sees where its whole box
// is clear. Only a page with no such room left makes it step down and to the
// right from its own spot, so that at least no two inserts share a corner.
import { activePage, updateActivePage } from "./edit";
import type { ClassroomPicker, ClassroomTimer, LessonDocument, Page } from "./types";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

type Spot = { x: number; y: number };

export const PLACEMENT_STEP = 32;
/** Enough steps to cross a full-screen page several times over. */
const MAX_STEPS = 400;

// Items whose drawn size is not stored take the size their widgets draw at.
const CALCULATOR_SIZE = { width: 280, height: 360 };
const VAR_TABLE_HEIGHT = 230;
/** Header, the "Thêm hàm" row, and one row per function above the plot. */
const GRAPH_CHROME = 68;
const GRAPH_ROW = 30;
const CLASSROOM_CARD_WIDTH = 240;
const TIMER_HEIGHT = 170;
const PICKER_HEIGHT = 200;

const PLACEABLE = ["texts", "beautifiedItems", "images", "threeDItems", "webVideos", "graphs", "varTables", "calculators"] as const;
type Placeable = (typeof PLACEABLE)[number];
type PlaceableItem = Page[Placeable][number];

type CardKey = "classroomTimer" | "classroomPicker";
const CARDS: readonly CardKey[] = ["classroomTimer", "classroomPicker"];

function itemBox(kind: Placeable, item: PlaceableItem): Box {
  const { x, y } = item;
  switch (kind) {
    case "texts": {
      const t = item as Page["texts"][number];
      // A box typed into knows its drawn height (its text wraps); an older one
      // is guessed from its line breaks.
      const lines = Math.max(1, t.text.split("\n").length);
      return { x, y, width: t.width, height: t.height ?? lines * t.fontSize * 1.4 + 8 };
    }
    case "beautifiedItems": {
      const b = item as Page["beautifiedItems"][number];
      return { x, y, width: Math.max(90, b.width), height: Math.max(b.height, b.fontSize * 1.5) };
    }
    case "graphs": {
      const g = item as Page["graphs"][number];
      return { x, y, width: g.width, height: GRAPH_CHROME + GRAPH_ROW * g.functions.length + g.height };
    }
    case "varTables":
      return { x, y, width: (item as Page["varTables"][number]).width, height: VAR_TABLE_HEIGHT };
    case "calculators":
      return { x, y, ...CALCULATOR_SIZE };
    default: {
      const sized = item as { width: number; height: number };
      return { x, y, width: sized.width, height: sized.height };
    }
  }
}

function cardBox(key: CardKey, card: ClassroomTimer | ClassroomPicker): Box {
  return { x: card.x, y: card.y, width: CLASSROOM_CARD_WIDTH, height: key === "classroomTimer" ? TIMER_HEIGHT : PICKER_HEIGHT };
}

const finiteBox = (b: Box) => [b.x, b.y, b.width, b.height].every(Number.isFinite);

/** The boxes of everything shown over the page: its items and the lesson's visible classroom cards. */
export function occupiedBoxes(doc: LessonDocument, skip: ReadonlySet<string> = new Set()): Box[] {
  const page = activePage(doc);
  const boxes: Box[] = [];
  for (const kind of PLACEABLE) {
    for (const item of page[kind] as PlaceableItem[]) if (!skip.has(item.id)) boxes.push(itemBox(kind, item));
  }
  for (const key of CARDS) if (doc[key]?.visible && !skip.has(key)) boxes.push(cardBox(key, doc[key]));
  return boxes.filter(finiteBox);
}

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

const covers = (b: Box, p: Spot) => p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;
const near = (b: Box, p: Spot) => Math.abs(b.x - p.x) < PLACEMENT_STEP / 2 && Math.abs(b.y - p.y) < PLACEMENT_STEP / 2;

/** Back to the start of the range past its end; the end itself is still in range. */
function wrap(v: number, lo: number, hi: number): number {
  if (!(hi > lo)) return lo;
  if (v <= hi) return v;
  return Math.min(hi, lo + ((v - lo) % (hi - lo + 1)));
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

/**
 * Where a box may start along one axis: the range's ends, a coarse grid, and
 * flush against either side of every occupied box, so a gap exactly as wide
 * as the item is found too.
 */
function lanes(lo: number, hi: number, own: number, edges: readonly [number, number][], size: number): number[] {
  const at = new Set<number>([lo, Math.max(lo, hi), own]);
  for (let v = lo; v <= hi; v += PLACEMENT_STEP) at.add(v);
  for (const [start, end] of edges) {
    at.add(clamp(end, lo, hi));
    at.add(clamp(start - size, lo, hi));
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
  for (const x of xs) {
    if (Math.abs(x - first.x) > bestD) continue;
    // Starting anywhere strictly inside one of these runs, the box would overlap that item.
    const blocked = occupied
      .filter((b) => b.width > 0 && b.height > 0 && b.x < x + size.width && b.x + b.width > x)
      .map((b) => [b.y - size.height, b.y + b.height] as const)
      .sort((p, q) => p[0] - q[0]);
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
    for (const [start, end] of blocked) {
      if (start >= from) consider(from, Math.min(start, yHi));
      from = Math.max(from, end);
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
function nearestClearSpot(occupied: readonly Box[], first: Spot, size: { width: number; height: number }, area: Box): Spot | null {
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
      if (!nearer(d, p, bestD, grazing) || !clearOf(occupied, { x, y, width: size.width, height: size.height })) continue;
      grazing = p;
      bestD = d;
    }
  }
  return grazing;
}

/**
 * Where a new box of `size` starts, given the boxes already shown. Its own
 * spot `start` (brought inside `area` where the box fits) when the whole box
 * is clear there, that is when it shares at most `MAX_OVERLAP` of the smaller
 * box with each one shown; else the nearest spot of `area` clear of them
 * all, or failing that the nearest such spot. Only when
 * `area` has no such room: the first step from the start, down and to the
 * right, whose corner no box covers; then the first where no item starts;
 * then the start itself.
 */
export function freeSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box): Spot {
  const xHi = area.x + area.width - size.width;
  const yHi = area.y + area.height - size.height;
  const first = { x: clamp(start.x, area.x, xHi), y: clamp(start.y, area.y, yHi) };
  if (clearOf(occupied, { ...first, width: size.width, height: size.height })) return first;
  // A spot touching nothing wins over a nearer one that only grazes an item.
  const roomy = nearestClearSpot(occupied, first, size, area);
  if (roomy) return roomy;
  const candidate = (k: number) => ({
    x: wrap(first.x + k * PLACEMENT_STEP, area.x, xHi),
    y: wrap(first.y + k * PLACEMENT_STEP, area.y, yHi),
  });
  for (let k = 0; k < MAX_STEPS; k++) {
    const p = candidate(k);
    if (!occupied.some((b) => covers(b, p))) return p;
  }
  for (let k = 0; k < MAX_STEPS; k++) {
    const p = candidate(k);
    if (!occupied.some((b) => near(b, p))) return p;
  }
  return first;
}

/** The page's own rectangle, cut to what the view shows of it when the view shows any. */
export function visiblePageArea(page: Page, paged: boolean, view: Box | null): Box {
  const whole = { x: 0, y: 0, width: page.width, height: page.height };
  if (!view || !(view.width > 0) || !(view.height > 0)) return whole;
  if (!paged) return view;
  const x0 = Math.max(0, view.x);
  const y0 = Math.max(0, view.y);
  const x1 = Math.min(page.width, view.x + view.width);
  const y1 = Math.min(page.height, view.y + view.height);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : whole;
}

function union(boxes: readonly Box[]): Box {
  const x0 = Math.min(...boxes.map((b) => b.x));
  const y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.width));
  const y1 = Math.max(...boxes.map((b) => b.y + b.height));
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/**
 * `after` with what it added to the shown page, and the classroom cards it
 * showed, moved together to a free spot of `area` (see `freeSpot`). An edit
 * that adds nothing, or that shows another page, comes back as it is.
 */
export function landNewItems(before: LessonDocument, after: LessonDocument, area: Box): LessonDocument {
  if (after === before) return after;
  const was = activePage(before);
  const page = activePage(after);
  if (page.id !== was.id) return after;
  const fresh = new Set<string>();
  const boxes: Box[] = [];
  for (const kind of PLACEABLE) {
    const old = new Set((was[kind] as PlaceableItem[]).map((i) => i.id));
    for (const item of page[kind] as PlaceableItem[]) {
      if (old.has(item.id)) continue;
      fresh.add(item.id);
      boxes.push(itemBox(kind, item));
    }
  }
  for (const key of CARDS) {
    if (after[key]?.visible && !before[key]?.visible) {
      fresh.add(key);
      boxes.push(cardBox(key, after[key]));
    }
  }
  const group = boxes.filter(finiteBox);
  if (group.length === 0) return after;
  const bounds = union(group);
  const spot = freeSpot(occupiedBoxes(after, fresh), bounds, bounds, area);
  const dx = spot.x - bounds.x;
  const dy = spot.y - bounds.y;
  if (dx === 0 && dy === 0) return after;
  const shift = <T extends { x: number; y: number }>(item: T, id: string): T =>
    fresh.has(id) ? { ...item, x: item.x + dx, y: item.y + dy } : item;
  let moved = updateActivePage(after, (p) => {
    const shifted: Record<string, unknown> = {};
    for (const kind of PLACEABLE) {
      const list = p[kind] as PlaceableItem[];
      if (list.some((i) => fresh.has(i.id))) shifted[kind] = list.map((i) => shift(i, i.id));
    }
    return { ...p, ...shifted };
  });
  for (const key of CARDS) if (fresh.has(key)) moved = { ...moved, [key]: shift(moved[key], key) };
  return moved;
}
