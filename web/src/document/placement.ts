// Where a newly inserted item lands. Every insert starts from its own spot;
// when that spot would put its box over an item already shown, it takes the
// nearest spot of the part of the page the teacher sees where its whole box
// is clear. Only a page with no such room left makes it cover something: it
// then goes where it covers least, never hiding an item whole, and the
// caller is told so, to tell the teacher.
import { CALC_WIDTH, calculator_height } from "./calculatorSize";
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
/** Up to this many items shown, a page with no room is searched at every item's and control's edges too. */
const EDGED_ITEMS = 48;

// Items whose drawn size is not stored take the size their widgets draw at.
const VAR_TABLE_HEIGHT = 230;
/** Header, the "Thêm hàm" row, and one row per function above the plot. */
const GRAPH_CHROME = 68;
const GRAPH_ROW = 30;
const CLASSROOM_CARD_WIDTH = 240;
const TIMER_HEIGHT = 170;
/** The name picker without names; each name adds a row to its list, up to the list's scroll height. */
const PICKER_HEIGHT = 160;
const PICKER_ROW = 30;
const PICKER_LIST_MAX = 160;

/**
 * How tall the name picker draws with a list of `names` names; with a count
 * not known, as tall as its list makes it.
 */
export function pickerCardHeight(names: number | null): number {
  return PICKER_HEIGHT + Math.min(PICKER_LIST_MAX, names === null ? Infinity : names * PICKER_ROW);
}

/**
 * Heights the board draws classroom cards at, by card key, where the lesson
 * cannot hold them: the picker's list is of names kept on this machine.
 */
export type DrawnHeights = ReadonlyMap<string, number>;
const NONE_DRAWN: DrawnHeights = new Map();

const PLACEABLE = ["texts", "beautifiedItems", "images", "threeDItems", "webVideos", "graphs", "varTables", "calculators"] as const;
type Placeable = (typeof PLACEABLE)[number];
type PlaceableItem = Page[Placeable][number];

type CardKey = "classroomTimer" | "classroomPicker";
const CARDS: readonly CardKey[] = ["classroomTimer", "classroomPicker"];

/**
 * A box shown over the page, with how high it is drawn and where the parts
 * that take the teacher's presses are.
 */
export interface Shown extends Box {
  /** A higher rank is drawn over a lower one; of one rank, a later item over an earlier one. */
  rank: number;
  /** Its buttons, fields and handles, in the same units as the box. */
  controls: readonly Box[];
}

/** How high the board draws each kind of item. */
const RANK: Record<Placeable | CardKey, number> = {
  images: 0,
  texts: 1,
  graphs: 2,
  varTables: 3,
  calculators: 4,
  webVideos: 11,
  threeDItems: 12,
  classroomTimer: 20,
  classroomPicker: 20,
  beautifiedItems: 22,
};

/** Heights of the header strips that hold a frame's buttons. */
const FRAME_HEADER = 32;
const MATH_HEADER = 30;
/** A picture's close button, in its top-right corner. */
const CORNER_BUTTON = 36;

const strip = (b: Box, height: number): Box => ({ x: b.x, y: b.y, width: b.width, height: Math.min(height, b.height) });

/**
 * Where an item's controls are. Texts and formulas are read rather than
 * pressed; a graph's plot and a frame's 3-D view may be partly covered, but
 * not the rows of buttons and fields above them; every key of a calculator
 * and every part of a classroom card is a control. The size handles on the
 * corners are left out: an item that only grazes another's corner is
 * better than one that covers it.
 */
function controlsOf(kind: Placeable, item: PlaceableItem, b: Box): Box[] {
  switch (kind) {
    case "images":
      return [{ x: b.x + b.width - CORNER_BUTTON, y: b.y, width: CORNER_BUTTON, height: CORNER_BUTTON }];
    case "threeDItems":
    case "webVideos":
      return [strip(b, FRAME_HEADER)];
    case "graphs":
      return [strip(b, GRAPH_CHROME + GRAPH_ROW * (item as Page["graphs"][number]).functions.length)];
    case "varTables":
      return [strip(b, MATH_HEADER)];
    case "calculators":
      return [b];
    default:
      return [];
  }
}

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
    case "calculators": {
      const rows = (item as Page["calculators"][number]).history.length;
      return { x, y, width: CALC_WIDTH, height: calculator_height(rows) };
    }
    default: {
      const sized = item as { width: number; height: number };
      return { x, y, width: sized.width, height: sized.height };
    }
  }
}

