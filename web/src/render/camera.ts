// Page units to CSS pixels: screen = page × zoom + pan. The device pixel
// ratio rides along for the renderer, which multiplies it in.

export interface CameraView {
  zoom: number;
  panX: number;
  panY: number;
  width: number;
  height: number;
  dpr: number;
}

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 6;
const FIT_MARGIN = 24;
const FIT_MAX_ZOOM = 2;

const clampZoom = (z: number) => Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, z));

/**
 * How far to move a span from s0 to s1 of the screen so it lies within 0 to
 * `size`; too long, its end or its start. Less than half a pixel is no move:
 * a span brought flush to an edge reads back a hair off it, and each move
 * redraws the board.
 */
function shift(s0: number, s1: number, size: number, keepEnd: boolean): number {
  if (!(size > 0)) return 0;
  let by = 0;
  if (s1 - s0 > size) by = keepEnd ? size - s1 : -s0;
  else if (s0 < 0) by = -s0;
  else if (s1 > size) by = size - s1;
  return Math.abs(by) < 0.5 ? 0 : by;
}

export class Camera {
  view: CameraView = { zoom: 1, panX: 0, panY: 0, width: 0, height: 0, dpr: 1 };

  resize(width: number, height: number, dpr: number): void {
    this.view = { ...this.view, width, height, dpr };
  }

  toPage(sx: number, sy: number): { x: number; y: number } {
    const v = this.view;
    return { x: (sx - v.panX) / v.zoom, y: (sy - v.panY) / v.zoom };
  }

  toScreen(x: number, y: number): { x: number; y: number } {
    const v = this.view;
    return { x: x * v.zoom + v.panX, y: y * v.zoom + v.panY };
  }

  fit(pageWidth: number, pageHeight: number): void {
    const v = this.view;
    if (!(v.width > 0) || !(v.height > 0)) return;
    const zoom = Math.max(
      MIN_ZOOM,
      Math.min((v.width - 2 * FIT_MARGIN) / pageWidth, (v.height - 2 * FIT_MARGIN) / pageHeight, FIT_MAX_ZOOM),
    );
    this.view = {
      ...v,
      zoom,
      panX: (v.width - pageWidth * zoom) / 2,
      panY: (v.height - pageHeight * zoom) / 2,
    };
  }

  panBy(dx: number, dy: number): void {
    this.view = { ...this.view, panX: this.view.panX + dx, panY: this.view.panY + dy };
  }

  /**
   * Pans as little as it takes to show the page box from (x0, y0) to (x1,
   * y1); a box taller than the view shows its bottom, where typing goes on,
   * and one wider shows its left side. False when it was shown already.
   */
  panToShow(x0: number, y0: number, x1: number, y1: number): boolean {
    const v = this.view;
    const dx = shift(x0 * v.zoom + v.panX, x1 * v.zoom + v.panX, v.width, false);
    const dy = shift(y0 * v.zoom + v.panY, y1 * v.zoom + v.panY, v.height, true);
    if (dx === 0 && dy === 0) return false;
    this.panBy(dx, dy);
    return true;
  }

  zoomAt(factor: number, sx: number, sy: number): void {
    const v = this.view;
    const zoom = clampZoom(v.zoom * factor);
    const a = zoom / v.zoom;
    this.view = { ...v, zoom, panX: sx - (sx - v.panX) * a, panY: sy - (sy - v.panY) * a };
  }
}
