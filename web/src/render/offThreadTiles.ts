// The board's side of the tile worker: keeps the worker's copy of the page in
// step (sending only the elements it has not seen), tells it which tiles are
// wanted, and hands back the pictures it draws.
import type { Page, Shape, Stroke } from "../document/types";
import type { ContentOptions } from "./content";
import type { OverviewPlan } from "./tilePaint";
import { chainWorkers } from "./tileChain";
import { overviewColumns, packedBuffers, packStrokes, stripeOfCell, type TileCell, type TileWorkerReply, type TileWorkerRequest, type WireElement } from "./tileWire";

/** Messages kept for tile workers not started yet. */
const HELD_MESSAGES = 64;

/** Numbers of points packed into one message while a page goes over. */
const SLICE_POINTS = 30_000;
/**
 * Milliseconds a frame spends sending a page's strokes past its first
 * message: packing and copying them costs the page's thread, and a dense
 * page sent in a few large slices held each of its first frames for tens
 * of milliseconds.
 */
const SEND_MS = 3;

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

/** Tasks `soon` has posted a message for, first in first out. */
const soonTasks: (() => void)[] = [];
let soonChannel: MessageChannel | null = null;

/**
 * Runs a task after the ones waiting, by a message to the page itself: a
 * timer would wait at least 4 ms once nested, and a page the engine thinks
 * out of sight has its timers held back for up to a second. One channel
 * serves every task, a message each: a channel made and closed per task
 * cost a dense page's sending tasks milliseconds each, and garbage.
 */
function soon(task: () => void): void {
  if (soonChannel === null) {
    soonChannel = new MessageChannel();
    soonChannel.port1.onmessage = () => soonTasks.shift()?.();
  }
  soonTasks.push(task);
  soonChannel.port2.postMessage(null);
}

export class OffThreadTiles {
  private gen = 0;
  private handles = new WeakMap<object, number>();
  private nextHandle = 1;
  private known = new Set<number>();
  private lastWant = "";
  private failed = false;
  /**
   * A sync whose strokes are still being looked through and sent: those
   * before `next` have their handle in the page's message and, if new to
   * the worker, have gone over.
   */
  private pending: { strokes: readonly Stroke[]; next: number; listed: Set<number>; message: TileWorkerRequest & { type: "page" } } | null = null;
  /** Points of new strokes the last `send` sent. */
  private freshSent = 0;
  /** Called with each picture drawn for the page of the latest sync. */
  onTile: ((tile: DrawnTile) => void) | null = null;
  /** Called with the overview drawn for the page of the latest sync. */
  onOverview: ((bitmap: ImageBitmap) => void) | null = null;
  /** Called once every worker has made the outlines of the page of the latest sync. */
  onWarm: (() => void) | null = null;
  /** Called whenever a worker says it is busy with the page of the latest sync: it is slow, not stuck. */
  onProgress: (() => void) | null = null;

  /** Whether a task sending the pending strokes between frames is on its way. */
  private pumping = false;

