// The arithmetic of the page pictures, apart from any canvas: word wrapping,
// where a formula's picture goes, the study sheet's paging and the size of
// the handwriting picture.
import type { Page, Stroke } from "../document/types";

export type Measure = (text: string) => number;
export type Size = { width: number; height: number };

/** Where the board's block shows its content: inside its padding (4 by 8) and its border (1), widgets.css. */
const BLOCK_INSET = { x: 9, y: 5 };
/** The padding of a formula picture's div around its MathML (formulaSvg). */
const PICTURE_PAD = { x: 2, y: 4 };

/**
 * Where a picture of `picture`'s size goes to show its formula as the board
 * does in `box`: its MathML over the block's content, as large as that
 * content is, whole (the faces differ, so one of its sides may fall short).
 */
export function formulaPlace(at: { x: number; y: number }, box: Size, picture: Size): Size & { x: number; y: number } {
  const room = { width: box.width - 2 * BLOCK_INSET.x, height: box.height - 2 * BLOCK_INSET.y };
  const inner = { width: picture.width - 2 * PICTURE_PAD.x, height: picture.height - 2 * PICTURE_PAD.y };
  if (room.width <= 0 || room.height <= 0 || inner.width <= 0 || inner.height <= 0) return { ...at, ...picture };
  const k = Math.min(room.width / inner.width, room.height / inner.height);
  return {
    x: at.x + BLOCK_INSET.x - PICTURE_PAD.x * k,
    y: at.y + BLOCK_INSET.y + (room.height - inner.height * k) / 2 - PICTURE_PAD.y * k,
    width: picture.width * k,
    height: picture.height * k,
  };
}

/** Breaks at white space, before the word that would make a line wider than `maxWidth`; a lone long word keeps its line. */
export function wrapWords(text: string, maxWidth: number, measure: Measure): string[] {
  const words = text.split(/\s+/).filter((w) => w.length > 0);
  const lines: string[] = [];
  let line = "";
  for (const word of words) {
    const next = line ? `${line} ${word}` : word;
    if (line && measure(next) > maxWidth) {
      lines.push(line);
      line = word;
    } else {
      line = next;
    }
  }
  if (line) lines.push(line);
  return lines;
}

export const SLIDE_PARAGRAPH_CAP = 14;
export const SLIDE_WRAP = 640;

/** Slide paragraphs as bulleted lines, 28 units apart from y = 118. */
export function slideLines(paragraphs: readonly string[], measure: Measure): { text: string; y: number }[] {
  const out: { text: string; y: number }[] = [];
  for (const paragraph of paragraphs.slice(0, SLIDE_PARAGRAPH_CAP)) {
    for (const text of wrapWords(`• ${paragraph}`, SLIDE_WRAP, measure)) out.push({ text, y: 118 + 28 * out.length });
  }
  return out;
}

export const SHEET_WIDTH = 1240;
export const SHEET_HEIGHT = 1754;
export const SHEET_EMPTY = "Sổ chưa có chữ đẹp hoặc ghi chú gõ để tóm tắt.";
const SHEET_X = 80;
const SHEET_TOP = 200;
const SHEET_BOTTOM = 1674;
const SHEET_WRAP = 1080;
const SHEET_LINE = 36;
const SHEET_GAP = 8;

/** What a study sheet lists, page by page: recognised items first, then typed text boxes. */
export function studyEntries(pages: readonly Page[], plain: (latex: string) => string): string[] {
  const entries: string[] = [];
  for (const page of pages) {
    for (const item of page.beautifiedItems) {
      entries.push(item.isFormula ? `Công thức: ${plain(item.latex ?? item.text)}` : item.text);
    }
    for (const box of page.texts) entries.push(box.text);
  }
  return entries;
}

export interface SheetLine {
  text: string;
  x: number;
  y: number;
}

/** Lines of each sheet; an entry never splits across sheets, one taller than a sheet runs past its bottom. */
export function layoutStudySheets(entries: readonly string[], measure: Measure): SheetLine[][] {
  const numbered = entries.length === 0 ? [SHEET_EMPTY] : entries.map((e, i) => `${i + 1}. ${e}`);
  const sheets: SheetLine[][] = [];
  let sheet: SheetLine[] = [];
  let y = SHEET_TOP;
  for (const entry of numbered) {
    const lines = wrapWords(entry, SHEET_WRAP, measure);
    if (y + lines.length * SHEET_LINE > SHEET_BOTTOM && sheet.length > 0) {
      sheets.push(sheet);
      sheet = [];
      y = SHEET_TOP;
    }
    for (const text of lines) {
      sheet.push({ text, x: SHEET_X, y });
      y += SHEET_LINE;
    }
    y += SHEET_GAP;
  }
  sheets.push(sheet);
  return sheets;
}

export const RECOGNITION_PAD = 36;

/** Scale and canvas size of the handwriting picture for a strokes box: small writing is enlarged, large writing fitted. */
export function recognitionLayout(box: { width: number; height: number }): { scale: number; width: number; height: number } {
  const n = box.height < 110 ? Math.min(3.5, Math.max(2, 110 / box.height)) : 2;
  const w = box.width + 2 * RECOGNITION_PAD;
  const h = box.height + 2 * RECOGNITION_PAD;
  const scale = Math.min(n, 2200 / w, 1500 / h);
  return { scale, width: Math.round(Math.max(240, w * scale)), height: Math.round(Math.max(140, h * scale)) };
}

/** Every stroke goes to recognition as a black pen line of moderate width, whatever it was drawn with. */
export function recognitionStroke(stroke: Stroke): Stroke {
  return { ...stroke, tool: "pen", color: "#000000", width: Math.min(7, Math.max(3.2, stroke.width)) };
}
