// Where a text box stands when it is started and while its text grows. A box
// runs down as its lines wrap; on a page it moves up once it reaches the
// bottom, so every line stays on the page's pictures. Either way no line may
// go under an item drawn above text boxes (frames, graphs, calculators,
// formulas, classroom cards): that item would hide it, on the board and in
// every export. Where the page has no room left for that, the box shows from
// where its lines are hidden. On a page the room looked for is the whole
// page, whatever part of it the view shows, so a box lands and grows the
// same at every zoom; the view follows it there.
import { TEXT_BOX_INSET, TEXT_BOX_LINE_HEIGHT, textBoxOverflow, textBoxTopOnPage } from "../text/textBox";
import { activePage } from "./edit";
import {
  hidesTexts,
  intersection,
  MAX_OVERLAP,
  occupiedBoxes,
  overlapShare,
  placeBox,
  readTextPart,
  untouchedSpot,
  type Box,
  type DrawnHeights,
  type Placement,
} from "./placement";
import { isTextBox, shownItem } from "./shownBoxes";
import type { LessonDocument, Page } from "./types";

type Spot = { x: number; y: number };
type Size = { width: number; height: number };

/** The height of a text box holding one line of `fontSize` text. */
export const firstLineHeight = (fontSize: number): number => fontSize * TEXT_BOX_LINE_HEIGHT + 2 * TEXT_BOX_INSET.y;

/**
 * Where a text box may stand: the whole page, or on the infinite board the
 * part of it in `view`. A box taller than the view still finds the room
 * the page has, as it does when the whole page is shown.
 */
export function textRoom(doc: LessonDocument, view: Box): Box {
  if (doc.mode === "infinite") return view;
  const page = activePage(doc);
  return { x: 0, y: 0, width: page.width, height: page.height };
}

const holds = (b: Box, p: Spot) => p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;

/**
 * Where a new text box starts whose first line is `size`, pressed at `at`
 * (already brought onto the page), `view` being the part of the board the
 * teacher sees. Pressed onto a picture or another box, the teacher chose to
 * write there: it starts right there unless an item drawn above text boxes
 * would lie on that line. Pressed on free ground, its line runs wherever the
 * box is wide, which the press did not choose: it starts there only when
 * the line touches no item at all. Otherwise, or when the box was `pushed`
 * from where the teacher pressed, it lands at the nearest spot where its
 * line touches nothing, failing that as an insert does (see `placeBox`),
 * and says when the page has no such room.
 */
export function startedTextSpot(doc: LessonDocument, at: Spot, size: Size, view: Box, pushed: boolean, drawn?: DrawnHeights): Placement {
  const occupied = occupiedBoxes(doc, undefined, drawn);
  const room = textRoom(doc, view);
  const line = { ...at, ...size };
  const chosen = occupied.some((b) => !hidesTexts(b) && holds(b, at));
  const inTheWay = (b: Box) => (chosen ? hidesTexts(b) : true) && intersection(b, line) > 0;
  if (!pushed && !occupied.some(inTheWay)) return { ...at, covers: false };
  if (!chosen) {
    const free = untouchedSpot(occupied, at, size, room);
    if (free) return { ...free, covers: false };
  }
  return placeBox(occupied, at, size, room, [readTextPart(line)]);
}

/** The boxes of the page's text boxes but `id`'s, as the board draws them. */
const otherTexts = (page: Page, id: string | null): Box[] => page.texts.filter((t) => t.id !== id).map((t) => shownItem("texts", t));

/**
 * Where the text box `id` stands once its text is `height` tall, `view`
 * being the part of the board the teacher sees (see `textRoom`). Where it
 * stands while no item drawn above text boxes lies on it and it covers no
 * more of any other item than it did, moved up at the page's bottom as far
 * as needed (see `textBoxTopOnPage`); else the nearest spot of the room
 * where the whole box touches none of those items, so it only ever moves
 * into free ground. Where staying would run it into another text box, on
 * a page with no such ground, it goes to the nearest spot where it touches
 * no other text box nor any item drawn above it (a picture may lie under
 * it), so that its lines never run into another box's. Where
 * there is none it stays where it is, and `hiddenLines` marks what is
 * hidden, and both boxes where two boxes' lines meet. A picture or box it
 * was put onto (sharing more than a graze with it before it grew) is the
 * teacher's choice and does not push it away; one it only grew into is not.
 */
