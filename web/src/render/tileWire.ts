// Messages between the board and its tile worker.
import type { Shape, Stroke } from "../document/types";
import type { Locale } from "../base/uiSettings";
import { TILE, type OverviewPlan } from "./tilePaint";
import type { Rect } from "./content";

/** An element the worker has seen (its handle) or a new one with the handle it goes by from now on. */
export type WireElement<T> = number | { handle: number; item: T };

/**
 * Strokes new to the worker, packed so that everything a stroke holds
 * travels in one moved buffer and one string: cloning tens of thousands
 * of small arrays would hold the page's thread for seconds, and WebKit clones
 * even arrays of short strings a string at a time, which made each message
 * of a dense page cost the page's thread tens of milliseconds there.
 */
export interface PackedStrokes {
  handles: Float64Array;
  /** The strokes' ids one after another; `idEnds[k]` is where stroke k's ends. */
  ids: string;
  idEnds: Uint32Array;
  /** Each tool, colour and layer met together once; `styleOf[k]` is stroke k's. */
  styles: [tool: Stroke["tool"], color: string, layer: Stroke["layer"]][];
  styleOf: Uint32Array;
  /** width, then bbox, per stroke. */
  numbers: Float64Array;
  /** Where each stroke's points start in `points`; one more entry ends the last. */
  offsets: Uint32Array;
  points: Float64Array;
}

/**
 * Lays out the numeric parts of `n` strokes holding `total` points in one
 * buffer, the 8-byte ones first so every view is aligned: a message then
 * moves one buffer, and the copy for a second worker is one `slice` rather
 * than a handful of allocations, whose garbage held the page's thread too.
 */
function packedViews(buffer: ArrayBuffer, n: number, total: number) {
  let at = 0;
  const next = <T>(make: (b: ArrayBuffer, offset: number, length: number) => T, length: number, bytes: number): T => {
    const view = make(buffer, at, length);
    at += length * bytes;
    return view;
  };
  const f64 = (b: ArrayBuffer, o: number, l: number) => new Float64Array(b, o, l);
  const u32 = (b: ArrayBuffer, o: number, l: number) => new Uint32Array(b, o, l);
  return {
    handles: next(f64, n, 8),
    numbers: next(f64, n * 5, 8),
    points: next(f64, total, 8),
    offsets: next(u32, n + 1, 4),
    idEnds: next(u32, n, 4),
    styleOf: next(u32, n, 4),
  };
}

function packedBytes(n: number, total: number): number {
  return (n + n * 5 + total) * 8 + (n + 1 + n + n) * 4;
}

export function packStrokes(strokes: readonly Stroke[], handles: readonly number[]): PackedStrokes {
  const n = strokes.length;
  let total = 0;
  for (let k = 0; k < n; k++) total += strokes[k].points.length;
  const views = packedViews(new ArrayBuffer(packedBytes(n, total)), n, total);
  const { offsets, points, numbers, idEnds, styleOf } = views;
  for (let k = 0; k < n; k++) offsets[k + 1] = offsets[k] + strokes[k].points.length;
  views.handles.set(handles);
  const styles: PackedStrokes["styles"] = [];
  const styleIndex = new Map<string, number>();
  const ids: string[] = [];
  let idEnd = 0;
  let last: Stroke | null = null;
  for (let k = 0; k < n; k++) {
    const s = strokes[k];
    points.set(s.points, offsets[k]);
    numbers[k * 5] = s.width;
    for (let b = 0; b < 4; b++) numbers[k * 5 + 1 + b] = s.bbox[b];
    ids.push(s.id);
    idEnd += s.id.length;
    idEnds[k] = idEnd;
    // Neighbouring strokes mostly share their style.
    if (last !== null && last.tool === s.tool && last.color === s.color && last.layer === s.layer) styleOf[k] = styleOf[k - 1];
    else {
      const key = `${s.tool}\u0000${s.color}\u0000${s.layer}`;
      let at = styleIndex.get(key);
      if (at === undefined) {
        at = styles.length;
        styles.push([s.tool, s.color, s.layer]);
        styleIndex.set(key, at);
      }
      styleOf[k] = at;
    }
    last = s;
  }
  return { ...views, ids: ids.join(""), styles };
}

export function copyPacked(p: PackedStrokes): PackedStrokes {
  return { ...p, ...packedViews(p.points.buffer.slice(0) as ArrayBuffer, p.handles.length, p.points.length) };
}

/** The buffer a packed message moves rather than copies: every view of it shares one. */
export function packedBuffers(p: PackedStrokes): ArrayBuffer[] {
  return [p.points.buffer as ArrayBuffer];
}

/**
 * The strokes of a packed message. Their points stay views into the moved
 * buffer: a copy of them as arrays doubled the ink a tile worker holds and
 * left its script heap grown by the garbage of the unpacking. Drawing reads
 * points by index only, so a view draws exactly as an array does.
 */
