// The low-resolution overview of the whole page, the stand-in of last resort
// for cells with no tile: built here a slice at a time from what is left of
// each frame's budget, or drawn by a tile worker, which holds the page
// already, and handed over as a picture.
import type { Page, Stroke } from "../document/types";
import type { Ctx2D } from "../paper/draw";
import { drawContentIn, drawInk, type ContentOptions, type PageIndex, type Rect } from "./content";
import { drawStroke, type OutlineCache } from "./draw";
import type { OffThreadTiles } from "./offThreadTiles";
import { giveBack, type CreateSurface } from "./tileCache";
import { clipToCells, containsRect, type Cell, type TileFrame } from "./tileGrid";
import { beginOverview, paintOverviewSlice, planOverview, setOverviewTransform, type OverviewPlan } from "./tilePaint";

/** Elements drawn between looks at the clock while the overview is built here. */
const OVERVIEW_STEP = 200;

interface Overview {
  /** A surface drawn here, or the tile worker's picture (no context until something is painted on it). */
  canvas: { width: number; height: number };
  ctx: Ctx2D | null;
  scale: number;
  rect: Rect;
  /** Next element to draw: shapes first, then strokes; complete when past both. */
  next: number;
  complete: boolean;
}

export class PageOverview {
  private current: Overview | null = null;
  /** The overview the tile worker was asked for, for the page of the latest sync. */
  private asked: OverviewPlan | null = null;

  constructor(
    private readonly createSurface: CreateSurface,
    private readonly outlines: OutlineCache,
  ) {}

  get exists(): boolean {
    return this.current !== null;
  }

  get complete(): boolean {
    return this.current?.complete === true;
  }

  /** The scale it is drawn at, or null without one. */
  get scale(): number | null {
    return this.current?.scale ?? null;
  }

  drop(): void {
    if (this.current) giveBack(this.current);
    this.current = null;
  }

  /** An overview on its way shows the page as it was: the next is asked for afresh. */
  forgetAsked(): void {
    this.asked = null;
  }

  /** Has a tile worker draw it, once per page. */
  ask(index: PageIndex, offThread: OffThreadTiles | null): void {
    if (this.asked !== null) return;
    this.asked = planOverview(index.extent);
    offThread?.overview(this.asked);
  }

  /** Takes the overview the tile worker drew for the page of the latest sync. */
  receive(bitmap: ImageBitmap, page: Page | null): void {
    const plan = this.asked;
    if (!plan || !page || this.current?.complete) {
      bitmap.close();
      return;
    }
    this.drop();
    this.current = { canvas: bitmap, ctx: null, scale: plan.scale, rect: plan.rect, next: page.shapes.length + page.strokes.length, complete: true };
  }

  /** Shows the overview in the cells. */
  draw(ctx: Ctx2D, frame: TileFrame, cells: Cell[]): void {
    const ov = this.current as Overview;
    clipToCells(ctx, frame, cells);
    const k = frame.scale / ov.scale;
    ctx.setTransform(k, 0, 0, k, frame.ox + ov.rect[0] * frame.scale, frame.oy + ov.rect[1] * frame.scale);
    ctx.drawImage(ov.canvas as CanvasImageSource, 0, 0);
    ctx.restore();
  }

  /**
   * Builds the overview here a slice at a time until `spent` says the
   * frame's slice is gone; strokes whose outlines are not made yet are made
   * first, and the slice ends at the first one the budget leaves unmade.
   * Strokes in `painted` were painted on top since the page was synced.
   * Returns whether it is complete.
   */
  build(page: Page, index: PageIndex, options: ContentOptions, painted: readonly Stroke[], spent: () => boolean): boolean {
    let ov = this.current;
    if (!ov) {
      const plan = planOverview(index.extent);
      const surface = this.createSurface(plan.width, plan.height, "overview");
      ov = this.current = { ...surface, scale: plan.scale, rect: plan.rect, next: 0, complete: false };
      beginOverview(surface.ctx, page, options, plan);
    }
    const octx = ov.ctx as Ctx2D;
    const total = page.shapes.length + page.strokes.length;
    const hidden = options.hidden;
    const first = page.shapes.length;
    while (ov.next < total && !spent()) {
      let end = Math.min(total, ov.next + OVERVIEW_STEP);
      for (let k = Math.max(ov.next, first); k < end; k++) {
        const stroke = page.strokes[k - first];
        if (hidden.has(stroke.id) || this.outlines.has(stroke)) continue;
        if (spent()) {
          end = k;
          break;
        }
        this.outlines.get(stroke);
      }
      paintOverviewSlice(octx, page, hidden, this.outlines, ov, ov.next, end);
      ov.next = end;
    }
    ov.complete = ov.next >= total;
    // Strokes painted on top while the overview was unfinished are not in the page it was built from.
    if (ov.complete) {
      setOverviewTransform(octx, ov);
      drawInk(octx, [], painted, hidden, this.outlines);
    }
    return ov.complete;
  }

  /**
   * Brings the overview in step with a page changed in `regions`: redrawn
   * there when it is complete and holds them, dropped otherwise.
   */
  follow(regions: readonly Rect[], page: Page, index: PageIndex, options: ContentOptions): void {
    const ov = this.current;
    if (!ov) return;
    if (!ov.complete || !regions.every((r) => containsRect(ov.rect, r))) {
      this.drop();
      return;
    }
    const octx = this.paintable(ov);
    for (const r of regions) {
      setOverviewTransform(octx, ov);
      octx.save();
      octx.beginPath();
      octx.rect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
      octx.clip();
      octx.clearRect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
      drawContentIn(octx, page, index, r, options, this.outlines);
      octx.restore();
    }
  }

  /** Paints a stroke just added on top, or drops the overview where it reaches past it. */
  paintOnTop(stroke: Stroke, ext: Rect): void {
    this.asked = null;
    const ov = this.current;
    if (ov && !containsRect(ov.rect, ext)) this.drop();
    else if (ov?.complete) {
      const octx = this.paintable(ov);
      setOverviewTransform(octx, ov);
      drawStroke(octx, stroke, this.outlines);
    }
  }

  /** The overview's context; the worker's picture becomes a surface of its own to be painted on. */
  private paintable(ov: Overview): Ctx2D {
    if (ov.ctx) return ov.ctx;
    const bitmap = ov.canvas as ImageBitmap;
    const surface = this.createSurface(bitmap.width, bitmap.height, "overview");
    surface.ctx.drawImage(bitmap as CanvasImageSource, 0, 0);
    bitmap.close();
    ov.canvas = surface.canvas;
    ov.ctx = surface.ctx;
    return surface.ctx;
  }
}
