// Inserts go through here rather than straight to the engine's commit: what
// they add lands on a free spot of the part of the page the teacher sees.
import { placeNewItems, visiblePageArea, type Box } from "../document/placement";
import type { LessonDocument } from "../document/types";
import type { BoardEngine } from "./engine";

type Host = Pick<BoardEngine, "doc" | "page" | "camera" | "commit" | "tell" | "drawnHeights">;

/** The part of the shown page inside the board's view, in page units; the whole page before the view has a size. */
export function shownArea(engine: Host): Box {
  const v = engine.camera.view;
  const a = engine.camera.toPage(0, 0);
  const b = engine.camera.toPage(v.width, v.height);
  return visiblePageArea(engine.page, engine.doc.mode === "paged", { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y });
}

/**
 * Commits an edit that adds items (or shows a classroom card), moving them
 * clear of what the page already shows; where the page has no room left,
 * the engine tells that they cover part of it.
 */
export function commitInsert(engine: Host, doc: LessonDocument): void {
  const placed = placeNewItems(engine.doc, doc, shownArea(engine), engine.drawnHeights);
  engine.commit(placed.doc);
  if (placed.covers) engine.tell({ type: "insert-covers", whole: placed.hidesWhole });
}