export function unpackStrokes(packed: PackedStrokes): Map<number, Stroke> {
  const out = new Map<number, Stroke>();
  const n = packed.numbers;
  let idStart = 0;
  packed.handles.forEach((handle, k) => {
    const [tool, color, layer] = packed.styles[packed.styleOf[k]];
    const idEnd = packed.idEnds[k];
    out.set(handle, {
      id: packed.ids.slice(idStart, idEnd),
      tool,
      color,
      width: n[k * 5],
      layer,
      bbox: [n[k * 5 + 1], n[k * 5 + 2], n[k * 5 + 3], n[k * 5 + 4]],
      points: packed.points.subarray(packed.offsets[k], packed.offsets[k + 1]) as unknown as number[],
    });
    idStart = idEnd;
  });
  return out;
}

export type TileCell = [i: number, j: number, scale: number, fx: number, fy: number];

/**
 * The worker that draws a cell. The page is cut into upright stripes, one
 * per worker, and a cell goes to the stripe holding its centre: each worker
 * then makes the outlines of its own stripe only, where handing cells out
 * in turn had every worker make the outline of every stroke of the page.
 */
export function stripeOfCell([i, , scale, fx]: TileCell, pageWidth: number, count: number): number {
  const x = ((i + 0.5) * TILE - fx) / scale;
  return Math.min(count - 1, Math.max(0, Math.floor((x / pageWidth) * count)));
}

/**
 * The page's columns whose strokes a worker outlines ahead: its stripe, and
 * half a tile at scale 1 past each inner border, where its cells reach over.
 */
export function stripeSpan(stripe: number, count: number, pageWidth: number): [x0: number, x1: number] {
  const x0 = stripe === 0 ? -Infinity : (stripe * pageWidth) / count - TILE / 2;
  const x1 = stripe === count - 1 ? Infinity : ((stripe + 1) * pageWidth) / count + TILE / 2;
  return [x0, x1];
}

/**
 * The overview's columns of pixels each worker draws, from the left: split
 * where the stripes meet, so each worker fills only outlines it keeps for its
 * tiles anyway. One worker drawing it all made and dropped an outline for
 * every stroke of the other stripes, which stayed in memory until a full
 * collection.
 */
export function overviewColumns(plan: Pick<OverviewPlan, "rect" | "scale" | "width">, pageWidth: number, count: number): [c0: number, c1: number][] {
  const edge = (k: number) => (k === 0 ? 0 : k === count ? plan.width : Math.min(plan.width, Math.max(0, Math.round(((pageWidth * k) / count - plan.rect[0]) * plan.scale))));
  return Array.from({ length: count }, (_, k) => [edge(k), edge(k + 1)]);
}

/**
 * The part of the page that columns `c0` to `c1` of the overview show, a
 * pixel wider on either side: every stroke meeting it is drawn there, and no
 * other touches those columns. The outer columns reach past the page.
 */
export function overviewColumnRect(plan: Pick<OverviewPlan, "rect" | "scale" | "width">, [c0, c1]: [number, number]): Rect {
  const x0 = c0 <= 0 ? -Infinity : plan.rect[0] + (c0 - 1) / plan.scale;
  const x1 = c1 >= plan.width ? Infinity : plan.rect[0] + (c1 + 1) / plan.scale;
  return [x0, -Infinity, x1, Infinity];
}

export type TileWorkerRequest =
  | {
      type: "page";
      gen: number;
      page: { width: number; height: number; paper: string };
      shapes: WireElement<Shape>[];
      /** Handles of the page's strokes in order; the worker has been sent every one. */
      strokes: Int32Array;
      hidden: string[];
      locale: Locale;
      /** This worker's stripe of the page and the number of stripes; none: the whole page. */
      stripe?: [index: number, count: number];
      /** Slices of strokes sent before this page, which it waits for where they come another way. */
      after?: number;
    }
  /** Strokes the worker keeps for the next page, that of `gen`. */
  | { type: "strokes"; gen: number; fresh: PackedStrokes }
  /** Replaces the worker's queue: tiles to draw, most wanted first. */
  | { type: "want"; gen: number; cells: TileCell[] }
  /**
   * The low-resolution overview of the page, drawn between tiles; with
   * columns, only those of its pixels are asked of this worker. `ask`
   * counts the board's requests; `join`, given to the first worker alone,
   * holds every worker's columns, which it puts together into the overview.
   */
  | { type: "overview"; gen: number; plan: OverviewPlan; columns?: [c0: number, c1: number]; ask?: number; join?: [c0: number, c1: number][] };

export type TileWorkerReply =
  | { type: "tile"; gen: number; i: number; j: number; scale: number; fx: number; fy: number; bitmap: ImageBitmap }
  | { type: "overview"; gen: number; ask?: number; bitmap: ImageBitmap }
  /** The worker has made the outline of every stroke of the page of `gen`: a tile now costs it only its raster. */
  | { type: "warm"; gen: number }
  /**
   * The worker is alive and busy with the page of `gen`: it holds it (sent
   * once it does), or is taking its ink or making its outlines (sent every
   * so often meanwhile). A slow worker is still waited for.
   */
  | { type: "progress"; gen: number }
  | { type: "unsupported" };
