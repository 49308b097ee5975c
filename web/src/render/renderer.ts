// Draws the board on its two canvases: the dry one holds what is stored,
// the wet one what moves under the pointer and is cleared every frame.
import type { Page, Shape, Stroke } from "../document/types";
import type { CameraView } from "./camera";
import type { Ctx2D } from "../paper/draw";
import type { Locale } from "../base/uiSettings";
import { drawShape, drawStroke, liveOutline, OutlineCache } from "./draw";
import { InkTiles, pageReachesPast, type CreateSurface, type Surface, type TileFrame } from "./tiles";
import { OffThreadTiles, startTileWorkers, type TilePort } from "./offThreadTiles";
import { SheetShadow } from "./sheetShadow";
import { giveBack } from "./tileCache";

export interface DryOptions {
  background: CanvasImageSource | null;
  hidden: ReadonlySet<string>;
  deskColor: string;
  paged: boolean;
  locale: Locale;
}

/** How long a laser point stays lit: the trail fades over it and the tool then drops the point. */
export const LASER_FADE_MS = 900;

export interface WetState {
  stroke: Stroke | null;
  lasso: number[] | null;
  shapePreview: Shape | null;
  selectionBox: [number, number, number, number] | null;
  eraserAt: { x: number; y: number; r: number } | null;
  laser: { pts: number[]; now: number } | null;
}

export const emptyWet = (): WetState => ({
  stroke: null,
  lasso: null,
  shapePreview: null,
  selectionBox: null,
  eraserAt: null,
  laser: null,
});

export interface BoardRenderer {
  /** Returns false while part of the page is shown from a stand-in picture and another frame is wanted. */
  renderDry(ctx: Ctx2D, page: Page, view: CameraView, options: DryOptions): boolean;
  renderWet(ctx: Ctx2D, wet: WetState, view: CameraView): void;
  appendDry(ctx: Ctx2D, stroke: Stroke, view: CameraView): void;
}

export const DEFAULT_DESK = "#eef1f5";
const SHADOW = "rgba(15, 23, 42, 0.16)";
const BORDER = "rgba(148, 163, 184, 0.65)";
const SELECT_BLUE = "#2563eb";

export function setViewTransform(ctx: Ctx2D, view: CameraView): void {
  const s = view.dpr * view.zoom;
  ctx.setTransform(s, 0, 0, s, view.dpr * view.panX, view.dpr * view.panY);
}

export interface RendererOptions {
  /** Makes an offscreen surface for the ink tiles. */
  createSurface?: CreateSurface;
  now?: () => number;
  /** Milliseconds a frame may spend drawing tiles before it shows stand-ins. */
  frameBudgetMs?: number;
  /**
   * Where tiles ahead of a pan are drawn: a tile worker's port, or null to
   * draw them on this thread. By default a worker, where the browser has
   * workers that draw.
   */
  tileWorker?: TilePort | null;
}

function defaultSurface(width: number, height: number) {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Không tạo được vùng vẽ");
  return { canvas, ctx };
}

/**
 * The desk, and the paged page's white sheet with its shadow, under the ink.
 * With `cut`, the shadow comes from its cut picture where the sheet is large
 * enough; returns whether it did, so the frame is not the view's last word.
 */
function drawDesk(ctx: Ctx2D, page: Page, view: CameraView, opts: DryOptions, cut: SheetShadow | null = null): boolean {
  const canvas = ctx.canvas;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = opts.deskColor;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!opts.paged) return false;
  const z = Math.max(0.4, view.zoom);
  const style = { color: SHADOW, blur: Math.min(36, 18 / z), offsetY: 4 / z };
  const s = view.dpr * view.zoom;
  const fromCut = cut?.draw(ctx, view.dpr * view.panX, view.dpr * view.panY, page.width * s, page.height * s, style) ?? false;
  setViewTransform(ctx, view);
  ctx.save();
  if (!fromCut) {
    ctx.shadowColor = style.color;
    ctx.shadowBlur = style.blur;
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = style.offsetY;
  }
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, page.width, page.height);
  ctx.restore();
  return fromCut;
}

function sameDryOptions(a: DryOptions, b: DryOptions): boolean {
  return a.background === b.background && a.hidden === b.hidden && a.deskColor === b.deskColor && a.paged === b.paged && a.locale === b.locale;
}

