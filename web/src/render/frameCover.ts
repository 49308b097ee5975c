// Whether a frame of the tiles will paint every pixel of the view opaque, so
// that the desk, the sheet and its shadow under it need not be drawn: on a
// software canvas they cost a few milliseconds of every frame, all painted
// over.
import type { Page } from "../document/types";
import type { Tile } from "./tileCache";
import { frameGrid, pageReachesPast, type TileFrame } from "./tileGrid";
import { TILE } from "./tilePaint";
import type { ViewMosaic } from "./viewMosaic";

/**
 * Whether a frame of a moving zoom that the page fills paints every pixel
 * in view opaque: no tile is held at its scale, so each cell is a stretched
 * tile of another scale (on whole-pixel corners, meeting its neighbours),
 * the overview, or the cell's paper and ink drawn straight. The page reaches
 * past the frame by the widest a stretched picture's smoothing spreads its
 * edge, and a pixel for the rounding of its corners. `overviewScale` is the
 * overview's scale, null when there is none.
 */
export function zoomFrameCovers(frame: TileFrame, page: Page, tiles: Iterable<Tile>, overviewScale: number | null): boolean {
  let stretch = overviewScale !== null ? frame.scale / overviewScale : 1;
  for (const tile of tiles) {
    if (tile.scale === frame.scale) return false;
    stretch = Math.max(stretch, frame.scale / tile.scale);
  }
  return pageReachesPast(frame, page, 2 + stretch);
}

/**
 * Whether the frame will be the picture of the view alone, every cell in
 * view held, blitted whole: then no tile is blitted shifted off its
 * neighbours, whatever other grids cached tiles have. `heldStill` says the
 * view is on the same pixel grid as the last frame.
 */
export function viewPictureCovers(frame: TileFrame, mosaic: ViewMosaic, heldStill: (fx: number, fy: number) => boolean): boolean {
  const { bx, by, rx, ry, fx, fy, i0, i1, j0, j1 } = frameGrid(frame);
  let sx = 0;
  let sy = 0;
  if (mosaic.fx !== fx || mosaic.fy !== fy) {
    // A view held still on another grid has its tiles drawn again.
    if (heldStill(fx, fy)) return false;
    sx = Math.round(rx - mosaic.fx);
    sy = Math.round(ry - mosaic.fy);
  }
  if (bx + i0 * TILE + sx > 0 || by + j0 * TILE + sy > 0) return false;
  if (bx + (i1 + 1) * TILE + sx < frame.width || by + (j1 + 1) * TILE + sy < frame.height) return false;
  return mosaic.knowsAll(frame.scale, i0, i1, j0, j1, frame.width, frame.height);
}
