// What the page shows, as placement reads it: the box of every item and
// visible classroom card, how high the board draws it, and where on it lie
// the buttons and fields the teacher presses.
import { CALC_HEAD, CALC_LIST_PAD, CALC_ROW, CALC_ROWS_SHOWN, CALC_WIDTH, calculator_height } from "./calculatorSize";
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
/** Its header, its table of three rows and the note on rounding under it; the table's height does not hang on its function. */
const VAR_TABLE_HEIGHT = 215;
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
  cores: readonly Middle[];
}

/**
 * The middle of one control or more: `count` controls are taken to have
 * their middles spread evenly over the box, so that a spot lying on part of
 * it hides that part of them. A row whose buttons move with their labels is
 * one such box; a button that stays put is a dot of one.
 */
export interface Middle extends Box {
  count: number;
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

/**
 * The side of a dot: a button's middle, with the few units either way by
 * which borders and the board's rounding move it, so that a spot flush
 * against a dot still leaves the middle itself free.
 */
const DOT = 10;

/** The area weighed as one button where a box of controls is weighed by its area. */
const AREA_OF_ONE = 9;

const middle = (c: Box, count: number): Middle => ({ x: c.x, y: c.y, width: c.width, height: c.height, count });

/** A dot around the point (cx, cy) from a box's corner: one button's middle. */
const dot = (b: Box, cx: number, cy: number): Middle => middle(within(b, cx - DOT / 2, cy - DOT / 2, DOT, DOT), 1);

/**
 * How many buttons and fields a frame's header row holds: a model from a
 * file adds its choice of model and its wireframe switch. Their middles move
 * with the model's name and with "Vẽ đè" pressed, so the row is weighed as
 * a line holding that many.
 */
const FRAME_BUTTONS: Record<string, number> = { geometry: 4, "science-model": 4, web: 3, video: 2 };

/**
 * The middles of an item's controls (see `Shown.cores`), one a button or
 * field, so that a spot is weighed by how many it hides whatever their
 * sizes. A calculator's keys are the rows of its keypad, above its actions
 * row; its history grows between them and its header.
 */
function middlesOf(kind: Placeable, item: PlaceableItem, b: Box, controls: readonly Box[]): Middle[] {
  const fromRight = (xs: readonly number[], cy: number) => xs.map((dx) => dot(b, b.width - dx, cy));
  switch (kind) {
    case "images":
      return [dot(b, b.width - 19, 14)];
    case "threeDItems":
    case "webVideos": {
      const wide = frameActionsWidth(kind, item);
      return [middle(within(b, b.width - wide + 32, 17 - DOT / 2, wide - 53, DOT), FRAME_BUTTONS[(item as { kind: string }).kind] ?? FRAME_BUTTONS.video)];
    }
    case "graphs": {
      const rows = (item as Page["graphs"][number]).functions.length;
      const buttons = [90, 56, 22];
      const lines = Array.from({ length: rows }, (_, k) => [dot(b, (b.width - 59) / 2, 46 + GRAPH_ROW * k), ...fromRight(buttons, 45.5 + GRAPH_ROW * k)]);
      return [...fromRight(buttons, 16.5), ...lines.flat(), dot(b, 60, 45.5 + GRAPH_ROW * rows)].filter((c) => c.width > 0 && c.height > 0);
    }
    case "calculators": {
      const h = b.height;
      const keys = Array.from({ length: 30 }, (_, k) => dot(b, 32 + 54 * (k % 5), h - 226.5 + 35 * Math.floor(k / 5)));
      // A result's button is as wide as its expression, so its middle lies
      // anywhere along the first part of its row.
      const results = Math.min((item as Page["calculators"][number]).history.length, CALC_ROWS_SHOWN);
      const rows = Array.from({ length: results }, (_, k) => middle(within(b, 8, CALC_HEAD + CALC_LIST_PAD + CALC_ROW * k + CALC_ROW / 2 - DOT / 2, 120, DOT), 1));
      return [dot(b, 218, 16.5), dot(b, 258, 16), ...rows, dot(b, 140, h - 261), ...keys, dot(b, 94, h - 17.5), dot(b, 223, h - 17.5)];
    }
    default:
      return controls.map(core);
  }
}

/** The middles of a classroom card's buttons and fields, from its corner: its close button, then its body's. */
const CARD_MIDDLES: Record<CardKey, readonly [number, number][]> = {
  classroomTimer: [[217.5, 17.5], [39.5, 85], [100.5, 85], [161.5, 85], [43.5, 113], [43.5, 143], [108.5, 143]],
  classroomPicker: [[217.5, 17.5], [41.5, 71], [92, 101], [203, 101]],
};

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

// Every shown box is built by this one class, so the spot searches, which
// read thousands of them a spot, meet one shape of object (a spread copy
// takes the shape of whatever it copies, and makes them several times slower).
// The middles of its controls are worked out only when a search weighs them:
// most searches (a text box growing, a clear spot found) never do.
class ShownBox implements Shown {
  x: number;
  y: number;
  width: number;
  height: number;
  rank: number;
  controls: readonly Box[];
  #cores: readonly Middle[] | null = null;
  #middles: () => readonly Middle[];

