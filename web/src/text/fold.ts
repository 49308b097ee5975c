/**
 * Folds text for accent-insensitive matching: canonical decomposition, all
 * combining marks removed, đ/Đ (which do not decompose) mapped to d/D, then
 * lower case. "Bút dạ quang" and "but da quang" fold alike.
 */
export function foldText(text: string): string {
  return text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/đ/g, "d")
    .replace(/Đ/g, "D")
    .toLowerCase();
}
