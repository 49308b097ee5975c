// Inserts go through here rather than straight to the engine's commit: what
// they add lands on a free spot where the teacher is looking when there is
// one, else elsewhere on the page, at any zoom, and the view follows it there.
import { insertRoom, placeInsert, visiblePageArea, type Box } from "../document/placement";
import type { LessonDocument } from "../document/types";
import type { BoardEngine } from "./engine";

type Host = Pick<BoardEngine, "doc" | "page" | "camera" | "commit" | "tell" | "drawnHeights" | "showPageBox">;

/** The part of the shown page inside the board's view, in page units; the whole page before the view has a size. */
export function shownArea(engine: Host): Box {
  const v = engine.camera.view;
  const a = engine.camera.toPage(0, 0);
  const b = engine.camera.toPage(v.width, v.height);
  return visiblePageArea(engine.page, engine.doc.mode === "paged", { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y });
}

/**
 * Commits an edit that adds items (or shows a classroom card), moving them
 * clear of what the page already shows: into the part in view when it has
 * room, else wherever on the page (or the board near the view) that room is
 * (see `placeInsert`), and pans the view as little as it takes to show them;
 * where the page has no room left, the engine tells that they cover part of
 * it.
 */
export function commitInsert(engine: Host, doc: LessonDocument): void {
  const view = shownArea(engine);
  const placed = placeInsert(engine.doc, doc, view, insertRoom(engine.doc, view, engine.drawnHeights), engine.drawnHeights);
  engine.commit(placed.doc);
  if (placed.box) {
    // An insert taller than the view shows its top, where its header's buttons are.
    const v = engine.camera.view;
    const tallest = v.zoom > 0 && v.height > 0 ? v.height / v.zoom : placed.box.height;
    engine.showPageBox({ ...placed.box, height: Math.min(placed.box.height, tallest) });
  }
  if (placed.covers) engine.tell({ type: "insert-covers", whole: placed.hidesWhole });
}