function cardBox(key: CardKey, card: ClassroomTimer | ClassroomPicker, drawn: DrawnHeights): Box {
  const height = drawn.get(key) ?? (key === "classroomTimer" ? TIMER_HEIGHT : pickerCardHeight(null));
  return { x: card.x, y: card.y, width: CLASSROOM_CARD_WIDTH, height };
}

// Every shown box is built by this one literal, so the searches below, which
// read thousands of them a spot, meet one shape of object (a spread copy
// takes the shape of whatever it copies, and makes them several times slower).
const shown = (b: Box, rank: number, controls: readonly Box[]): Shown => ({ x: b.x, y: b.y, width: b.width, height: b.height, rank, controls });

function shownItem(kind: Placeable, item: PlaceableItem): Shown {
  const box = itemBox(kind, item);
  return shown(box, RANK[kind], controlsOf(kind, item, box));
}

function shownCard(key: CardKey, card: ClassroomTimer | ClassroomPicker, drawn: DrawnHeights): Shown {
  const box = cardBox(key, card, drawn);
  return shown(box, RANK[key], [box]);
}

const finiteBox = (b: Box) => [b.x, b.y, b.width, b.height].every(Number.isFinite);

/** The boxes of everything shown over the page: its items and the lesson's visible classroom cards. */
export function occupiedBoxes(doc: LessonDocument, skip: ReadonlySet<string> = new Set(), drawn: DrawnHeights = NONE_DRAWN): Shown[] {
  const page = activePage(doc);
  const boxes: Shown[] = [];
  for (const kind of PLACEABLE) {
    for (const item of page[kind] as PlaceableItem[]) if (!skip.has(item.id)) boxes.push(shownItem(kind, item));
  }
  for (const key of CARDS) if (doc[key]?.visible && !skip.has(key)) boxes.push(shownCard(key, doc[key], drawn));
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

const isShown = (b: Box): b is Shown => "rank" in b;

/** The area `b` shares with `a` moved by (dx, dy), worked out without building the moved box: it is asked for every spot weighed. */
const sharedMoved = (a: Box, dx: number, dy: number, b: Box) =>
  Math.max(0, Math.min(a.x + dx + a.width, b.x + b.width) - Math.max(a.x + dx, b.x)) *
  Math.max(0, Math.min(a.y + dy + a.height, b.y + b.height) - Math.max(a.y + dy, b.y));

/** True for a box drawn above text boxes: where it lies on one, that box's lines are hidden. */
export const hidesTexts = (b: Box): boolean => isShown(b) && b.rank > RANK.texts;

/**
 * A text box as a part being placed (see `placeBox`): its lines are read, so
 * the whole of it counts as a control that nothing drawn above may lie on.
 */
export const readTextPart = (b: Box): Shown => shown(b, RANK.texts, [b]);

/**
 * How much of the controls `parts` would hide, moved by (dx, dy): the
 * controls of items drawn below them that they lie over, and their own
 * controls that items drawn above them lie over. Either way, a button that
 * can no longer be pressed.
 */
function hiddenControls(occupied: readonly Box[], parts: readonly Shown[], dx: number, dy: number): number {
  let hidden = 0;
  for (const part of parts) {
    for (const o of occupied) {
      if (!isShown(o) || sharedMoved(part, dx, dy, o) === 0) continue;
      if (o.rank > part.rank) for (const c of part.controls) hidden += sharedMoved(c, dx, dy, o);
      else for (const c of o.controls) hidden += sharedMoved(part, dx, dy, c);
    }
  }
  return hidden;
}

/**
 * The area of controls the items placed would hide with the group's box at
 * `p` (see `hiddenControls`); `near`, when given, holds every occupied box
 * that the group's box meets there.
 */
type Hides = (p: Spot, near?: readonly Box[]) => number;

const covers = (b: Box, p: Spot) => p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;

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

/** The area two boxes both cover. */
export const intersection = (a: Box, b: Box) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) * Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

