// What the buttons and the editor of a beautified block change, apart from the view.
import type { BeautifiedItem } from "../document/types";
import { latexFromPlain, shownLatex } from "../text/formula";

export { BLOCK_MIN_WIDTH } from "../board/blockSize";
export { shownLatex } from "../text/formula";

export const OFFERED_CANDIDATES = 3;

export const FONT_STYLES: readonly { style: BeautifiedItem["fontStyle"]; label: string }[] = [
  { style: "print", label: "Chữ in" },
  { style: "patrick", label: "Viết tay đẹp" },
  { style: "pangolin", label: "Chữ phấn" },
];


/**
 * Switches between formula and text. The LaTeX stays when the formula is
 * turned off, so turning it on again shows the same formula.
 */
export function toggledFormula(block: BeautifiedItem): Partial<BeautifiedItem> {
  return block.isFormula ? { isFormula: false } : { isFormula: true, latex: shownLatex(block) };
}

/** The alternatives worth a button: none when recognition had only one reading. */
export const offeredCandidates = (block: BeautifiedItem): string[] =>
  block.candidates.length > 1 ? block.candidates.slice(0, OFFERED_CANDIDATES) : [];

export function chosenCandidate(block: BeautifiedItem, candidate: string): Partial<BeautifiedItem> {
  return block.isFormula ? { text: candidate, latex: latexFromPlain(candidate) } : { text: candidate };
}

/** What the editor opens with: the LaTeX of a formula, else the text. */
export const editSource = (block: BeautifiedItem): string => (block.isFormula ? (block.latex ?? block.text) : block.text);

/** An edit of a formula is its LaTeX and its text at once. */
export function edited(block: BeautifiedItem, value: string): Partial<BeautifiedItem> {
  return block.isFormula ? { text: value, latex: value } : { text: value };
}

/** The editor's font: smaller than the block's, within what stays readable. */
export const editorFontSize = (fontSize: number): number => Math.min(24, Math.max(14, fontSize * 0.75));
