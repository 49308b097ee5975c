// The board's side of the tile worker: keeps the worker's copy of the page in
// step (sending only the elements it has not seen), tells it which tiles are
// wanted, and hands back the pictures it draws.
import type { Page } from "../document/types";
import type { ContentOptions } from "./content";
import type { TileCell, TileWorkerReply, TileWorkerRequest, WireElement } from "./tileWire";

export interface DrawnTile {
  i: number;
  j: number;
  scale: number;
  fx: number;
  fy: number;
  bitmap: ImageBitmap;
}

export interface TilePort {
  post(message: TileWorkerRequest): void;
  /** Set by the client. */
  onReply: ((reply: TileWorkerReply) => void) | null;
  /** Set by the client; called when the worker cannot draw. */
  onFailure: (() => void) | null;
}

export class OffThreadTiles {
  private gen = 0;
  private handles = new WeakMap<object, number>();
  private nextHandle = 1;
  private known = new Set<number>();
  private lastWant = "";
  private failed = false;
  /** Called with each picture drawn for the page of the latest sync. */
  onTile: ((tile: DrawnTile) => void) | null = null;

  constructor(private readonly port: TilePort) {
    port.onReply = (reply) => {
      if (reply.type === "unsupported") this.failed = true;
      else if (reply.gen !== this.gen) reply.bitmap.close();
      else this.onTile?.(reply);
    };
    port.onFailure = () => {
      this.failed = true;
    };
  }

  /** Whether tiles can be drawn by the worker. */
  get usable(): boolean {
    return !this.failed;
  }

  /** Gives the worker the page; pictures of earlier versions still on their way are dropped. */
  sync(page: Page, options: ContentOptions): void {
    this.gen += 1;
    this.lastWant = "";
    const known = new Set<number>();
    const wire = <T extends object>(list: readonly T[]): WireElement<T>[] =>
      list.map((item) => {
        let handle = this.handles.get(item);
        if (handle === undefined) this.handles.set(item, (handle = this.nextHandle++));
        const seen = this.known.has(handle);
        known.add(handle);
        return seen ? handle : { handle, item };
      });
    const shapes = wire(page.shapes);
    const strokes = wire(page.strokes);
    this.known = known;
    this.port.post({
      type: "page",
      gen: this.gen,
      page: { width: page.width, height: page.height, paper: page.paper },
      shapes,
      strokes,
      hidden: [...options.hidden],
      locale: options.locale,
    });
  }

  /** Pictures on their way stop counting: the cached ones changed under them. */
  drop(): void {
    this.gen += 1;
    this.lastWant = "";
  }

  /** Replaces the worker's queue with these tiles, most wanted first. */
  want(cells: TileCell[]): void {
    const key = cells.join(";");
    if (key === this.lastWant) return;
    this.lastWant = key;
    this.port.post({ type: "want", gen: this.gen, cells });
  }
}

/** A port to a fresh tile worker, or null where workers cannot draw. */
export function startTileWorker(): TilePort | null {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined" || typeof createImageBitmap === "undefined") return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL("./tileWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  const port: TilePort = {
    post: (message) => worker.postMessage(message),
    onReply: null,
    onFailure: null,
  };
  worker.onmessage = (event: MessageEvent<TileWorkerReply>) => port.onReply?.(event.data);
  worker.onerror = () => port.onFailure?.();
  return port;
}
