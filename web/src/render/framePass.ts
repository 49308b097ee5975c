// One frame of the tiles as `InkTiles.draw` takes it step by step: how the
// view moved since the last frame, and what each step found and did.
import { frameGrid, type Cell, type TileFrame } from "./tileGrid";
import type { TileBlit, ViewMosaic } from "./viewMosaic";

/** One frame of `draw` as its steps hand it on: what it found and what it has done so far. */
export interface FramePass {
  frame: TileFrame;
  grid: ReturnType<typeof frameGrid>;
  /** When the frame began, for its budget. */
  start: number;
  /** The view held still long enough that every cell must be exact. */
  exactOnly: boolean;
  zooming: boolean;
  /** The view keeps its scale and pixel grid since the last frame. */
  steady: boolean;
  moveX: number;
  moveY: number;
  /** Every cell without a tile waits for the workers' picture. */
  leaveToWorkers: boolean;
  /** The picture of the view, when this frame uses it, whether the cells in view changed, and its shift off the frame's grid. */
  mosaic: ViewMosaic | null;
  entered: boolean;
  msx: number;
  msy: number;
  /** Cells left for stand-ins, and those of them awaited from the workers. */
  missing: Cell[];
  awaited: Set<string>;
  /** Tiles to blit after the picture of the view, and whether their shifts differ from its. */
  blits: TileBlit[];
  mixed: boolean;
  /** Cells shown off the frame's pixel grid. */
  offGrid: number;
}

/** How a frame's view moved since the last frame. */
export interface Motion {
  zooming: boolean;
  steady: boolean;
  moveX: number;
  moveY: number;
}

/** The view as the last frame left it. */
export class ViewMotion {
  scale = NaN;
  fx = NaN;
  fy = NaN;
  private ox = NaN;
  private oy = NaN;

  /** How the view of a frame on grid phase (fx, fy) moved since the last frame, which it becomes. */
  follow(frame: TileFrame, fx: number, fy: number, exactOnly: boolean): Motion {
    const zooming = !exactOnly && frame.scale !== this.scale;
    // Tiles off the grid are drawn again only once the view holds its grid,
    // not on every frame of a sub-pixel pan.
    const steady = exactOnly || (frame.scale === this.scale && fx === this.fx && fy === this.fy);
    const moveX = zooming ? 0 : frame.ox - this.ox;
    const moveY = zooming ? 0 : frame.oy - this.oy;
    this.ox = frame.ox;
    this.oy = frame.oy;
    this.scale = frame.scale;
    this.fx = fx;
    this.fy = fy;
    return { zooming, steady, moveX, moveY };
  }
}

/** A frame's pass before its first step. */
export function newFramePass(frame: TileFrame, grid: FramePass["grid"], start: number, exactOnly: boolean, motion: Motion, leaveToWorkers: boolean, mosaic: ViewMosaic | null): FramePass {
  return {
    frame,
    grid,
    start,
    exactOnly,
    ...motion,
    leaveToWorkers,
    mosaic,
    entered: false,
    msx: 0,
    msy: 0,
    missing: [],
    awaited: new Set(),
    blits: [],
    mixed: false,
    offGrid: 0,
  };
}
