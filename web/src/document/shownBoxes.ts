// What the page shows, as placement reads it: the box of every item and
// visible classroom card, how high the board draws it, and where on it lie
// the buttons and fields the teacher presses.
import { CALC_WIDTH, calculator_height } from "./calculatorSize";
import { TEXT_BOX_INSET, TEXT_BOX_LINE_HEIGHT } from "../text/textBox";
import { activePage } from "./edit";
import type { ClassroomPicker, ClassroomTimer, LessonDocument, Page } from "./types";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}


export type Spot = { x: number; y: number };

// Items whose drawn size is not stored take the size their widgets draw at.
const VAR_TABLE_HEIGHT = 230;
/** Header, the "Thêm hàm" row, and one row per function above the plot. */
const GRAPH_CHROME = 62;
const GRAPH_ROW = 27;
const CLASSROOM_CARD_WIDTH = 240;
const TIMER_HEIGHT = 164;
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
export const NONE_DRAWN: DrawnHeights = new Map();

export const PLACEABLE = ["texts", "beautifiedItems", "images", "threeDItems", "webVideos", "graphs", "varTables", "calculators"] as const;
export type Placeable = (typeof PLACEABLE)[number];
export type PlaceableItem = Page[Placeable][number];

export type CardKey = "classroomTimer" | "classroomPicker";
export const CARDS: readonly CardKey[] = ["classroomTimer", "classroomPicker"];

/**
 * A box shown over the page, with how high it is drawn and where the parts
 * that take the teacher's presses are.
 */