  constructor(b: Box, rank: number, controls: readonly Box[], middles: () => readonly Middle[]) {
    this.x = b.x;
    this.y = b.y;
    this.width = b.width;
    this.height = b.height;
    this.rank = rank;
    this.controls = controls;
    this.#middles = middles;
  }

  get cores(): readonly Middle[] {
    return (this.#cores ??= this.#middles());
  }
}

const shown = (b: Box, rank: number, controls: readonly Box[], middles: () => readonly Middle[] = () => controls.map(core)): Shown => new ShownBox(b, rank, controls, middles);

/**
 * The middle part of a box of controls whose buttons are not told apart: in
 * from its sides by half a button, from its top and bottom by about as much,
 * weighed by its area as so many dots.
 */
function core(c: Box): Middle {
  const inX = Math.max(0, Math.min(15, c.width / 2 - 2));
  const inY = Math.max(0, Math.min(12, c.height / 2 - 2));
  const width = c.width - 2 * inX;
  const height = c.height - 2 * inY;
  return middle({ x: c.x + inX, y: c.y + inY, width, height }, (width * height) / AREA_OF_ONE);
}

export function shownItem(kind: Placeable, item: PlaceableItem): Shown {
  const box = itemBox(kind, item);
  const controls = controlsOf(kind, item, box);
  return shown(box, RANK[kind], controls, () => middlesOf(kind, item, box, controls));
}

export function shownCard(key: CardKey, card: ClassroomTimer | ClassroomPicker, drawn: DrawnHeights): Shown {
  const box = cardBox(key, card, drawn);
  const [close, body] = cardControls(key, box);
  return shown(box, RANK[key], [close, body], () => CARD_MIDDLES[key].map(([cx, cy]) => dot(box, cx, cy)));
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

/** True for a text box's box. */
export const isTextBox = (b: Box): boolean => isShown(b) && b.rank === RANK.texts;

/**
 * A text box as a part being placed (see `placeBox`): its lines are read, so
 * the whole of it counts as a control that nothing drawn above may lie on.
 */
export const readTextPart = (b: Box): Shown => shown(b, RANK.texts, [b], () => [middle(b, (b.width * b.height) / AREA_OF_ONE)]);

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

/**
 * Where an insert looks for room once the part of the board the teacher
 * sees (`view`) has none (see `placeInsert`): on a page the whole page; on
 * the infinite board,
 * which has no edge, the view and everything shown, with a view's width and
 * height of free ground around them, so an insert the view can hold always
 * finds a spot that hides nothing.
 */
export function insertRoom(doc: LessonDocument, view: Box, drawn: DrawnHeights = NONE_DRAWN): Box {
  const page = activePage(doc);
  if (doc.mode !== "infinite") return { x: 0, y: 0, width: page.width, height: page.height };
  if (!(view.width > 0) || !(view.height > 0)) return view;
  let x0 = view.x;
  let y0 = view.y;
  let x1 = view.x + view.width;
  let y1 = view.y + view.height;
  for (const b of occupiedBoxes(doc, undefined, drawn)) {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.width);
    y1 = Math.max(y1, b.y + b.height);
  }
  return { x: x0 - view.width, y: y0 - view.height, width: x1 - x0 + 2 * view.width, height: y1 - y0 + 2 * view.height };
}