export function grownTextSpot(doc: LessonDocument, id: string, height: number, view: Box, drawn?: DrawnHeights): Spot {
  const page = activePage(doc);
  const box = page.texts.find((t) => t.id === id);
  if (!box) return { x: 0, y: 0 };
  const stays = { x: box.x, y: box.y };
  // A box not yet typed into is one line tall, however much arrives at once.
  const before: Box = { x: box.x, y: box.y, width: box.width, height: box.height ?? firstLineHeight(box.fontSize) };
  const beside = occupiedBoxes(doc, new Set([id]), drawn).filter((b) => hidesTexts(b) || overlapShare(b, before) <= MAX_OVERLAP);
  const size = { width: box.width, height };
  const allowed = (b: Box) => (hidesTexts(b) ? 0 : intersection(b, before));
  const coversNoMore = (at: Spot) => {
    // One box for every item weighed, not one spread per item: this is asked on every key.
    const grown = { x: at.x, y: at.y, width: size.width, height: size.height };
    return beside.every((b) => intersection(b, grown) <= allowed(b));
  };
  const wanted = { x: box.x, y: doc.mode === "infinite" ? box.y : textBoxTopOnPage(box.y, height, page.height) };
  if (coversNoMore(wanted)) return wanted;
  const room = textRoom(doc, view);
  const free = untouchedSpot(beside, wanted, size, room);
  if (free) return free;
  // Staying would run its lines into another box's: a spot clear of text is sought first.
  const texts = otherTexts(page, id).filter((b) => overlapShare(b, before) <= MAX_OVERLAP);
  const staying = { ...stays, ...size };
  const left = texts.every((b) => intersection(b, staying) <= intersection(b, before)) ? stays : (untouchedSpot([...beside.filter(hidesTexts), ...texts], wanted, size, room) ?? stays);
  if (doc.mode === "infinite" || textBoxOverflow(left.y, height, page.height) === null) return left;
  // Lines past the page's bottom are lost from every export, where lines
  // that meet another box's are only marked: a spot with all of them on the
  // page, touching no item but other text boxes, comes first.
  return untouchedSpot(beside.filter((b) => !isTextBox(b)), wanted, size, room) ?? left;
}

/** The part of a text box's box its lines take: inside its padding and border. */
const linesOf = (b: Box): Box => ({
  x: b.x + TEXT_BOX_INSET.x,
  y: b.y + TEXT_BOX_INSET.y,
  width: Math.max(0, b.width - 2 * TEXT_BOX_INSET.x),
  height: Math.max(0, b.height - 2 * TEXT_BOX_INSET.y),
});

/** Where a text box's lines start to be hidden, below its top, and by what. */
export interface HiddenLines {
  cut: number;
  /** "page": the page's pictures end there; "item": an item drawn above the box lies on it from there. */
  by: "page" | "item";
}

/**
 * From where the lines of each text box of the shown page, as tall as it
 * last grew, are hidden: past the page's bottom, under the highest item
 * drawn above it that lies on it, or where another box's lines run into
 * its own (either box drawn over the other), whichever starts highest.
 * Boxes whose every line shows are left out.
 */
export function hiddenLines(doc: LessonDocument, drawn?: DrawnHeights): ReadonlyMap<string, HiddenLines> {
  const page = activePage(doc);
  const over = occupiedBoxes(doc, undefined, drawn).filter(hidesTexts);
  const lines = page.texts.map((t) => ({ id: t.id, lines: linesOf(shownItem("texts", t)) }));
  const found = new Map<string, HiddenLines>();
  for (const [k, box] of page.texts.entries()) {
    const mine = lines[k].lines;
    const meeting = lines.filter((other) => other.id !== box.id && intersection(other.lines, mine) > 0).map((other) => other.lines);
    // A box not typed into since it was placed is read at the height its lines take.
    const cuts = meeting.map((b) => b.y - box.y);
    let hidden: HiddenLines | null = null;
    if (box.height !== undefined) {
      const past = doc.mode === "infinite" ? null : textBoxOverflow(box.y, box.height, page.height);
      if (past !== null) hidden = { cut: past, by: "page" };
      const whole = { x: box.x, y: box.y, width: box.width, height: box.height };
      for (const b of over) if (intersection(b, whole) > 0) cuts.push(b.y - box.y);
    }
    for (const at of cuts) {
      const cut = Math.max(0, at);
      if (hidden === null || cut < hidden.cut) hidden = { cut, by: "item" };
    }
    if (hidden) found.set(box.id, hidden);
  }
  return found;
}