/**
 * Whether the page's border, a line a screen point wide along its edges,
 * reaches the frame: where the page fills the view it lies off the canvas,
 * and stroking it there costs every frame of a pan for nothing.
 */
function borderShows(frame: TileFrame, page: Page, zoom: number): boolean {
  // Half the line's width in device pixels, and a pixel for its smoothing.
  return !pageReachesPast(frame, page, frame.scale / Math.max(0.25, zoom) / 2 + 1);
}

export function createBoardRenderer(options: RendererOptions = {}): BoardRenderer {
  const outlines = new OutlineCache();
  const createSurface = options.createSurface ?? defaultSurface;
  const now = options.now ?? (() => performance.now());
  // Two workers keep ahead of a fast pan over dense ink; one more would
  // mostly compete with the page's own thread.
  const port = options.tileWorker === undefined ? startTileWorkers(2) : options.tileWorker;
  const tiles = new InkTiles(
    createSurface,
    outlines,
    now,
    options.frameBudgetMs ?? 8,
    port ? new OffThreadTiles(port) : null,
    true,
  );
  // Wet canvases left clear by their last pass: clearing them again changes no pixel.
  const clearWet = new WeakSet<object>();
  // The desk of a view held still, kept as a picture from its second frame
  // on: WebKit blurs the page's shadow anew on every frame, for 20 to 180 ms
  // a frame, while a page just shown gets its ink over its first frames. A
  // moving view draws it straight, as each of its frames has a desk of its own.
  let deskKey = "";
  let deskPicture: Surface | null = null;
  let deskDrawn = "";
  /** Whether the kept desk has the cut shadow, to be drawn again with the real one. */
  let deskCut = false;
  const shadow = new SheetShadow(createSurface);
  let deskScale = NaN;
  /** Whether the last frame had every tile of the page's ink it showed. */
  let inkComplete = false;
  // What the last frame drew, where it left the canvas as the view's picture:
  // a frame of the same that paints nothing new leaves the canvas alone.
  let shown: { ctx: Ctx2D; page: Page; view: CameraView; opts: DryOptions } | null = null;

  return {
    renderDry(ctx, page, view, opts) {
      const began = now();
      const canvas = ctx.canvas;
      let standInDesk = false;
      /** Whether the kept desk has the cut shadow still. */
      let deskWaits = false;
      tiles.sync(page, { background: opts.background, hidden: opts.hidden, locale: opts.locale });
      const frame = {
        scale: view.dpr * view.zoom,
        ox: view.dpr * view.panX,
        oy: view.dpr * view.panY,
        width: canvas.width,
        height: canvas.height,
      };
      const again = shown !== null && shown.ctx === ctx && shown.page === page && shown.view === view && sameDryOptions(shown.opts, opts);
      if (again && tiles.makeOutlines(frame)) return false;
      shown = null;
      // Where the page fills the view, its paper hides the desk and the
      // page's own white: painting them would only be painted over.
      if (!tiles.coversFrame(frame, page)) {
        const key = [canvas.width, canvas.height, opts.deskColor, opts.paged, page.width, page.height, view.dpr, view.zoom, view.panX, view.panY].join();
        if (key !== deskKey) {
          deskKey = key;
          // A zoom's frame gets the cut shadow, held still the next frame
          // draws the real one; a pan keeps the scale, and the real shadow.
          standInDesk = drawDesk(ctx, page, view, opts, frame.scale === deskScale ? null : shadow);
          deskScale = frame.scale;
        } else {
          if (!deskPicture || deskPicture.canvas.width !== canvas.width || deskPicture.canvas.height !== canvas.height) {
            // A window resized step by step would leave a whole canvas's pixels behind at each.
            if (deskPicture) giveBack(deskPicture);
            deskPicture = createSurface(canvas.width, canvas.height, "desk");
            deskDrawn = "";
          }
          // While the page's ink is still coming in, the kept desk takes
          // the cut shadow: the real one costs WebKit 50 to 60 ms, in the
          // same frame as the ink's first drawing, and that pair held the
          // window for up to 200 ms as a dense page opened. The frame after
          // the ink is whole puts the real one in.
          if (deskDrawn !== key || (deskCut && inkComplete)) {
            deskCut = drawDesk(deskPicture.ctx, page, view, opts, inkComplete ? null : shadow);
            deskDrawn = key;
          }
          deskWaits = deskCut;
          ctx.setTransform(1, 0, 0, 1, 0, 0);
          ctx.drawImage(deskPicture.canvas as CanvasImageSource, 0, 0);
        }
      }
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      const complete = tiles.draw(ctx, frame, began);
      inkComplete = complete;
      setViewTransform(ctx, view);
      if (opts.paged && borderShows(frame, page, view.zoom)) {
        ctx.strokeStyle = BORDER;
        ctx.lineWidth = 1 / Math.max(0.25, view.zoom);
        ctx.setLineDash([]);
        ctx.strokeRect(0, 0, page.width, page.height);
      }
      if (!standInDesk) shown = { ctx, page, view, opts };
      return complete && !standInDesk && !deskWaits;
    },

    appendDry(ctx, stroke, view) {
      shown = null;
      setViewTransform(ctx, view);
      drawStroke(ctx, stroke, outlines);
      tiles.paintOnTop(stroke);
    },

    renderWet(ctx, wet, view) {
      const canvas = ctx.canvas;
      const blank = !wet.stroke && !wet.shapePreview && !(wet.lasso && wet.lasso.length >= 4) && !wet.selectionBox && !wet.laser && !wet.eraserAt;
      if (blank && clearWet.has(canvas)) return;
      if (blank) clearWet.add(canvas);
      else clearWet.delete(canvas);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      setViewTransform(ctx, view);
      const z = view.zoom;
      if (wet.stroke) drawStroke(ctx, wet.stroke, liveOutline);
      if (wet.shapePreview) drawShape(ctx, wet.shapePreview);
      if (wet.lasso && wet.lasso.length >= 4) {
        const p = wet.lasso;
        ctx.save();
        ctx.setLineDash([6, 5]);
        ctx.strokeStyle = SELECT_BLUE;
        ctx.lineWidth = 1.5 / z;
        ctx.fillStyle = "rgba(37,99,235,0.06)";
        ctx.beginPath();
        ctx.moveTo(p[0], p[1]);
        for (let i = 2; i + 1 < p.length; i += 2) ctx.lineTo(p[i], p[i + 1]);
        ctx.closePath();
        ctx.fill();
        ctx.stroke();
        ctx.restore();
      }
      if (wet.selectionBox) {
        const [x0, y0, x1, y1] = wet.selectionBox;
        ctx.save();
        ctx.setLineDash([4, 4]);
        ctx.strokeStyle = SELECT_BLUE;
        ctx.lineWidth = 1.2 / z;
        ctx.strokeRect(x0 - 6, y0 - 6, x1 - x0 + 12, y1 - y0 + 12);
        ctx.restore();
      }
      if (wet.laser) drawLaser(ctx, wet.laser, z);
      if (wet.eraserAt) {
        const { x, y, r } = wet.eraserAt;
        ctx.save();
        ctx.setLineDash([]);
        ctx.strokeStyle = "rgba(100,116,139,0.8)";
        ctx.lineWidth = 1 / z;
        ctx.beginPath();
        ctx.arc(x, y, r, 0, Math.PI * 2);
        ctx.stroke();
        ctx.restore();
      }
    },
  };
}

function drawLaser(ctx: Ctx2D, laser: { pts: number[]; now: number }, zoom: number): void {
  const p = laser.pts;
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.setLineDash([]);
  for (const [color, width, alpha] of [
    ["rgb(239, 68, 68)", 9, 0.55],
    ["rgb(255, 255, 255)", 2.5, 1],
  ] as const) {
    ctx.strokeStyle = color;
    ctx.lineWidth = width / zoom;
    for (let i = 3; i + 2 < p.length; i += 3) {
      if (Number.isNaN(p[i - 3]) || Number.isNaN(p[i])) continue;
      const fade = alpha * Math.max(0, 1 - (laser.now - p[i + 2]) / LASER_FADE_MS);
      if (fade <= 0) continue;
      ctx.globalAlpha = fade;
      ctx.beginPath();
      ctx.moveTo(p[i - 3], p[i - 2]);
      ctx.lineTo(p[i], p[i + 1]);
      ctx.stroke();
    }
  }
  ctx.restore();
}
