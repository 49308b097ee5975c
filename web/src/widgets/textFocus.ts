// A text box placed by the text tool takes the keyboard as soon as it is shown,
// so the letters typed next go into it rather than to the shortcuts.
import { addElement } from "../document/edit";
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

/** Adds an empty text box with its top-left corner at the page point, in the pen's colour. */
export function placeTextBox(engine: BoardEngine, at: { x: number; y: number }, makeId: (prefix: string) => string): void {
  if (engine.doc.id === PLACEHOLDER_ID) return;
  const box: TextBox = {
    id: makeId("tx"),
    x: at.x,
    y: at.y,
    width: PLACED_TEXT_WIDTH,
    text: "",
    color: engine.style.color,
    fontSize: PLACED_TEXT_SIZE,
  };
  pendingFocus = box.id;
  engine.commit(addElement(engine.doc, "texts", box));
}
