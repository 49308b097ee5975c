/**
 * Folds text for accent-insensitive matching: canonical decomposition, all
 * combining marks removed, đ/Đ (which do not decompose) mapped to d/D, then
 * lower case. "Bút dạ quang" and "but da quang" fold alike.
 */
export function foldText(text: string): string {
  return stripMarks(text).toLowerCase();
}

function stripMarks(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").replace(/đ/g, "d").replace(/Đ/g, "D");
}

/** Text that a plain Latin font can write: accents dropped, anything else outside printable ASCII as "?". */
export function foldAscii(text: string): string {
  return stripMarks(text).replace(/[^\x20-\x7e]/gu, "?");
}
