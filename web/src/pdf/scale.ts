// How large a PDF page is drawn, and how large it becomes in the notebook.

const MAX_SIDE_PX = 4096;
const MAX_AREA_PX = 16_000_000;
const MAX_SCALE = 1.5;
/** Board units per PDF point of an imported page. */
export const PAGE_SIZE_FACTOR = 1.2;

/** Raster pixels per PDF point for a page of w by h points. */
export function rasterScale(w: number, h: number): number {
  return Math.min(MAX_SCALE, MAX_SIDE_PX / Math.max(w, h), Math.sqrt(MAX_AREA_PX / Math.max(1, w * h)));
}