export interface Shown extends Box {
  /** A higher rank is drawn over a lower one; of one rank, a later item over an earlier one. */
  rank: number;
  /** Its buttons, fields and handles, in the same units as the box. */
  controls: readonly Box[];
  /**
   * The middles of its controls: a control whose middle is left on top can
   * still be pressed, so a spot that hides fewer of these is better, even
   * where it lies on more of the controls' edges.
   */
  cores: readonly Box[];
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

/** The header strip of a table of variations, which holds its buttons. */
const MATH_HEADER = 30;

/** The rectangle at (left, top) from a box's corner, of the size given, cut to the box. */
const within = (b: Box, left: number, top: number, width: number, height: number): Box => {
  const x = Math.max(b.x, b.x + left);
  const y = Math.max(b.y, b.y + top);
  return { x, y, width: Math.max(0, Math.min(b.x + b.width, x + width) - x), height: Math.max(0, Math.min(b.y + b.height, y + height) - y) };
};

/**
 * How wide a frame's row of buttons is, at its header's right end: the
 * widest it draws for that kind (a pressed "Vẽ đè" reads longer, a web page
 * with its address adds "Mở ngoài").
 */
function frameActionsWidth(kind: Placeable, item: PlaceableItem): number {
  if (kind === "webVideos") return (item as Page["webVideos"][number]).kind === "web" ? 184 : 124;
  return 268;
}

/**
 * Where an item's controls are: its buttons, fields and lists, boxed as
 * tightly as the board draws them, so that a spot that only lies on an
 * item's title, picture or plot is not taken for one that hides a button.
 * Texts and formulas are read rather than pressed. The size handles on the
 * corners are left out: an item that only grazes another's corner is
 * better than one that covers it.
 */
function controlsOf(kind: Placeable, item: PlaceableItem, b: Box): Box[] {
  switch (kind) {
    case "images":
      return [within(b, b.width - 36, 2, 34, 24)];
    case "threeDItems":
    case "webVideos": {
      const wide = frameActionsWidth(kind, item);
      return [within(b, b.width - wide - 6, 4, wide, 26)];
    }
    case "graphs": {
      const rows = (item as Page["graphs"][number]).functions.length;
      // The header's zoom and close buttons; each function's field and
      // buttons; the "Thêm hàm" button under them.
      return [within(b, b.width - 107, 3, 102, 27), within(b, 48, 32, b.width - 53, GRAPH_ROW * rows), within(b, 5, 32 + GRAPH_ROW * rows, 110, 27)].filter(
        (c) => c.width > 0 && c.height > 0,
      );
    }
    case "varTables":
      return [within(b, 0, 0, b.width, MATH_HEADER)];
    case "calculators":
      return [b];
    default:
      return [];
  }
}

/** A box of a unit or two around the point (cx, cy) from a box's corner: a button's middle. */
const dot = (b: Box, cx: number, cy: number): Box => within(b, cx - 1, cy - 1, 2, 2);

/**
 * The middles of an item's controls (see `Shown.cores`): a point for each
 * button drawn alone, the line through the middles of a row of them.
 * Where the buttons lie too close for a spot to pass between them (a
 * calculator's keys), their box's middle part.
 */
function middlesOf(kind: Placeable, item: PlaceableItem, b: Box, controls: readonly Box[]): Box[] {
  switch (kind) {
    case "images":
      return [dot(b, b.width - 19, 14)];
    case "threeDItems":
    case "webVideos": {
      const wide = frameActionsWidth(kind, item);
      return [within(b, b.width - wide + 32, 15.5, wide - 53, 3)];
    }
    case "graphs": {
      const rows = (item as Page["graphs"][number]).functions.length;
      // A row's field reaches from its swatch to its buttons.
      const field = (b.width - 59) / 2;
      // The lines reach a unit past the middles: the board draws a frame at whole pixels.
      const lines = Array.from({ length: rows }, (_, k) => within(b, field - 2, 44.5 + GRAPH_ROW * k, b.width - 18 - field, 2.5));
      return [within(b, b.width - 92, 15.5, 72, 2), ...lines, dot(b, 60, 45.5 + GRAPH_ROW * rows)].filter((c) => c.width > 0 && c.height > 0);
    }
    default:
      return controls.map(core);
  }
}

/** A classroom card's close button in its top-right corner, and the buttons and fields of its body. */
function cardControls(key: CardKey, b: Box): [Box, Box] {
  const close = within(b, b.width - 36, 7, 27, 21);
  return key === "classroomTimer" ? [close, within(b, 9, 71, 184, 86)] : [close, within(b, 9, 57, 222, b.height - 61)];
}

function itemBox(kind: Placeable, item: PlaceableItem): Box {
  const { x, y } = item;
  switch (kind) {
    case "texts": {
      const t = item as Page["texts"][number];
      // A box typed into knows its drawn height (its text wraps); an older one
      // is taken as the board draws its lines, one a line break.
      const lines = Math.max(1, t.text.split("\n").length);
      return { x, y, width: t.width, height: t.height ?? lines * t.fontSize * TEXT_BOX_LINE_HEIGHT + 2 * TEXT_BOX_INSET.y };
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

// Every shown box is built by this one literal, so the spot searches, which
// read thousands of them a spot, meet one shape of object (a spread copy
// takes the shape of whatever it copies, and makes them several times slower).
const shown = (b: Box, rank: number, controls: readonly Box[], cores: readonly Box[] = controls.map(core)): Shown => ({
  x: b.x,
  y: b.y,
  width: b.width,
  height: b.height,
  rank,
  controls,
  cores,
});

/** The middle part of a box of controls: in from its sides by half a button, from its top and bottom by about as much. */
function core(c: Box): Box {
  const inX = Math.max(0, Math.min(15, c.width / 2 - 2));
  const inY = Math.max(0, Math.min(12, c.height / 2 - 2));
  return { x: c.x + inX, y: c.y + inY, width: c.width - 2 * inX, height: c.height - 2 * inY };
}

export function shownItem(kind: Placeable, item: PlaceableItem): Shown {
  const box = itemBox(kind, item);
  const controls = controlsOf(kind, item, box);
  return shown(box, RANK[kind], controls, middlesOf(kind, item, box, controls));
}

export function shownCard(key: CardKey, card: ClassroomTimer | ClassroomPicker, drawn: DrawnHeights): Shown {
  const box = cardBox(key, card, drawn);
  const [close, body] = cardControls(key, box);
  return shown(box, RANK[key], [close, body], [dot(box, box.width - 23.5, 17.5), core(body)]);
}

export const finiteBox = (b: Box) => [b.x, b.y, b.width, b.height].every(Number.isFinite);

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

export const isShown = (b: Box): b is Shown => "rank" in b;

/** True for a box drawn above text boxes: where it lies on one, that box's lines are hidden. */
export const hidesTexts = (b: Box): boolean => isShown(b) && b.rank > RANK.texts;

/**
 * A text box as a part being placed (see `placeBox`): its lines are read, so
 * the whole of it counts as a control that nothing drawn above may lie on.
 */
export const readTextPart = (b: Box): Shown => shown(b, RANK.texts, [b], [b]);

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
