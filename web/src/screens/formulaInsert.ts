// The formula dialog's arithmetic and tables, apart from its view: the quick
// symbols, where a chip's text lands in the field, and the block it places.
import type { BeautifiedItem, Page } from "../document/types";

export const QUADRATIC_FORMULA = "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}";
export const FORMULA_SIZES = [20, 26, 32, 40] as const;
export const DEFAULT_FORMULA_SIZE = 26;

export const FORMULA_COLORS: readonly { color: string; name: string }[] = [
  { color: "#0f172a", name: "Đen" },
  { color: "#1d4ed8", name: "Xanh dương" },
  { color: "#dc2626", name: "Đỏ" },
  { color: "#15803d", name: "Xanh lá" },
];

export interface FormulaChip {
  label: string;
  text: string;
  tooltip: string;
}

export const FORMULA_CHIPS: readonly FormulaChip[] = [
  { label: "a/b", text: "\\frac{}{}", tooltip: "Phân số" },
  { label: "√x", text: "\\sqrt{}", tooltip: "Căn bậc hai" },
  { label: "xⁿ", text: "^{}", tooltip: "Số mũ" },
  { label: "xₙ", text: "_{}", tooltip: "Chỉ số dưới" },
  { label: "∫", text: "\\int_{a}^{b} ", tooltip: "Tích phân" },
  { label: "∑", text: "\\sum_{i=1}^{n} ", tooltip: "Tổng sigma" },
  { label: "lim", text: "\\lim_{x \\to 0} ", tooltip: "Giới hạn" },
  { label: "v⃗", text: "\\vec{}", tooltip: "Vectơ" },
  { label: "≤", text: "\\le ", tooltip: "Nhỏ hơn hoặc bằng" },
  { label: "≥", text: "\\ge ", tooltip: "Lớn hơn hoặc bằng" },
  { label: "≠", text: "\\ne ", tooltip: "Khác" },
  { label: "±", text: "\\pm ", tooltip: "Cộng trừ" },
  { label: "Δ", text: "\\Delta ", tooltip: "Delta" },
  { label: "α", text: "\\alpha ", tooltip: "Alpha" },
  { label: "β", text: "\\beta ", tooltip: "Beta" },
  { label: "π", text: "\\pi ", tooltip: "Pi" },
  { label: "→", text: "\\rightarrow ", tooltip: "Mũi tên phản ứng / suy ra" },
];

/**
 * The field after a chip replaced the selection (start = end for a bare
 * caret), and where the caret goes: inside the first empty braces the chip
 * brings, else after it.
 */
export function insertChip(value: string, start: number, end: number, text: string): { value: string; caret: number } {
  const from = Math.max(0, Math.min(start, end, value.length));
  const to = Math.min(value.length, Math.max(start, end, from));
  const braces = text.indexOf("{}");
  return {
    value: value.slice(0, from) + text + value.slice(to),
    caret: from + (braces >= 0 ? braces + 1 : text.length),
  };
}

/**
 * Where a typed formula lands on the shown surface, and how big its block
 * is: the size it is `drawn` at when that was measured, else a guess from
 * its length. A formula wider than the guess still starts on the surface.
 */
export function formulaBox(latex: string, size: number, surface: Pick<Page, "width" | "height">, drawn?: { width: number; height: number }) {
  const width = drawn?.width ?? Math.max(160, Math.min(surface.width - 120, Math.round(latex.length * size * 0.55 + 60)));
  const centred = Math.max(48, Math.round((surface.width - width) / 2));
  return {
    x: drawn ? Math.max(0, Math.min(centred, surface.width - width)) : centred,
    y: Math.max(60, Math.round(surface.height * 0.32)),
    width,
    height: drawn?.height ?? Math.round(size * 2.2),
  };
}

/** The block the dialog places: a typed formula has no ink to give back. */
export function typedFormulaBlock(
  id: string,
  latex: string,
  size: number,
  color: string,
  surface: Pick<Page, "width" | "height">,
  drawn?: { width: number; height: number },
): BeautifiedItem {
  return {
    id,
    ...formulaBox(latex, size, surface, drawn),
    text: latex,
    latex,
    isFormula: true,
    fontStyle: "print",
    fontSize: size,
    color,
    candidates: [latex],
    engineUsed: "manual",
    originalStrokes: [],
  };
}
