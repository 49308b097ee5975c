// The group insert: what one edit added to the shown page, and the classroom
// cards it showed, moved together to one spot.
import { activePage, updateActivePage } from "./edit";
import { CARDS, finiteBox, NONE_DRAWN, occupiedBoxes, PLACEABLE, shownCard, shownItem, type Box, type DrawnHeights, type PlaceableItem, type Shown } from "./shownBoxes";
import { placeBox } from "./spotSearch";
import type { LessonDocument } from "./types";

function union(boxes: readonly Box[]): Box {
  const x0 = Math.min(...boxes.map((b) => b.x));
  const y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.width));
  const y1 = Math.max(...boxes.map((b) => b.y + b.height));
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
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
  const spot = placeBox(occupiedBoxes(after, fresh, drawn), bounds, bounds, area, group);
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

/** `after` with what it added moved to a free spot (see `placeNewItems`). */
export function landNewItems(before: LessonDocument, after: LessonDocument, area: Box): LessonDocument {
  return placeNewItems(before, after, area).doc;
}