  constructor(
    private readonly port: TilePort,
    private readonly now: () => number = () => performance.now(),
    /**
     * Runs a task soon, outside the frames: a dense page's strokes go over
     * in short tasks between them too, as a software canvas's frames come
     * hundreds of milliseconds apart and a slice or two a frame made the
     * workers wait seconds for the page. Null: only frames send them.
     */
    private readonly later: ((task: () => void) => void) | null = soon,
  ) {
    port.onReply = (reply) => {
      if (reply.type === "unsupported") this.failed = true;
      else if (reply.type === "warm" || reply.type === "progress") {
        if (reply.gen === this.gen) (reply.type === "warm" ? this.onWarm : this.onProgress)?.();
      } else if (reply.gen !== this.gen) reply.bitmap.close();
      else if (reply.type === "overview") this.onOverview?.(reply.bitmap);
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

  /** Runs a task between frames where this side has tasks of its own there; returns whether it will. */
  runLater(task: () => void): boolean {
    if (this.later === null) return false;
    this.later(task);
    return true;
  }

  /** Whether the page's strokes also go over in tasks between frames, so frames need not send them. */
  get sendsBetweenFrames(): boolean {
    return this.later !== null;
  }

  /** Whether the worker holds the page of the latest sync. */
  get ready(): boolean {
    return !this.failed && this.pending === null;
  }

  /**
   * Gives the worker the page; pictures of earlier versions still on their
   * way are dropped. Strokes new to the worker go over by `send`, a few
   * slices per frame. Returns whether they are more than one slice: a page
   * the workers need a while to get to know.
   */
  sync(page: Page, options: ContentOptions): boolean {
    this.gen += 1;
    this.lastWant = "";
    const listed = new Set<number>();
    const shapes: WireElement<Shape>[] = page.shapes.map((item) => {
      const h = this.handle(item);
      listed.add(h);
      return this.known.has(h) ? h : { handle: h, item };
    });
    this.pending = {
      strokes: page.strokes,
      next: 0,
      listed,
      message: {
        type: "page",
        gen: this.gen,
        page: { width: page.width, height: page.height, paper: page.paper },
        shapes,
        strokes: new Int32Array(page.strokes.length),
        hidden: [...options.hidden],
        locale: options.locale,
      },
    };
    const sentAtOnce = this.send();
    this.pump();
    return !sentAtOnce || this.freshSent > SLICE_POINTS;
  }

  private handle(item: object): number {
    let h = this.handles.get(item);
    if (h === undefined) this.handles.set(item, (h = this.nextHandle++));
    return h;
  }

  /** Sends the pending strokes a slice at a time in tasks of their own until they are all there. */
  private pump(): void {
    if (this.pumping || this.pending === null || this.later === null) return;
    this.pumping = true;
    this.later(() => {
      this.pumping = false;
      if (this.pending !== null && !this.send()) this.pump();
    });
  }

  /**
   * Looks through the page's next strokes and sends those new to the
   * worker, a slice at a time, and the page once they are all there, for
   * about `ms` milliseconds: a frame that draws nothing else may give them
   * its whole slice. The strokes are looked through only as they are sent:
   * naming every one of a dense page in the sync held the first frame of
   * the page for a long while. Returns true when the worker has it.
   */
  send(ms = SEND_MS): boolean {
    const p = this.pending;
    if (!p) return true;
    const start = this.now();
    const order = p.message.strokes;
    this.freshSent = 0;
    do {
      const slice: Stroke[] = [];
      const handles: number[] = [];
      for (let points = 0; p.next < p.strokes.length && points < SLICE_POINTS; p.next++) {
        const item = p.strokes[p.next];
        const h = this.handle(item);
        order[p.next] = h;
        if (!this.known.has(h) && !p.listed.has(h)) {
          slice.push(item);
          handles.push(h);
          points += item.points.length;
          this.freshSent += item.points.length;
        }
        p.listed.add(h);
      }
      if (slice.length > 0) this.port.post({ type: "strokes", gen: this.gen, fresh: packStrokes(slice, handles) });
      for (const h of handles) this.known.add(h);
    } while (p.next < p.strokes.length && this.now() - start < ms);
    if (p.next < p.strokes.length) return false;
    this.port.post(p.message);
    // The worker keeps only what the page lists.
    this.known = p.listed;
    this.pending = null;
    return true;
  }

  /** Pictures on their way stop counting: the cached ones changed under them. */
  drop(): void {
    this.gen += 1;
    this.lastWant = "";
    this.pending = null;
  }

  /** Asks for the overview of the page the worker holds, drawn while it has no tile to draw. */
  overview(plan: OverviewPlan): void {
    this.port.post({ type: "overview", gen: this.gen, plan });
  }

  /** Replaces the worker's queue with these tiles, most wanted first. */
  want(cells: TileCell[]): void {
    const key = cells.join(";");
    if (key === this.lastWant) return;
    this.lastWant = key;
    this.port.post({ type: "want", gen: this.gen, cells });
  }
}

/**
 * A port to a few tile workers, or null where workers cannot draw. Each
 * holds the page; a tile always goes to the same one, the one whose stripe
 * of the page holds it, so each knows which of its tiles are on their way
 * and makes the outlines of its stripe alone. The workers start when the first tile is
 * wanted or the first ink goes over: a page shown only empty, or not at all
 * (the home screen's board behind it), keeps none, and the messages until
 * then wait here in order.
 */
export function startTileWorkers(count: number): TilePort | null {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined" || typeof createImageBitmap === "undefined") return null;
  let workers: Worker[] | null = null;
  let waiting: TileWorkerRequest[] = [];
  /** Workers warm for each page, counted until all are. */
  const warm = new Map<number, number>();
  /** Width of the page the workers were last given, which the stripes divide. */
  let pageWidth = 1;
  /**
   * The board's latest request for the overview: the first worker puts the
   * workers' shares together, and an overview drawn for an earlier request is
   * dropped, as the board now waits for another.
   */
  let asked = 0;
  const start = (): Worker[] => {
    const started: Worker[] = [];
    try {
      for (let k = 0; k < count; k++) started.push(new Worker(new URL("./tileWorker.ts", import.meta.url), { type: "module" }));
    } catch {
      for (const w of started) w.terminate();
      started.length = 0;
    }
    started.forEach((w) => {
      w.onmessage = (event: MessageEvent<TileWorkerReply>) => {
        const reply = event.data;
        if (reply.type === "overview" && reply.ask !== asked) {
          reply.bitmap.close();
          return;
        }
        if (reply.type !== "warm") {
          port.onReply?.(reply);
          return;
        }
        const n = (warm.get(reply.gen) ?? 0) + 1;
        for (const gen of warm.keys()) if (gen < reply.gen) warm.delete(gen);
        warm.set(reply.gen, n);
        if (n === started.length) port.onReply?.(reply);
      };
      w.onerror = () => port.onFailure?.();
    });
    if (started.length === 0) port.onFailure?.();
    chainWorkers(started);
    return started;
  };
  /** Slices of strokes sent so far: each goes to the first worker, which passes a copy on. */
  let slices = 0;
  const deliver = (message: TileWorkerRequest, to: Worker[]) => {
    if (message.type === "strokes") {
      slices += 1;
      to[0]?.postMessage(message, packedBuffers(message.fresh));
      return;
    }
    if (message.type === "page") {
      pageWidth = message.page.width > 0 ? message.page.width : 1;
      to.forEach((w, k) => w.postMessage({ ...message, stripe: [k, to.length], after: slices }));
      return;
    }
    // Each worker draws the overview's columns over its stripe, in the gaps between its tiles.
    if (message.type === "overview") {
      asked += 1;
      const columns = overviewColumns(message.plan, pageWidth, to.length);
      to.forEach((w, k) => w.postMessage({ ...message, columns: columns[k], ask: asked, join: k === 0 ? columns : undefined }));
      return;
    }
    to.forEach((w, k) => {
      const cells = message.cells.filter((cell) => stripeOfCell(cell, pageWidth, to.length) === k);
      w.postMessage({ ...message, cells });
    });
  };
  const port: TilePort = {
    post(message) {
      if (workers === null) {
        if (message.type === "want" && message.cells.length === 0) return;
        // A page edited often before any tile is wanted starts them too, so the queue stays short.
        // So does ink going over: they start up while the rest of the page follows.
        if (message.type !== "want" && message.type !== "strokes" && waiting.length < HELD_MESSAGES) {
          waiting.push(message);
          return;
        }
        workers = start();
        for (const held of waiting) deliver(held, workers);
        waiting = [];
      }
      deliver(message, workers);
    },
    onReply: null,
    onFailure: null,
  };
  return port;
}
