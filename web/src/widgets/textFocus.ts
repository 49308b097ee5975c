// A text box placed by the text tool takes the keyboard as soon as it is shown,
// so the letters typed next go into it rather than to the shortcuts.
import { shownArea } from "../board/landing";
import { activePage, addElement } from "../document/edit";
import { firstLineHeight, startedTextSpot } from "../document/growingText";
import { PLACEHOLDER_ID, type TextBox } from "../document/types";
import type { BoardEngine } from "../board/engine";

export const PLACED_TEXT_WIDTH = 320;
export const PLACED_TEXT_SIZE = 20;

let pendingFocus: string | null = null;

/** True once for the text box that asked for the keyboard. */
export function takeTextFocus(id: string): boolean {
  if (pendingFocus !== id) return false;
  pendingFocus = null;
  return true;
}

/**
 * Adds an empty text box with its top-left corner at the page point, in the
 * pen's colour. On a page a box that would run past the page's edge is moved
 * onto it (at least its first line); the infinite board has no edge. A box
 * so moved, or one whose first line would run into an item beside the press,
 * lands where it touches nothing (see `startedTextSpot`), and the view
 * follows it there.
 * A press on the desk beside a page places nothing: it only ends the typing
 * in the box that had the keyboard.
 */
export function placeTextBox(engine: BoardEngine, at: { x: number; y: number }, makeId: (prefix: string) => string): void {
  if (engine.doc.id === PLACEHOLDER_ID) return;
  const page = activePage(engine.doc);
  const paged = engine.doc.mode !== "infinite";
  if (paged && !(at.x >= 0 && at.x <= page.width && at.y >= 0 && at.y <= page.height)) return;
  const width = paged ? Math.min(PLACED_TEXT_WIDTH, page.width) : PLACED_TEXT_WIDTH;
  const firstLine = firstLineHeight(PLACED_TEXT_SIZE);
  const inside = (v: number, size: number, room: number) => (paged ? Math.min(Math.max(v, 0), Math.max(0, room - size)) : v);
  const onPage = { x: inside(at.x, width, page.width), y: inside(at.y, firstLine, page.height) };
  const moved = onPage.x !== at.x || onPage.y !== at.y;
  const spot = startedTextSpot(engine.doc, onPage, { width, height: firstLine }, shownArea(engine), moved, engine.drawnHeights);
  const box: TextBox = {
    id: makeId("tx"),
    x: spot.x,
    y: spot.y,
    width,
    text: "",
    color: engine.style.color,
    fontSize: PLACED_TEXT_SIZE,
  };
  pendingFocus = box.id;
  engine.commit(addElement(engine.doc, "texts", box));
  engine.showPageBox({ x: box.x, y: box.y, width, height: firstLine });
  if (spot.covers) engine.tell({ type: "insert-covers" });
}
