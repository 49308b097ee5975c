import { describe, expect, it } from "vitest";
import { recordingContext } from "./recording";
import { TILE } from "./tilePaint";
import { ViewMosaic } from "./viewMosaic";

const W = 1280;
const H = 800;
/** The cells a 1280 × 800 view shows when it sits a part of a tile off the grid. */
const COLS = 6;
const ROWS = 5;

describe("the picture of the view", () => {
  it.each([
    [1, 0],
    [-1, 0],
    [0, 1],
    [0, -1],
    [1, 1],
    [-1, -1],
    [1, -1],
    [-1, 1],
  ])("keeps every cell of a view moving %i, %i a cell at a time, and is laid out again only after three cells crossed", (di, dj) => {
    const mosaic = new ViewMosaic((width, height) => {
      const r = recordingContext({ width, height });
      return { canvas: r.ctx.canvas, ctx: r.ctx };
    });
    const tile = { width: TILE, height: TILE } as unknown as CanvasImageSource;
    /** Steps at which every cell in view had to be copied again. */
    const layouts: number[] = [];
    for (let step = 0; step <= 15; step++) {
      const i0 = 40 + di * step;
      const j0 = 40 + dj * step;
      const i1 = i0 + COLS - 1;
      const j1 = j0 + ROWS - 1;
      mosaic.begin(2, 0, 0, i0, i1, j0, j1, W, H);
      let puts = 0;
      for (let j = j0; j <= j1; j++) {
        for (let i = i0; i <= i1; i++) {
          if (mosaic.knows(i, j)) continue;
          mosaic.put(i, j, tile);
          puts += 1;
        }
      }
      expect(mosaic.knowsAll(2, i0, i1, j0, j1, W, H), `step ${step}`).toBe(true);
      if (step > 0 && puts === COLS * ROWS) layouts.push(step);
    }
    // Laid out with both spare cells ahead of the view, it crosses three
    // before it leaves the picture; with one on each side, two.
    expect(layouts.length).toBeGreaterThan(1);
    for (let k = 1; k < layouts.length; k++) expect(layouts[k] - layouts[k - 1], `layouts at ${layouts.join(" ")}`).toBe(3);
  });
});
