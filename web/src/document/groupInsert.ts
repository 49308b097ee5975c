// The group insert: what one edit added to the shown page, and the classroom
// cards it showed, moved together to one spot.
import { activePage, updateActivePage } from "./edit";
import { CARDS, finiteBox, NONE_DRAWN, occupiedBoxes, PLACEABLE, shownCard, shownItem, type Box, type DrawnHeights, type PlaceableItem, type Shown } from "./shownBoxes";
import { clearSpot, placeBox, type Placement } from "./spotSearch";
import type { LessonDocument } from "./types";

function union(boxes: readonly Box[]): Box {
  const x0 = Math.min(...boxes.map((b) => b.x));
  const y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.width));
  const y1 = Math.max(...boxes.map((b) => b.y + b.height));
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

const within = (inner: Box, outer: Box) =>
  inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

/** Along one axis, the span from `at` `length` long, made at least `size` long and kept inside [lo, hi) where it fits. */
function grownSpan(at: number, length: number, size: number, lo: number, hi: number): [number, number] {
  const long = Math.max(length, size);
  const start = at + long > hi ? Math.max(lo, hi - long) : at;
  return [start, long];
}

/**
 * Where the group `bounds` goes (see `placeBox`). With the part of the board
 * the teacher sees (`view`), a free spot there first, nearest the group's
 * own spot brought into view; a group larger than the view looks in the view
 * grown to hold it, still inside `area`. Only where the view has no free
 * spot is the rest of `area` searched, nearness still reckoned from the view.
 */
function placeGroup(occupied: readonly Box[], bounds: Box, area: Box, group: readonly Shown[], view: Box | null): Placement {
  if (!view || !(view.width > 0) || !(view.height > 0)) return placeBox(occupied, bounds, bounds, area, group);
  const [x, width] = grownSpan(view.x, view.width, bounds.width, area.x, area.x + area.width);
  const [y, height] = grownSpan(view.y, view.height, bounds.height, area.y, area.y + area.height);
  const seen = { x, y, width, height };
  const from = {
    x: Math.min(Math.max(bounds.x, seen.x), seen.x + seen.width - bounds.width),
    y: Math.min(Math.max(bounds.y, seen.y), seen.y + seen.height - bounds.height),
  };
  // A view that holds the whole room would only search it twice; a group
  // larger than the room finds no spot inside it, and is left to `placeBox`.
  if (!within(area, seen) && within(seen, area)) {
    const inView = clearSpot(occupied, bounds, bounds, seen, group, from);
    if (inView) return { ...inView, covers: false };
  }
  return placeBox(occupied, bounds, bounds, area, group, from);
}

/**
 * `after` with what it added to the shown page, and the classroom cards it
 * showed, moved together to a free spot of `area` (see `placeBox`), the box
 * they now hold together, and whether no spot was free, so that they cover
 * part of what was there. An edit that adds nothing, or that shows another
 * page, comes back as it is, with no box.
 */
export function placeNewItems(
  before: LessonDocument,
  after: LessonDocument,
  area: Box,
  drawn: DrawnHeights = NONE_DRAWN,
  view: Box | null = null,
): { doc: LessonDocument; covers: boolean; hidesWhole: boolean; box: Box | null } {
  const asItIs = { doc: after, covers: false, hidesWhole: false, box: null };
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
  const spot = placeGroup(occupiedBoxes(after, fresh, drawn), bounds, area, group, view);
  const dx = spot.x - bounds.x;
  const dy = spot.y - bounds.y;
  const box = { ...bounds, x: spot.x, y: spot.y };
  if (dx === 0 && dy === 0) return { doc: after, covers: spot.covers, hidesWhole: spot.hidesWhole === true, box };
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
  return { doc: moved, covers: spot.covers, hidesWhole: spot.hidesWhole === true, box };
}

/**
 * An insert placed as the board places it: `after` with what it added moved
 * to a free spot of `view`, the part of the board the teacher sees, when it
 * has one, else of `room` (see `insertRoom`) nearest the view (see
 * `placeNewItems`).
 */
export function placeInsert(before: LessonDocument, after: LessonDocument, view: Box, room: Box, drawn: DrawnHeights = NONE_DRAWN) {
  return placeNewItems(before, after, room, drawn, view);
}

/** `after` with what it added moved to a free spot (see `placeNewItems`). */
export function landNewItems(before: LessonDocument, after: LessonDocument, area: Box): LessonDocument {
  return placeNewItems(before, after, area).doc;
}