// Where a text box stands while its text grows. A box runs down as its lines
// wrap; on a page it moves up once it reaches the bottom, so every line stays
// on the page's pictures. Either way it must not grow into an item beside it:
// frames, graphs and formulas are drawn above text boxes and would hide its
// lines, on the board and in every export.
import { textBoxTopOnPage } from "../text/textBox";
import { activePage } from "./edit";
import { intersection, MAX_OVERLAP, occupiedBoxes, overlapShare, untouchedSpot, type Box, type DrawnHeights } from "./placement";
import type { LessonDocument } from "./types";

/**
 * Where the text box `id` stands once its text is `height` tall, `area`
 * being the part of the page the teacher sees. Where it stands while that
 * covers no more of any item than it did, moved up at the page's bottom as
 * far as needed (see `textBoxTopOnPage`); else the nearest spot of `area`
 * where the whole box touches no item, so it only ever moves into free
 * ground. Where there is none it stays where it is, and a text running
 * past the page's bottom is marked there. An item the box was put onto
 * (sharing more than a graze with it) is the teacher's choice and does not
 * push it away.
 */
export function grownTextSpot(doc: LessonDocument, id: string, height: number, area: Box, drawn?: DrawnHeights): { x: number; y: number } {
  const page = activePage(doc);
  const box = page.texts.find((t) => t.id === id);
  if (!box) return { x: 0, y: 0 };
  const stays = { x: box.x, y: box.y };
  const before: Box = { x: box.x, y: box.y, width: box.width, height: box.height ?? height };
  const beside = occupiedBoxes(doc, new Set([id]), drawn).filter((b) => overlapShare(b, before) <= MAX_OVERLAP);
  const size = { width: box.width, height };
  const coversNoMore = (at: { x: number; y: number }) => beside.every((b) => intersection(b, { ...at, ...size }) <= intersection(b, before));
  const wanted = { x: box.x, y: doc.mode === "infinite" ? box.y : textBoxTopOnPage(box.y, height, page.height) };
  if (coversNoMore(wanted)) return wanted;
  return untouchedSpot(beside, wanted, size, area) ?? stays;
}
