// Messages between the board and its tile worker.
import type { Shape, Stroke } from "../document/types";
import type { Locale } from "../base/uiSettings";

/** An element the worker has seen (its handle) or a new one with the handle it goes by from now on. */
export type WireElement<T> = number | { handle: number; item: T };

export type TileCell = [i: number, j: number, scale: number, fx: number, fy: number];

export type TileWorkerRequest =
  | {
      type: "page";
      gen: number;
      page: { width: number; height: number; paper: string };
      shapes: WireElement<Shape>[];
      strokes: WireElement<Stroke>[];
      hidden: string[];
      locale: Locale;
    }
  /** Replaces the worker's queue: tiles to draw, most wanted first. */
  | { type: "want"; gen: number; cells: TileCell[] };

export type TileWorkerReply =
  | { type: "tile"; gen: number; i: number; j: number; scale: number; fx: number; fy: number; bitmap: ImageBitmap }
  | { type: "unsupported" };
