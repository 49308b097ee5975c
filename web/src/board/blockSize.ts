// A beautified block is drawn as wide and as tall as its typeset formula or
// its lines make it, and only the page's own layout knows that size: it
// depends on KaTeX's fonts and the handwriting faces. The block stores the
// size it is drawn at whenever it is placed or its content changes, so that
// placement keeps other items (a text box started beside it, an insert) off
// what the board really shows, and it is moved onto the page where the page
// has room for all of it.
import { activePage } from "../document/edit";
import type { BeautifiedItem, LessonDocument, Page } from "../document/types";
import { katexHtml, shownLatex } from "../text/formula";

/** However short its content, a block is drawn at least this wide. */
export const BLOCK_MIN_WIDTH = 90;

type Size = { width: number; height: number };
type Box = Size & { x: number; y: number };
type Sheet = Pick<Page, "width" | "height">;

/** The sheet a block is kept on: the shown page, or none on the infinite board. */
export const blockSheet = (doc: LessonDocument): Sheet | null => (doc.mode === "infinite" ? null : activePage(doc));

/** The fields a block's drawing depends on: a change of any of them changes its size. */
const SHAPING: readonly (keyof BeautifiedItem)[] = ["text", "latex", "isFormula", "fontStyle", "fontSize"];

/** The board's own block for `block`, with its classes and content, hidden at the page's corner. */
function offscreenBlock(block: BeautifiedItem): HTMLElement {
  const node = document.createElement("div");
  node.className = `board-widget beautified-node font-${block.fontStyle}`;
  node.setAttribute("aria-hidden", "true");
  Object.assign(node.style, { left: "0", top: "0", visibility: "hidden", minWidth: `${BLOCK_MIN_WIDTH}px`, fontSize: `${block.fontSize}px` });
  if (block.isFormula) {
    const latex = shownLatex(block);
    const html = katexHtml(latex);
    const content = document.createElement("span");
    content.className = "beautified-formula-content";
    if (html === null) content.textContent = latex;
    else content.innerHTML = html;
    node.append(content);
  } else {
    const content = document.createElement("div");
    content.className = "beautified-text";
    content.textContent = block.text;
    node.append(content);
  }
  return node;
}

/**
 * The size the board draws each block at with no more width than its
 * content takes, laid out off screen together (the page is laid out once
 * for all of them); null where there is no page to lay it out on.
 */
export function drawnBlockSizes(blocks: readonly BeautifiedItem[]): (Size | null)[] {
  if (typeof document === "undefined" || !document.body) return blocks.map(() => null);
  const nodes = blocks.map(offscreenBlock);
  document.body.append(...nodes);
  const rects = nodes.map((node) => node.getBoundingClientRect());
  for (const node of nodes) node.remove();
  return rects.map((rect) => (rect.width > 0 && rect.height > 0 ? { width: Math.ceil(rect.width), height: Math.ceil(rect.height) } : null));
}

/** `drawnBlockSizes` of one block. */
export const drawnBlockSize = (block: BeautifiedItem): Size | null => drawnBlockSizes([block])[0];

/**
 * `drawnBlockSizes` once the faces they ask for have come (a page not shown
 * yet may lay out KaTeX's fonts for the first time): the sizes the board
 * draws the blocks at, not the fallback face's.
 */
export async function settledBlockSizes(blocks: readonly BeautifiedItem[]): Promise<(Size | null)[]> {
  const sizes = drawnBlockSizes(blocks);
  if (typeof document === "undefined" || document.fonts?.status !== "loading") return sizes;
  await document.fonts.ready;
  return drawnBlockSizes(blocks);
}

const onSheet = (v: number, size: number, room: number | undefined) => (room === undefined ? v : Math.max(0, Math.min(v, room - size)));

/** The box `block` is drawn in when its content takes `size` (see `drawnBlockBox`). */
function boxAtSize(block: BeautifiedItem, size: Size, sheet: Sheet | null): Box {
  const width = block.isFormula ? size.width : Math.max(block.width, size.width);
  const height = block.isFormula ? size.height : Math.max(block.height, size.height);
  return { x: onSheet(block.x, width, sheet?.width), y: onSheet(block.y, height, sheet?.height), width, height };
}

/**
 * The box `block` is drawn in: as wide and as tall as its formula (a text
 * block keeps the box its ink had, at the least), and moved
 * onto `sheet` as far as needed where the sheet is large enough (the
 * infinite board, null, has no edge). Nothing where it cannot be measured.
 */
export function drawnBlockBox(block: BeautifiedItem, sheet: Sheet | null): Partial<BeautifiedItem> {
  const size = drawnBlockSize(block);
  return size ? boxAtSize(block, size, sheet) : {};
}

/** What of a block its drawn size hangs on, and the size it stores. */
const shapeKey = (block: BeautifiedItem) => JSON.stringify([...SHAPING.map((key) => block[key]), block.width, block.height]);

/** The size a block's content is drawn at, or null where it cannot be measured. */
export type BlockSizer = (block: BeautifiedItem) => Size | null;

/**
 * A lesson whose blocks were placed before they stored the size they are
 * drawn in (an older notebook's formulas kept a guess from their length)
 * is drawn larger or smaller than it is stored. `measure` finds the shown
 * page's blocks (the infinite board's, where it is shown) that are stored
 * at another size than they are drawn at, and gives back the change that
 * stores each at its drawn box, for the lesson and every one of its undo
 * steps (a step whose block is shaped otherwise keeps its own); null where
 * every block is drawn as stored. `known` holds the blocks already found
 * drawn as stored, and is added to, so that a page is not laid out again on
 * every edit.
 */
export function misdrawnBlocks(
  doc: LessonDocument,
  known: Set<string>,
  measure: BlockSizer = drawnBlockSize,
): ((doc: LessonDocument) => LessonDocument) | null {
  const page = activePage(doc);
  const drawn = new Map<string, { key: string; size: Size }>();
  for (const block of page.beautifiedItems) {
    const key = shapeKey(block);
    if (known.has(key)) continue;
    const size = measure(block);
    if (!size) continue;
    const box = boxAtSize(block, size, null);
    if (box.width === block.width && box.height === block.height) known.add(key);
    else drawn.set(block.id, { key, size });
  }
  if (drawn.size === 0) return null;
  const keepDrawn = (p: Page, sheet: Sheet | null): Page => {
    let changed = false;
    const beautifiedItems = p.beautifiedItems.map((block) => {
      const found = drawn.get(block.id);
      if (!found || found.key !== shapeKey(block)) return block;
      changed = true;
      return { ...block, ...boxAtSize(block, found.size, sheet) };
    });
    return changed ? { ...p, beautifiedItems } : p;
  };
  if (doc.mode === "infinite") {
    return (lesson) => {
      const infiniteBoard = keepDrawn(lesson.infiniteBoard, null);
      return infiniteBoard === lesson.infiniteBoard ? lesson : { ...lesson, infiniteBoard };
    };
  }
  return (lesson) => {
    const pages = lesson.pages.map((p) => (p.id === page.id ? keepDrawn(p, p) : p));
    return pages.some((p, k) => p !== lesson.pages[k]) ? { ...lesson, pages } : lesson;
  };
}

/** `patch` of `block`, with the block's drawn box when the patch changes what is drawn. */
export function withDrawnBox(block: BeautifiedItem, patch: Partial<BeautifiedItem>, sheet: Sheet | null): Partial<BeautifiedItem> {
  if (!SHAPING.some((key) => key in patch)) return patch;
  return { ...patch, ...drawnBlockBox({ ...block, ...patch }, sheet) };
}
