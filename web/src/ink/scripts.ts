// Whether the ink bears out a power the recogniser read. A recogniser may
// read the peak of a capital A, or a stray tick above the line, as a caret:
// "TOAN" comes back as "TO^AN". A script is written raised off the line of
// the letters it belongs to; letters after a caret that stand on that same
// line are part of the word, and the caret between them is dropped.
import type { Stroke } from "../document/types";
import { STROKE_STRIDE } from "./geometry";

export interface InkRows {
  /** Page y of the highest ink. */
  top: number;
  /** Page y of the lowest ink. */
  bottom: number;
}

/** The highest and lowest ink between two page x positions, or null where that slice holds none. */
export function inkRowsBetween(strokes: readonly Stroke[], x0: number, x1: number): InkRows | null {
  let top = Infinity;
  let bottom = -Infinity;
  const take = (y: number) => {
    if (y < top) top = y;
    if (y > bottom) bottom = y;
  };
  for (const { points } of strokes) {
    const n = Math.floor(points.length / STROKE_STRIDE);
    for (let i = 0; i < n; i++) {
      const ax = points[i * STROKE_STRIDE];
      const ay = points[i * STROKE_STRIDE + 1];
      if (i === n - 1) {
        // A lone point is a dot; the last point of a line was met with its segment.
        if (n === 1 && ax >= x0 && ax <= x1) take(ay);
        break;
      }
      const bx = points[(i + 1) * STROKE_STRIDE];
      const by = points[(i + 1) * STROKE_STRIDE + 1];
      const lo = Math.max(x0, Math.min(ax, bx));
      const hi = Math.min(x1, Math.max(ax, bx));
      if (lo > hi) continue;
      if (ax === bx) {
        take(ay);
        take(by);
        continue;
      }
      // The segment clipped to the slice: its y at both cut ends.
      take(ay + ((by - ay) * (lo - ax)) / (bx - ax));
      take(ay + ((by - ay) * (hi - ax)) / (bx - ax));
    }
  }
  return bottom === -Infinity ? null : { top, bottom };
}

function inkLeftRight(strokes: readonly Stroke[]): [number, number] | null {
  let left = Infinity;
  let right = -Infinity;
  for (const { points } of strokes) {
    for (let i = 0; i + 1 < points.length; i += STROKE_STRIDE) {
      left = Math.min(left, points[i]);
      right = Math.max(right, points[i]);
    }
  }
  return right >= left ? [left, right] : null;
}

// Letters, a caret, letters: the only reading of a power that the ink is asked
// about. A digit or a bracket after a caret is the teacher's own notation.
const LETTERS_CARET_LETTERS = /(\p{L}+)[ \t]*\^[ \t]*(\p{L}+)/gu;

/**
 * The recognised text without the carets whose letters the ink writes on the
 * line of the letters before them. Each character of a one-line text is
 * taken to fill an equal share of the ink's width; the middle half of a run's
 * share is where its ink is looked for. A script is raised when its lowest ink
 * stands above the middle of the letters before the caret.
 */
export function withoutUnwrittenCarets(text: string, strokes: readonly Stroke[]): string {
  if (!text.includes("^") || text.includes("\n")) return text;
  const across = inkLeftRight(strokes);
  if (!across) return text;
  const chars = [...text].length;
  const at = (cell: number) => across[0] + ((across[1] - across[0]) * cell) / chars;
  const cellOf = (offset: number) => [...text.slice(0, offset)].length;
  const rowsOfRun = (start: number, length: number) => inkRowsBetween(strokes, at(start + 0.25), at(start + length - 0.25));
  return text.replace(LETTERS_CARET_LETTERS, (whole: string, base: string, script: string, offset: number) => {
    const baseRows = rowsOfRun(cellOf(offset), [...base].length);
    const scriptRows = rowsOfRun(cellOf(offset + whole.length - script.length), [...script].length);
    if (!baseRows || !scriptRows) return whole;
    const raised = scriptRows.bottom < (baseRows.top + baseRows.bottom) / 2;
    return raised ? whole : base + script;
  });
}