/**
 * The spot of `area` where the box hides the least area of controls (see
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
  first: Spot,
  size: { width: number; height: number },
  area: Box,
  parts: readonly Shown[],
  hides: Hides,
): Spot {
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
      const over = shown.filter((o) => o !== b && intersection(o, b) > 0);
      seen = points.filter((p) => !over.some((o) => covers(o, p)));
      if (seen.length === 0) seen = points;
      showing.set(b, seen);
    }
    return seen;
  };
  // A spot that hides no control lies flush against one, so on a page of a
  // lesson's size the edges of every item and control are tried besides the
  // grid; past that many items the grid alone keeps the search quick.
  const edged = shown.length <= EDGED_ITEMS ? shown.flatMap((b) => [b, ...(isShown(b) ? b.controls : [])]) : [];
  const xs = lanes(area.x, area.x + area.width - size.width, first.x, edged.map((b) => [b.x, b.x + b.width]), size.width);
  const ys = lanes(area.y, area.y + area.height - size.height, first.y, edged.map((b) => [b.y, b.y + b.height]), size.height);
  // Only the boxes of a spot's row, and of those the ones its box meets, are weighed for it.
  const spots: { x: number; y: number; hidden: number; cost: number; d: number; near: Box[] }[] = [];
  for (const y of ys) {
    const row = shown.filter((b) => b.y < y + size.height && b.y + b.height > y);
    for (const x of xs) {
      const box = { x, y, width: size.width, height: size.height };
      const near = row.filter((b) => b.x < x + size.width && b.x + b.width > x);
      let cost = 0;
      for (const b of near) cost += intersection(b, box);
      spots.push({ x, y, hidden: hides({ x, y }, near), cost, d: Math.hypot(x - first.x, y - first.y), near });
    }
  }
  spots.sort((a, b) => a.hidden - b.hidden || a.cost - b.cost || a.d - b.d || a.y - b.y || a.x - b.x);
  const hidesNone = ({ x, y, near }: { x: number; y: number; near: Box[] }) => {
    const box = { x, y, width: size.width, height: size.height };
    if (near.some((b) => drawnUnder(b) && showingOf(b).every((q) => covers(box, q)))) return false;
    return !samplePoints(box).every((q) => near.some((b) => drawnOver(b) && covers(b, q)));
  };
  // The controls hidden rank first: of the spots hiding the fewest, one that hides no item whole.
  const fewest = spots.filter((s) => s.hidden === spots[0].hidden);
  const best = fewest.find(hidesNone) ?? fewest[0];
  return { x: best.x, y: best.y };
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
  const hides: Hides = (p, near = occupied) => hiddenControls(near, parts, p.x - start.x, p.y - start.y);
  if (clearOf(occupied, { ...first, width: size.width, height: size.height }) && hides(first) === 0) return { ...first, covers: false };
  const roomy = nearestClearSpot(occupied, first, size, area, hides);
  if (roomy) return { ...roomy, covers: false };
  return { ...leastCoveringSpot(occupied, first, size, area, parts, hides), covers: true };
}

/** Where a new box of `size` starts (see `placeBox`). */
export function freeSpot(occupied: readonly Box[], start: Spot, size: { width: number; height: number }, area: Box): Spot {
  const { x, y } = placeBox(occupied, start, size, area);
  return { x, y };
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
 * showed, moved together to a free spot of `area` (see `placeBox`), and
 * whether no spot was free, so that they cover part of what was there. An
 * edit that adds nothing, or that shows another page, comes back as it is.
 */
export function placeNewItems(
  before: LessonDocument,
  after: LessonDocument,
  area: Box,
  drawn: DrawnHeights = NONE_DRAWN,
): { doc: LessonDocument; covers: boolean } {
  const asItIs = { doc: after, covers: false };
  if (after === before) return asItIs;
  const was = activePage(before);
  const page = activePage(after);
  if (page.id !== was.id) return asItIs;
  const fresh = new Set<string>();
  const boxes: Shown[] = [];
  for (const kind of PLACEABLE) {
    const old = new Set((was[kind] as PlaceableItem[]).map((i) => i.id));
    for (const item of page[kind] as PlaceableItem[]) {
      if (old.has(item.id)) continue;
      fresh.add(item.id);
      boxes.push(shownItem(kind, item));
    }
  }
  for (const key of CARDS) {
    if (after[key]?.visible && !before[key]?.visible) {
      fresh.add(key);
      boxes.push(shownCard(key, after[key], drawn));
    }
  }
  const group = boxes.filter(finiteBox);
  if (group.length === 0) return asItIs;
  const bounds = union(group);
  const spot = placeBox(occupiedBoxes(after, fresh, drawn), bounds, bounds, area, group);
  const dx = spot.x - bounds.x;
  const dy = spot.y - bounds.y;
  if (dx === 0 && dy === 0) return { doc: after, covers: spot.covers };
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
  return { doc: moved, covers: spot.covers };
}

/** `after` with what it added moved to a free spot (see `placeNewItems`). */
export function landNewItems(before: LessonDocument, after: LessonDocument, area: Box): LessonDocument {
  return placeNewItems(before, after, area).doc;
}
